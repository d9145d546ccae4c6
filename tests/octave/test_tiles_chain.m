% Tile hierarchy as a host script builds it: level 1 by tileGridSetup_mex,
% then levels 2 to 5, each split from the bounds of the level above. Pixel
% values are whole numbers, so every tile sum is exact whatever the order
% and the modules' means must equal the host's own to the bit.
H = 30; W = 75; t = 3; u = 4;
[rows, cols] = ndgrid(1:H, 1:W);
img = cat(3, mod(rows .* 7 + cols .* 3, 256), mod(rows .* cols, 97), rows + 2 * cols, -ones(H, W));

[rf, rl, cf, cl, areas, features, parentMap] = tileGridSetup_mex(t, u, img, H / t, W / u, H, W);
assert(isequal(class(rf), 'int32') && isequal(size(rf), [t u]), 'level-1 bound maps are t x u int32');
assert(isequal(size(areas), [1 t * u]) && isequal(size(features), [t * u 5]), 'level-1 tile arrays');
assert(isequal(rf(:, 1)', [1 11 21]) && isequal(rl(:, 1)', [10 20 30]), 'level-1 row spans');
assert(isequal(cf(1, :), [1 20 39 57]) && isequal(cl(1, :), [19 38 56 75]), 'level-1 column spans (halves up)');
for i = 1:t
  for j = 1:u
    n = (i - 1) * u + j;                      % tile number, row-major
    block = img(rf(i, j):rl(i, j), cf(i, j):cl(i, j), 1:3);
    assert(areas(n) == numel(block) / 3, sprintf('area of tile number %d', n));
    means = reshape(sum(sum(block, 1), 2), 1, 3) / double(areas(n));
    assert(isequal(features(n, :), [means, double(rf(i, j) + rl(i, j)) / 2, double(cf(i, j) + cl(i, j)) / 2]), ...
           sprintf('features of tile number %d', n));
    assert(all(all(parentMap(2 * i - 1:2 * i, 2 * j - 1:2 * j) == n)), sprintf('parent map of tile %d', n));
  end
end

levelOne = {rf, cf, rl, cl};
tileRows = t * 2 .^ (0:4);
tileCols = u * 2 .^ (0:4);
for level = 2:5
  [rf, rl, cf, cl, areas, features, pixelTileMap] = ...
      tileGridSplit_mex(tileRows, tileCols, level, img, rf, cf, rl, cl, H, W);
  tl = tileRows(level); ul = tileCols(level);
  assert(isequal(size(areas), [tl ul]) && isequal(size(features), [tl ul 5]), sprintf('level %d tile arrays', level));
  assert(isequal(class(pixelTileMap), 'int32') && isequal(size(pixelTileMap), [H W 2]), sprintf('level %d map', level));
  assert(all(pixelTileMap(:) > 0), sprintf('level %d leaves a pixel uncovered', level));
  assert(sum(double(areas(:))) == H * W, sprintf('level %d areas add up to the image', level));
  for i = 1:tl
    for j = 1:ul
      mine = pixelTileMap(:, :, 1) == i & pixelTileMap(:, :, 2) == j;
      assert(nnz(mine) == areas(i, j), sprintf('level %d tile (%d, %d) pixel count', level, i, j));
      centre = [double(rf(i, j) + rl(i, j)) / 2, double(cf(i, j) + cl(i, j)) / 2];
      assert(isequal(reshape(features(i, j, 4:5), 1, 2), centre), sprintf('level %d tile (%d, %d) centre', level, i, j));
      if areas(i, j) == 0
        assert(all(isnan(features(i, j, 1:3))), sprintf('level %d empty tile (%d, %d) means', level, i, j));
      else
        block = img(rf(i, j):rl(i, j), cf(i, j):cl(i, j), 1:3);
        means = reshape(sum(sum(block, 1), 2), 1, 3) / double(areas(i, j));
        assert(isequal(reshape(features(i, j, 1:3), 1, 3), means), sprintf('level %d tile (%d, %d) means', level, i, j));
      end
    end
  end
end
% 30 rows over 48 tile rows: some tile rows of level 5 hold no pixel row.
assert(any(areas(:) == 0), 'level 5 has empty tiles');

% A call that would read past the image stops with the module's error.
failed = false;
try
  tileGridSplit_mex(tileRows, tileCols, 2, img(:, :, 1:2), levelOne{:}, H, W);
catch err
  failed = true;
  assert(isequal(err.identifier, 'tileGridSplit_mex:badInput'), err.identifier);
  assert(~isempty(strfind(err.message, 'input 4 (image)')), err.message);
end
assert(failed, 'a two-layer image must be refused');
