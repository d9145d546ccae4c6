function n = regionCount(labels)
% Number of 4-connected regions of a label map, for the Octave tests. The
% components are found by propagating the smallest pixel index over equal
% 4-neighbours until nothing changes.
id = reshape(1:numel(labels), size(labels));
while true
  next = id;
  down = labels(1:end - 1, :) == labels(2:end, :);
  right = labels(:, 1:end - 1) == labels(:, 2:end);
  m = min(next(1:end - 1, :), next(2:end, :));
  a = next(1:end - 1, :); a(down) = min(a(down), m(down)); next(1:end - 1, :) = a;
  b = next(2:end, :); b(down) = min(b(down), m(down)); next(2:end, :) = b;
  m = min(next(:, 1:end - 1), next(:, 2:end));
  a = next(:, 1:end - 1); a(right) = min(a(right), m(right)); next(:, 1:end - 1) = a;
  b = next(:, 2:end); b(right) = min(b(right), m(right)); next(:, 2:end) = b;
  if isequal(next, id)
    break;
  end
  id = next;
end
n = numel(unique(id(:)));
end
