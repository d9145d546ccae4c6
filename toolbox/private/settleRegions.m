function labels = settleRegions(labels)
%SETTLEREGIONS Make every label one 4-connected region, keeping labels.
%   LABELS = SETTLEREGIONS(LABELS) keeps, for every label, its largest
%   4-connected component, and gives every other component, and every
%   component of unlabelled pixels (0), the label of the largest component
%   it touches.  Labels are not renumbered, so region identities carried
%   from frame to frame survive.  Gives up on a component that touches
%   nothing (an image holding a single component).
[H, W] = size(labels);
index = reshape(1:H * W, H, W);
a = [reshape(index(1:H - 1, :), [], 1); reshape(index(:, 1:W - 1), [], 1)];
b = [reshape(index(2:H, :), [], 1); reshape(index(:, 2:W), [], 1)];
for round = 1:50
  [comp, count] = connectedRegions(labels);
  sizes = accumarray(comp(:), 1, [count, 1]);
  compLabel = zeros(count, 1);
  compLabel(comp(:)) = double(labels(:));
  % The largest component of each label is its main one.
  [~, order] = sortrows([compLabel, sizes]);
  last = [compLabel(order(1:end - 1)) ~= compLabel(order(2:end)); true];
  isMain = false(count, 1);
  isMain(order(last)) = true;
  isMain(compLabel == 0) = false;
  if all(isMain)
    return;
  end
  ca = comp(a); cb = comp(b);
  cross = ca ~= cb;
  from = [ca(cross); cb(cross)];
  to = [cb(cross); ca(cross)];
  keep = ~isMain(from) & compLabel(to) > 0;
  from = from(keep); to = to(keep);
  if isempty(from)
    return;
  end
  % Prefer a main component to join, then the larger one.
  [~, order] = sortrows([from, isMain(to), sizes(to)]);
  from = from(order); to = to(order);
  last = [from(1:end - 1) ~= from(2:end); true];
  newLabel = compLabel;
  newLabel(from(last)) = compLabel(to(last));
  labels = int32(reshape(newLabel(comp), H, W));
end
end
