function [comp, count] = connectedRegions(labels)
%CONNECTEDREGIONS 4-connected components of equal labels.
%   [COMP, COUNT] = CONNECTEDREGIONS(LABELS) numbers the 4-connected
%   components of equal values of the 2-D map LABELS 1..COUNT, in order of
%   their first pixel (column-major).  Vectorised union-find: every link
%   hooks the larger root under the smaller one, then pointer jumping
%   flattens the trees, until the two ends of every link share a root.
[H, W] = size(labels);
n = H * W;
index = reshape(1:n, H, W);
a = [reshape(index(1:H - 1, :), [], 1); reshape(index(:, 1:W - 1), [], 1)];
b = [reshape(index(2:H, :), [], 1); reshape(index(:, 2:W), [], 1)];
same = labels(a) == labels(b);
a = a(same); b = b(same);
parent = (1:n)';
while true
  ra = parent(a); rb = parent(b);
  differ = ra ~= rb;
  if ~any(differ)
    break;
  end
  lo = min(ra(differ), rb(differ));
  hi = max(ra(differ), rb(differ));
  parent(hi) = lo;
  while true
    jumped = parent(parent);
    if isequal(jumped, parent)
      break;
    end
    parent = jumped;
  end
end
[~, ~, comp] = unique(parent);
count = max([0; comp]);
comp = reshape(comp, H, W);
end
