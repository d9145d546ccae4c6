function test_boundary_chain()
% The boundary kernels chained as a host script uses them: pair tallies over
% label patches cut from a segmentation, a strength plane per offset from
% those tallies, and the seam maxima of that strength over the PixelTileMap
% of a tile level built by the tile kernels. Each result is checked against
% a direct recount written in the host language.
H = 37; W = 53;
[rows, cols] = ndgrid(1:H, 1:W);
truth = 1 + (cols > 0.4 * W + 3 * sin(rows / 5)) + 2 * (rows + 0.3 * cols > 30);
[dr, dc] = standardTable();

% Tally: 7 x 7 patches at every second position.
[r0, c0] = ndgrid(1:2:H - 6, 1:2:W - 6);
r0 = r0(:); c0 = c0(:); K = numel(r0);
patches = zeros(7, 7, K, 'uint8');
for k = 1:K
  patches(:, :, k) = truth(r0(k):r0(k) + 6, c0(k):c0(k) + 6);
end
[split, pairs] = tilePairTally_mex(7, patches, dr, dc, r0, c0, H, W, K);
assert(isequal(size(split), [H W 48]) && isequal(size(pairs), [H W 48]));
[expectSplit, expectPairs] = recountTally(truth, r0, c0, dr, dc);
assert(isequal(pairs, expectPairs), 'PairCounts against the recount');
assert(isequal(split, expectSplit), 'PairSplitCounts against the recount');

% Strength: the share of the patches holding a pair that separate it.
strength = split(:, :, 1:24) ./ max(pairs(:, :, 1:24), 1);

% Tile level 3 of a 3 x 4 grid.
img = cat(3, truth / 4, rows / H, cols / W);
t = 3; u = 4;
[rf, rl, cf, cl] = tileGridSetup_mex(t, u, img, H / t, W / u, H, W);
tileRows = t * 2 .^ (0:4); tileCols = u * 2 .^ (0:4);
for level = 2:3
  [rf, rl, cf, cl, ~, ~, pixelTileMap] = tileGridSplit_mex(tileRows, tileCols, level, img, rf, cf, rl, cl, H, W);
end
tl = tileRows(3); ul = tileCols(3);
[seamMax, interiorMax] = tileSeamStrength_mex(pixelTileMap, tl, ul, H, W, int32(dr), int32(dc), strength);
assert(isequal(size(seamMax), [tl ul 4]) && isequal(size(interiorMax), [tl ul]));
[expectSeam, expectInterior] = recountSeams(pixelTileMap, tl, ul, dr, dc, strength);
assert(isequal(seamMax, expectSeam), 'TileSeamMax against the recount');
assert(isequal(interiorMax, expectInterior), 'TileInteriorMax against the recount');
assert(any(seamMax(:) > 0) && any(interiorMax(:) > 0), 'the segmentation crosses tiles');
assert(isequal(seamMax(1:end - 1, :, 1), seamMax(2:end, :, 3)), 'down and up copies of each seam');
assert(isequal(seamMax(:, 1:end - 1, 2), seamMax(:, 2:end, 4)), 'right and left copies of each seam');
assert(all(all(seamMax(1, :, 3) == 0)) && all(all(seamMax(end, :, 1) == 0)));
assert(all(all(seamMax(:, 1, 4) == 0)) && all(all(seamMax(:, end, 2) == 0)));

% The Windows-policy build agrees for numbers; a NaN strength is ignored by
% the Linux build, as if it were 0.
[altSeam, altInterior] = tileSeamStrengthAlt_mex(pixelTileMap, tl, ul, H, W, int32(dr), int32(dc), strength);
assert(isequal(altSeam, seamMax) && isequal(altInterior, interiorMax), 'both builds agree on numbers');
holed = strength; holed(20, 30, 18) = NaN;
zeroed = strength; zeroed(20, 30, 18) = 0;
[nanSeam, nanInterior] = tileSeamStrength_mex(pixelTileMap, tl, ul, H, W, int32(dr), int32(dc), holed);
[zeroSeam, zeroInterior] = tileSeamStrength_mex(pixelTileMap, tl, ul, H, W, int32(dr), int32(dc), zeroed);
assert(isequal(nanSeam, zeroSeam) && isequal(nanInterior, zeroInterior), 'NaN ignored');

% Input the kernels cannot handle raises a host error naming it.
checkError(@() tilePairTally_mex(7, patches, dr, dc, r0 + H, c0, H, W, K), ...
           'tilePairTally_mex:badInput', 'input 5 (patch origin rows)');
badMap = pixelTileMap; badMap(4, 5, 2) = ul + 1;
checkError(@() tileSeamStrength_mex(badMap, tl, ul, H, W, int32(dr), int32(dc), strength), ...
           'tileSeamStrength_mex:badInput', 'input 1 (PixelTileMap) puts pixel (4, 5)');
end

function [dr, dc] = standardTable()
% Window slots 1 to 24: row offsets -3..-1 with column offsets -3..3, then
% (0, -3), (0, -2), (0, -1).
[c, r] = ndgrid(-3:3, -3:-1);
dr = [r(:); 0; 0; 0]';
dc = [c(:); -3; -2; -1]';
end

function [split, pairs] = recountTally(truth, r0, c0, dr, dc)
% Every patch at once, one patch element and offset at a time.
[H, W] = size(truth);
split = zeros(H, W, 48); pairs = zeros(H, W, 48);
for n = 1:24
  for b = 0:6
    for a = 0:6
      a2 = a + dr(n); b2 = b + dc(n);
      if a2 < 0 || a2 > 6 || b2 < 0 || b2 > 6
        continue;
      end
      p = sub2ind([H W], r0 + a, c0 + b);
      q = sub2ind([H W], r0 + a2, c0 + b2);
      cut = double(truth(p) ~= truth(q));
      pairs(:, :, n) = pairs(:, :, n) + reshape(accumarray(p, 1, [H * W 1]), H, W);
      pairs(:, :, 49 - n) = pairs(:, :, 49 - n) + reshape(accumarray(q, 1, [H * W 1]), H, W);
      split(:, :, n) = split(:, :, n) + reshape(accumarray(p, cut, [H * W 1]), H, W);
      split(:, :, 49 - n) = split(:, :, 49 - n) + reshape(accumarray(q, cut, [H * W 1]), H, W);
    end
  end
end
end

function [seam, interior] = recountSeams(map, t, u, dr, dc, strength)
% Per offset, every pixel whose neighbour lies in the image, grouped by
% the step between the two pixels' tiles.
[H, W, ~] = size(map);
seam = zeros(t, u, 4); interior = zeros(t, u);
ti = double(map(:, :, 1)); tj = double(map(:, :, 2));
[rows, cols] = ndgrid(1:H, 1:W);
steps = [1 0; 0 1; -1 0; 0 -1];    % down, right, up, left
for n = 1:24
  keep = rows + dr(n) >= 1 & cols + dc(n) >= 1 & cols + dc(n) <= W;
  p = find(keep);
  q = sub2ind([H W], rows(p) + dr(n), cols(p) + dc(n));
  v = strength(p + H * W * (n - 1));
  own = sub2ind([t u], ti(p), tj(p));
  other = sub2ind([t u], ti(q), tj(q));
  di = ti(q) - ti(p); dj = tj(q) - tj(p);
  inside = di == 0 & dj == 0;
  interior(:) = max(interior(:), accumarray(own(inside), v(inside), [t * u 1], @max, 0));
  for d = 1:4
    across = di == steps(d, 1) & dj == steps(d, 2);
    back = mod(d + 1, 4) + 1;
    seam(:, :, d) = max(seam(:, :, d), reshape(accumarray(own(across), v(across), [t * u 1], @max, 0), t, u));
    seam(:, :, back) = max(seam(:, :, back), reshape(accumarray(other(across), v(across), [t * u 1], @max, 0), t, u));
  end
end
end

function checkError(call, identifier, text)
try
  call();
catch err
  assert(strcmp(err.identifier, identifier), ['identifier ' err.identifier]);
  assert(~isempty(strfind(err.message, text)), ['message ' err.message]);
  return;
end
error('test_boundary_chain:noError', 'expected an error %s', identifier);
end
