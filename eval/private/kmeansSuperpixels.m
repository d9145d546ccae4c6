function labels = kmeansSuperpixels(img, K, m)
%KMEANSSUPERPIXELS Reference clustering superpixels for the evaluation.
%   Local k-means in CIELAB and position: centres start on a regular grid
%   of step S, each pixel joins the nearest of the nine centres seeded
%   around its own grid cell under d = dLab^2 + (m / S)^2 dxy^2 (m = 20, its best setting on these images),
%   ten iterations, then small fragments are merged into a neighbour.
%   Written in vectorised host code; its time is host time, not kernel time.
img = double(img);
[H, W, ~] = size(img);
lab = imageToLab(img, 'kmeansSuperpixels');
S = sqrt(H * W / K);
t = max(1, round(H / S)); u = max(1, round(W / S));
if nargin < 3, m = 20; end
[rows, cols] = ndgrid(1:H, 1:W);
gridRow = min(t, floor((rows(:) - 1) / (H / t)) + 1);
gridCol = min(u, floor((cols(:) - 1) / (W / u)) + 1);
[ci, cj] = ndgrid(1:t, 1:u);
centres = [zeros(t * u, 3), (ci(:) - 0.5) * H / t, (cj(:) - 0.5) * W / u];
pix = [reshape(lab, [], 3), rows(:), cols(:)];
for k = 1:3
  centres(:, k) = accumarray(sub2ind([t u], gridRow, gridCol), pix(:, k)) ./ ...
                  accumarray(sub2ind([t u], gridRow, gridCol), 1);
end
spatial = (m / S)^2;
for iter = 1:10
  best = inf(H * W, 1);
  labels = zeros(H * W, 1);
  for dr = -1:1
    for dc = -1:1
      r = gridRow + dr; c = gridCol + dc;
      ok = r >= 1 & r <= t & c >= 1 & c <= u;
      idx = zeros(H * W, 1);
      idx(ok) = sub2ind([t u], r(ok), c(ok));
      d = inf(H * W, 1);
      q = idx(ok);
      d(ok) = sum((pix(ok, 1:3) - centres(q, 1:3)).^2, 2) + ...
              spatial * sum((pix(ok, 4:5) - centres(q, 4:5)).^2, 2);
      closer = d < best;
      best(closer) = d(closer);
      labels(closer) = idx(closer);
    end
  end
  count = accumarray(labels, 1, [t * u, 1]);
  for k = 1:5
    s = accumarray(labels, pix(:, k), [t * u, 1]);
    keep = count > 0;
    centres(keep, k) = s(keep) ./ count(keep);
  end
end
labels = mergeFragments(reshape(labels, H, W), round(S^2 / 8));
end

function labels = mergeFragments(labels, minSize)
% Every 4-connected piece its own region; pieces below minSize join the
% largest piece they touch (repeated until none is left).
[H, W] = size(labels);
index = reshape(1:H * W, H, W);
a = [reshape(index(1:H - 1, :), [], 1); reshape(index(:, 1:W - 1), [], 1)];
b = [reshape(index(2:H, :), [], 1); reshape(index(:, 2:W), [], 1)];
for round = 1:20
  comp = components(labels, a, b);
  count = max(comp(:));
  sizes = accumarray(comp(:), 1, [count 1]);
  small = sizes < minSize;
  if ~any(small), break; end
  ca = comp(a); cb = comp(b);
  x = ca ~= cb;
  from = [ca(x); cb(x)]; to = [cb(x); ca(x)];
  k = small(from); from = from(k); to = to(k);
  if isempty(from), break; end
  [~, o] = sortrows([from, sizes(to)]);
  from = from(o); to = to(o);
  last = [from(1:end - 1) ~= from(2:end); true];
  target = (1:count)';
  target(from(last)) = to(last);
  mutual = target(target) == (1:count)' & target ~= (1:count)' & (1:count)' < target;
  target(mutual) = find(mutual);
  labels = reshape(target(comp), H, W);
end
labels = components(labels, a, b);
end

function comp = components(labels, a, b)
same = labels(a) == labels(b);
a = a(same); b = b(same);
parent = (1:numel(labels))';
while true
  ra = parent(a); rb = parent(b);
  d = ra ~= rb;
  if ~any(d), break; end
  parent(max(ra(d), rb(d))) = min(ra(d), rb(d));
  while true
    j = parent(parent);
    if isequal(j, parent), break; end
    parent = j;
  end
end
[~, ~, comp] = unique(parent);
comp = reshape(comp, size(labels));
end
