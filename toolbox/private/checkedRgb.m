function rgb = checkedRgb(img, caller, keepIntegers, keepValues)
%CHECKEDRGB Checked colour image in [0, 1].
%   RGB = CHECKEDRGB(IMG, CALLER) accepts what imageToLab accepts and
%   returns RGB, double H x W x 3 in [0, 1]; errors name CALLER.
%   RGB = CHECKEDRGB(IMG, CALLER, true) returns uint8 and uint16 images as
%   they are (grey ones as three layers), for a caller that divides them by
%   255 or 65535 itself.
%   RGB = CHECKEDRGB(IMG, CALLER, true, true) checks only the class and the
%   size, and returns double and single images as doubles with their values
%   as they are, for a caller whose engine applies the rule below itself
%   (segmentImage_mex does, in one pass over the values).
if nargin < 3, keepIntegers = false; end
if nargin < 4, keepValues = false; end
okClass = isa(img, 'double') || isa(img, 'single') || isa(img, 'uint8') || isa(img, 'uint16');
if ~okClass || ~isreal(img) || issparse(img)
  error([caller ':badImage'], '%s: the image must be a real double, single, uint8 or uint16 array, not %s.', ...
        caller, class(img));
end
if ndims(img) > 3 || ~(size(img, 3) == 1 || size(img, 3) == 3)
  error([caller ':badImage'], '%s: the image must be H x W (grey) or H x W x 3 (colour).', caller);
end
if keepIntegers && (isa(img, 'uint8') || isa(img, 'uint16'))
  rgb = img;
elseif isa(img, 'uint8')
  rgb = double(img) / 255;
elseif isa(img, 'uint16')
  rgb = double(img) / 65535;
else
  rgb = double(img);
end
if isfloat(img) && ~keepValues
  % A finite sum shows that every value is finite; only when it is not
  % (finite values too can add up to Inf) are the values tested one by one.
  if ~isfinite(sum(rgb(:))) && ~all(isfinite(rgb(:)))
    error([caller ':badImage'], '%s: the image holds values that are not finite.', caller);
  end
  top = max(rgb(:));
  if top > 1
    rgb = rgb / 255;
    top = top / 255;
  end
  % Values already in [0, 1] are left as they are; the clamp would change
  % none of them.
  if top > 1 || min(rgb(:)) < 0
    rgb = min(max(rgb, 0), 1);
  end
end
if size(rgb, 3) == 1
  rgb = repmat(rgb, [1 1 3]);
end
end
