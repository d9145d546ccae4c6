function labels = relabelRegions(labels, minSize)
%RELABELREGIONS Consecutive labels, one per 4-connected region.
%   LABELS = RELABELREGIONS(LABELS, MINSIZE) gives every 4-connected
%   component of equal labels its own label 1..K, then merges every
%   component of fewer than MINSIZE pixels into the largest component it
%   touches, and numbers the result 1..K' (int32).  Merging a component
%   into a neighbour keeps that neighbour 4-connected.
[comp, count] = connectedRegions(labels);
[H, W] = size(comp);
index = reshape(1:H * W, H, W);
a = [reshape(index(1:H - 1, :), [], 1); reshape(index(:, 1:W - 1), [], 1)];
b = [reshape(index(2:H, :), [], 1); reshape(index(:, 2:W), [], 1)];
for round = 1:20
  sizes = accumarray(comp(:), 1, [count, 1]);
  small = sizes < minSize;
  if ~any(small) || count <= 1
    break;
  end
  ca = comp(a); cb = comp(b);
  cross = ca ~= cb;
  from = [ca(cross); cb(cross)];
  to = [cb(cross); ca(cross)];
  keep = small(from);
  from = from(keep); to = to(keep);
  if isempty(from)
    break;
  end
  % Per small component, the touching component of largest size.
  [~, order] = sortrows([from, sizes(to), to]);
  from = from(order); to = to(order);
  last = [from(1:end - 1) ~= from(2:end); true];
  target = (1:count)';
  target(from(last)) = to(last);
  % Two small neighbours may point at each other; only the smaller id moves.
  mutual = target(target) == (1:count)' & target ~= (1:count)';
  target(mutual & (1:count)' < target) = find(mutual & (1:count)' < target);
  comp = target(comp);
  [~, ~, comp] = unique(comp);
  comp = reshape(comp, H, W);
  count = max(comp(:));
end
labels = int32(comp);
end
