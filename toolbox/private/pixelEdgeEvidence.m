function evidence = pixelEdgeEvidence(lab, edgeScale)
%PIXELEDGEEVIDENCE Evidence of a boundary between 4-adjacent pixels.
%   EVIDENCE = PIXELEDGEEVIDENCE(LAB, EDGESCALE) returns H x W x 4 values in
%   [0, 1): layer k + 1 holds, for each pixel, the evidence against joining
%   it with its neighbour in direction k (down, right, up, left), 0 towards
%   the image border.  The colour difference is taken on a lightly smoothed
%   image so that pixel noise does not read as an edge, and mapped through
%   1 - exp(-d^2 / EDGESCALE^2), EDGESCALE in CIELAB units.
%
%   The 5 x 5 binomial smoothing (borders replicated) runs down the columns,
%   then along the rows, each a sum of weighted shifts in this order, so
%   that the native engine (segmentImage_mex) computes the same bits.
[H, W, ~] = size(lab);
weights = [1 4 6 4 1] / 16;
smooth = zeros(size(lab));
for ch = 1:3
  padded = lab([1 1 1:H H H], [1 1 1:W W W], ch);
  columns = zeros(H, W + 4);
  for k = 1:5
    columns = columns + weights(k) * padded(k:k + H - 1, :);
  end
  rows = zeros(H, W);
  for k = 1:5
    rows = rows + weights(k) * columns(:, k:k + W - 1);
  end
  smooth(:, :, ch) = rows;
end
dDown = smooth(1:H - 1, :, :) - smooth(2:H, :, :);
dRight = smooth(:, 1:W - 1, :) - smooth(:, 2:W, :);
scale = edgeScale * edgeScale;
down = 1 - exp(-sum(dDown .* dDown, 3) / scale);
right = 1 - exp(-sum(dRight .* dRight, 3) / scale);
evidence = zeros(H, W, 4);
evidence(1:H - 1, :, 1) = down;
evidence(:, 1:W - 1, 2) = right;
evidence(2:H, :, 3) = down;
evidence(:, 2:W, 4) = right;
end
