function out = drawBoundaries(img, labels, colour)
%DRAWBOUNDARIES Region boundaries drawn over an image.
%   OUT = DRAWBOUNDARIES(IMG, LABELS, COLOUR) returns IMG as double RGB in
%   [0, 1] with every pixel whose right or lower neighbour carries another
%   label painted in COLOUR (an RGB triple in [0, 1], default yellow).
if nargin < 3, colour = [1 1 0]; end
if isa(img, 'uint8')
  out = double(img) / 255;
elseif isa(img, 'uint16')
  out = double(img) / 65535;
else
  out = double(img);
end
if size(out, 3) == 1
  out = repmat(out, [1 1 3]);
end
edge = false(size(labels));
edge(1:end - 1, :) = labels(1:end - 1, :) ~= labels(2:end, :);
edge(:, 1:end - 1) = edge(:, 1:end - 1) | labels(:, 1:end - 1) ~= labels(:, 2:end);
for ch = 1:3
  layer = out(:, :, ch);
  layer(edge) = colour(ch);
  out(:, :, ch) = layer;
end
end
