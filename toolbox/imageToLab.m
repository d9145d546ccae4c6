function [lab, rgb] = imageToLab(img, caller)
%IMAGETOLAB Checked colour image in [0, 1] and its CIELAB values.
%   [LAB, RGB] = IMAGETOLAB(IMG, CALLER) accepts an H x W x 3 colour or an
%   H x W grey image of class double, single, uint8 or uint16 (real, finite
%   values; floating-point images in [0, 1], or in [0, 255] when their
%   largest value exceeds 1) and returns RGB, double H x W x 3 in [0, 1],
%   and LAB, its CIELAB values (D65 white), which the kernels compare.
okClass = isa(img, 'double') || isa(img, 'single') || isa(img, 'uint8') || isa(img, 'uint16');
if ~okClass || ~isreal(img) || issparse(img)
  error([caller ':badImage'], '%s: the image must be a real double, single, uint8 or uint16 array, not %s.', ...
        caller, class(img));
end
if ndims(img) > 3 || ~(size(img, 3) == 1 || size(img, 3) == 3)
  error([caller ':badImage'], '%s: the image must be H x W (grey) or H x W x 3 (colour).', caller);
end
if isa(img, 'uint8')
  rgb = double(img) / 255;
elseif isa(img, 'uint16')
  rgb = double(img) / 65535;
else
  rgb = double(img);
  if ~all(isfinite(rgb(:)))
    error([caller ':badImage'], '%s: the image holds values that are not finite.', caller);
  end
  if max(rgb(:)) > 1
    rgb = rgb / 255;
  end
  rgb = min(max(rgb, 0), 1);
end
if size(rgb, 3) == 1
  rgb = repmat(rgb, [1 1 3]);
end
[H, W, ~] = size(rgb);
c = reshape(rgb, [], 3);
linear = c / 12.92;
high = c > 0.04045;
linear(high) = ((c(high) + 0.055) / 1.055) .^ 2.4;
xyz = linear * [0.4124564 0.2126729 0.0193339; 0.3575761 0.7151522 0.1191920; 0.1804375 0.0721750 0.9503041];
xyz = xyz ./ repmat([0.95047 1 1.08883], size(xyz, 1), 1);
f = xyz / (3 * (6 / 29)^2) + 4 / 29;
cube = xyz > (6 / 29)^3;
f(cube) = xyz(cube) .^ (1 / 3);
lab = [116 * f(:, 2) - 16, 500 * (f(:, 1) - f(:, 2)), 200 * (f(:, 2) - f(:, 3))];
lab = reshape(lab, H, W, 3);
end
