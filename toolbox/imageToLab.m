function [lab, rgb] = imageToLab(img, caller)
%IMAGETOLAB Checked colour image in [0, 1] and its CIELAB values.
%   [LAB, RGB] = IMAGETOLAB(IMG, CALLER) accepts an H x W x 3 colour or an
%   H x W grey image of class double, single, uint8 or uint16 (real, finite
%   values; floating-point images in [0, 1], or in [0, 255] when their
%   largest value exceeds 1) and returns RGB, double H x W x 3 in [0, 1],
%   and LAB, its CIELAB values (D65 white), which the kernels compare.
rgb = checkedRgb(img, caller);
[H, W, ~] = size(rgb);
c = reshape(rgb, [], 3);
linear = c / 12.92;
high = c > 0.04045;
linear(high) = ((c(high) + 0.055) / 1.055) .^ 2.4;
% The sums are written out, in this order, so that the native engine
% (segmentImage_mex) computes the same bits.
r = linear(:, 1); g = linear(:, 2); b = linear(:, 3);
xyz = [(0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047, ...
       0.2126729 * r + 0.7151522 * g + 0.0721750 * b, ...
       (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883];
delta = 6 / 29;
f = xyz / (3 * delta * delta) + 4 / 29;
cube = xyz > delta * delta * delta;
f(cube) = xyz(cube) .^ (1 / 3);
lab = [116 * f(:, 2) - 16, 500 * (f(:, 1) - f(:, 2)), 200 * (f(:, 2) - f(:, 3))];
lab = reshape(lab, H, W, 3);
end
