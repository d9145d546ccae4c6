function evidence = pixelEdgeEvidence(lab, edgeScale)
%PIXELEDGEEVIDENCE Evidence of a boundary between 4-adjacent pixels.
%   EVIDENCE = PIXELEDGEEVIDENCE(LAB, EDGESCALE) returns H x W x 4 values in
%   [0, 1): layer k + 1 holds, for each pixel, the evidence against joining
%   it with its neighbour in direction k (down, right, up, left), 0 towards
%   the image border.  The colour difference is taken on a lightly smoothed
%   image so that pixel noise does not read as an edge, and mapped through
%   1 - exp(-d^2 / EDGESCALE^2), EDGESCALE in CIELAB units.
[H, W, ~] = size(lab);
kernel = [1 4 6 4 1] / 16;
smooth = zeros(size(lab));
for ch = 1:3
  padded = lab([1 1 1:H H H], [1 1 1:W W W], ch);
  smooth(:, :, ch) = conv2(kernel, kernel, padded, 'valid');
end
down = sum((smooth(1:H - 1, :, :) - smooth(2:H, :, :)).^2, 3);
right = sum((smooth(:, 1:W - 1, :) - smooth(:, 2:W, :)).^2, 3);
down = 1 - exp(-down / edgeScale^2);
right = 1 - exp(-right / edgeScale^2);
evidence = zeros(H, W, 4);
evidence(1:H - 1, :, 1) = down;
evidence(:, 1:W - 1, 2) = right;
evidence(2:H, :, 3) = down;
evidence(:, 2:W, 4) = right;
end
