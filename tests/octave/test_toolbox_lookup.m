function test_toolbox_lookup()
% The toolbox's look-up tables against brute-force connectivity on every
% code, plus hand-worked entries.
checkTopologyHandCases();
checkTopologyBruteForce();
checkRingHandCases();
checkRingBruteForce(2);
checkRingBruteForce(4);
checkNextFrameKernelKeepsRegionsConnected();
end

function checkNextFrameKernelKeepsRegionsConnected()
% Pixels move only where the topology table allows, so a map of connected
% regions stays one connected piece per label whatever the colours say.
[~, truth] = syntheticImage(11, 60, 80, 12);
[rows, cols] = ndgrid(1:60, 1:80);
N = double(max(truth(:)));
for trial = 1:3
  noise = reshape(mod((1:60 * 80 * 3) * (0.7548776662 + trial) , 1), 60, 80, 3);
  colour = 40 * noise;
  features = [zeros(N, 3), accumarray(double(truth(:)), rows(:)) ./ accumarray(double(truth(:)), 1), ...
              accumarray(double(truth(:)), cols(:)) ./ accumarray(double(truth(:)), 1)];
  sizes = accumarray(double(truth(:)), 1)';
  reference = 40 * reshape(mod((1:3 * N) * 0.5698402910 * trial, 1), N, 3);
  d = zeros(4, 60, 80);
  labels = advanceSegmentMap_mex(truth, sizes, features, reference, d, ones(60, 80, N), N, ...
      topologyLookup(), 60, 80, cat(3, colour, rows, cols), int32(1:N)', zeros(60, 80, 31));
  assert(~isequal(labels, truth), 'the colours should move pixels');
  for label = 1:N
    assert(componentCount(labels == label) == 1, sprintf('label %d split', label));
  end
end
end

function n = componentCount(mask)
% 4-connected components of a mask, by repeated minimum propagation.
id = reshape(1:numel(mask), size(mask));
id(~mask) = Inf;
while true
  next = id;
  next(1:end - 1, :) = min(next(1:end - 1, :), next(2:end, :));
  next(2:end, :) = min(next(2:end, :), next(1:end - 1, :));
  next(:, 1:end - 1) = min(next(:, 1:end - 1), next(:, 2:end));
  next(:, 2:end) = min(next(:, 2:end), next(:, 1:end - 1));
  next(~mask) = Inf;
  if isequal(next, id)
    break;
  end
  id = next;
end
n = numel(unique(id(mask)));
end

function checkTopologyHandCases()
lut = topologyLookup();
assert(isa(lut, 'int32') && numel(lut) == 256);
entry = @(code) lut(code + 1);
assert(entry(0) == 0);                 % single-cell region: would vanish
assert(entry(64) == 1);                % end of a line (down only)
assert(entry(2 + 64) == 0);            % bridge between up and down
assert(entry(8 + 16) == 0);            % bridge between left and right
assert(entry(2 + 8 + 1) == 1);         % corner of a blob: up, left, up-left
assert(entry(2 + 8) == 0);             % up and left meet only through p
assert(entry(255) == 0);               % interior: removal opens a hole
assert(entry(255 - 4) == 1);           % interior but up-right is open
assert(entry(1) == 0);                 % only a diagonal: not 4-connected to p
assert(entry(2 + 32) == 1);            % down-left never 4-linked to p
end

function checkTopologyBruteForce()
% Window cells numbered column-major 1..9, centre 5; bit value per cell.
weight = [1 8 32 2 0 64 4 16 128];
[rr, cc] = ndgrid(1:3, 1:3);
rr = rr(:); cc = cc(:);
ring = [1 2 3 4 6 7 8 9];
four = [2 4 6 8];
lut = topologyLookup();
for code = 0:255
  inX = false(9, 1);
  inX(ring) = bitand(code, weight(ring)) > 0;
  compX = components(inX, rr, cc, 4);
  touching = unique(compX(four(inX(four))));
  bg = ~inX; bg(5) = false;
  compBg = components(bg, rr, cc, 8);
  simple = numel(touching) == 1 && numel(unique(compBg(bg))) == 1;
  assert(lut(code + 1) == simple, sprintf('TopologyLookup(%d)', code));
end
end

function comp = components(mask, rr, cc, connectivity)
% Flood fill of the cells of MASK; comp(i) is a component id, 0 off-mask.
comp = zeros(size(mask));
next = 0;
for seed = find(mask)'
  if comp(seed) > 0
    continue;
  end
  next = next + 1;
  stack = seed;
  comp(seed) = next;
  while ~isempty(stack)
    i = stack(end); stack(end) = [];
    d = max(abs(rr - rr(i)), abs(cc - cc(i)));
    if connectivity == 4
      near = abs(rr - rr(i)) + abs(cc - cc(i)) == 1;
    else
      near = d == 1;
    end
    grow = find(near & mask & comp == 0);
    comp(grow) = next;
    stack = [stack; grow]; %#ok<AGROW>
  end
end
end

function checkRingHandCases()
r12 = ringLookup(2);
r20 = ringLookup(4);
assert(isa(r12, 'int32') && numel(r12) == 4096);
assert(isa(r20, 'int32') && numel(r20) == 1048576);
assert(r12(0 + 1) == 0);               % no region cell around: tile is the region
assert(r12(1 + 1) == 1);               % one cell
assert(r12(bitor(1, 4) + 1) == 0);     % two cells apart: two runs
assert(r12(bitor(1, 2^11) + 1) == 1);  % run through the end of the walk
assert(r12(4095 + 1) == 0);            % full ring
assert(r12(bitor(2^9, 2^11) + 1) == 0); % (0,2) and (0,0) without corner-adjacent (0,1)
assert(r20(2^20 - 1 - 2^7 + 1) == 1);  % full ring but one cell: one run
assert(r20(bitor(2^0, 2^10) + 1) == 0);
end

function checkRingBruteForce(side)
% Ring cells by walk position, (row, column) of the ring array, then a
% 4-connected labelling of the region's ring cells on the grid itself,
% computed for all codes at once by repeated minimum propagation.
n = side + 2;
walk = [(1:n - 1)', zeros(n - 1, 1); ...
        (n - 1) * ones(n - 1, 1), (1:n - 1)'; ...
        (n - 2:-1:0)', (n - 1) * ones(n - 1, 1); ...
        zeros(n - 1, 1), (n - 2:-1:0)'];
nBits = 4 * (side + 1);
assert(size(walk, 1) == nBits);
cellIndex = walk(:, 1) + n * walk(:, 2) + 1;      % column-major, 1-based
codes = (0:2^nBits - 1)';
inRegion = false(numel(codes), n * n);
for k = 0:nBits - 1
  inRegion(:, cellIndex(k + 1)) = bitand(codes, 2^k) > 0;
end
[pr, pc] = ndgrid(0:n - 1, 0:n - 1);
a = []; b = [];
for i = 1:n * n
  for j = i + 1:n * n
    if abs(pr(i) - pr(j)) + abs(pc(i) - pc(j)) == 1
      a(end + 1) = i; b(end + 1) = j; %#ok<AGROW>
    end
  end
end
sentinel = int8(127);
label = repmat(int8(1:n * n), numel(codes), 1);
label(~inRegion) = sentinel;
changed = true;
while changed
  changed = false;
  for e = 1:numel(a)
    both = inRegion(:, a(e)) & inRegion(:, b(e));
    m = min(label(:, a(e)), label(:, b(e)));
    upd = both & (label(:, a(e)) ~= m | label(:, b(e)) ~= m);
    if any(upd)
      changed = true;
      label(upd, a(e)) = m(upd);
      label(upd, b(e)) = m(upd);
    end
  end
end
roots = sum(label == repmat(int8(1:n * n), numel(codes), 1), 2);
ones_ = sum(inRegion, 2);
expected = int32(roots == 1 & ones_ < nBits);
assert(isequal(ringLookup(side), expected), sprintf('ring table of side %d', side));
end
