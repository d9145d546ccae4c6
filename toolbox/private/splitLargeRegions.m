function [labels, count, cut] = splitLargeRegions(labels, count, limits, previousCentres)
%SPLITLARGEREGIONS Cut regions that outgrew their size limit in two.
%   [LABELS, COUNT, CUT] = SPLITLARGEREGIONS(LABELS, COUNT, LIMITS, CENTRES)
%   cuts every region ell of more than LIMITS(ell) pixels across its longer
%   axis through its mean position, and lists the labels cut in CUT.  The half nearer the region's centre in the
%   last frame (row and column of CENTRES, COUNT x 2) keeps the label; the
%   other half gets the new label COUNT + 1, COUNT + 2, ....  Content that
%   enters a sequence joins the regions next to it, which would otherwise
%   grow without end.  A cut may leave a half in pieces; the caller settles
%   them.
[H, W] = size(labels);
[rows, cols] = ndgrid(1:H, 1:W);
l = double(labels(:));
sizes = accumarray(l, 1, [count, 1]);
big = find(sizes > limits(:));
cut = big;
if isempty(big)
  return;
end
sum1 = @(v) accumarray(l, v, [count, 1]);
mr = sum1(rows(:)) ./ max(sizes, 1);
mc = sum1(cols(:)) ./ max(sizes, 1);
vr = sum1(rows(:).^2) ./ max(sizes, 1) - mr.^2;
vc = sum1(cols(:).^2) ./ max(sizes, 1) - mc.^2;
crc = sum1(rows(:) .* cols(:)) ./ max(sizes, 1) - mr .* mc;
theta = 0.5 * atan2(2 * crc, vr - vc);          % direction of largest spread
isBig = false(count, 1); isBig(big) = true;
inBig = isBig(l);
lb = l(inBig);
side = (rows(inBig) - mr(lb)) .* cos(theta(lb)) + (cols(inBig) - mc(lb)) .* sin(theta(lb)) > 0;
% Keep the label on the half nearer the last frame's centre.
n = accumarray(lb, side, [count, 1]);
farR = accumarray(lb, rows(inBig) .* side, [count, 1]) ./ max(n, 1);
farC = accumarray(lb, cols(inBig) .* side, [count, 1]) ./ max(n, 1);
nearN = sizes - n;
nearR = (mr .* sizes - farR .* n) ./ max(nearN, 1);
nearC = (mc .* sizes - farC .* n) ./ max(nearN, 1);
dFar = (farR - previousCentres(:, 1)).^2 + (farC - previousCentres(:, 2)).^2;
dNear = (nearR - previousCentres(:, 1)).^2 + (nearC - previousCentres(:, 2)).^2;
swap = dFar < dNear;
newLabel = zeros(count, 1);
newLabel(big) = count + (1:numel(big));
moves = side ~= swap(lb);
target = l(inBig);
target(moves) = newLabel(lb(moves));
l(inBig) = target;
labels = int32(reshape(l, H, W));
count = count + numel(big);
end
