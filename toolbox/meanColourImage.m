function out = meanColourImage(img, labels)
%MEANCOLOURIMAGE Every region filled with its mean colour.
%   OUT = MEANCOLOURIMAGE(IMG, LABELS) returns, for an H x W x 3 colour or
%   H x W grey image (double or single in [0, 1], uint8 or uint16) and an
%   H x W map of positive labels, the H x W x 3 double image in [0, 1] in
%   which every pixel has the mean colour of its region.
if isa(img, 'uint8')
  rgb = double(img) / 255;
elseif isa(img, 'uint16')
  rgb = double(img) / 65535;
else
  rgb = double(img);
end
if size(rgb, 3) == 1
  rgb = repmat(rgb, [1 1 3]);
end
[H, W, ~] = size(rgb);
if ~isequal(size(labels), [H W]) || any(labels(:) < 1) || any(labels(:) ~= fix(labels(:)))
  error('meanColourImage:badLabels', 'meanColourImage: LABELS must be an H x W map of positive whole labels.');
end
idx = double(labels(:));
count = accumarray(idx, 1);
out = zeros(H * W, 3);
for ch = 1:3
  channel = rgb(:, :, ch);
  means = accumarray(idx, channel(:)) ./ max(count, 1);
  out(:, ch) = means(idx);
end
out = reshape(out, H, W, 3);
end
