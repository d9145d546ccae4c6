function test_toolbox_segment()
% segmentImage on synthetic images with exact ground truth: the result
% follows the true boundaries, and every result is a set of 4-connected
% regions labelled 1..K'.
[img, truth] = syntheticImage(3, 161, 241, 15);
[labels, features, info] = segmentImage(img, 200);
checkLabelMap(labels, [161 241]);
m = segmentationMetrics(labels, truth, 2);
assert(m.boundaryRecall >= 0.95, sprintf('boundary recall %.3f', m.boundaryRecall));
assert(m.underseg <= 0.03, sprintf('undersegmentation %.4f', m.underseg));
assert(m.asa >= 0.98, sprintf('ASA %.4f', m.asa));
assert(m.regions >= 100 && m.regions <= 260, sprintf('%d regions for K = 200', m.regions));
% S = sqrt(161 * 241 / 200) = 13.9: 12 x 17 tiles of 13 or more pixels a side,
% so four levels (the fourth of tiles 1 to 2 pixels wide).
assert(isequal(info.grid, [12 17]) && isequal(info.levels, 4));

% With the toolbox's tables the kernels keep every tile's region one
% 4-connected piece and never empty one: without merging, the result has
% exactly one region per level-1 tile.
[whole, ~, info] = segmentImage(img, 200, struct('minSize', 1));
assert(double(max(whole(:))) == prod(info.grid));
checkLabelMap(whole, [161 241]);

% Features: mean colour, row and column of each region.
[rows, cols] = ndgrid(1:161, 1:241);
assert(isequal(size(features), [double(max(labels(:))), 5]));
one = labels == 7;
assert(abs(features(7, 4) - mean(rows(one))) < 1e-9);
assert(abs(features(7, 5) - mean(cols(one))) < 1e-9);
green = img(:, :, 2);
assert(abs(features(7, 2) - mean(green(one))) < 1e-9);

% Every option combination still gives a valid map.
variants = {struct('evidence', 'none'), struct('evidence', 'colour', 'tileMoves', false), ...
            struct('levels', 1), struct('levels', 2, 'compactness', 40), struct('minSize', 1, 'pixelPasses', 2)};
for k = 1:numel(variants)
  checkLabelMap(segmentImage(img, 200, variants{k}), [161 241]);
end

% Other image classes, grey images, tiny images and extreme K.
grey = uint8(round(255 * mean(img, 3)));
checkLabelMap(segmentImage(grey, 100), [161 241]);
checkLabelMap(segmentImage(single(img), 50), [161 241]);
checkLabelMap(segmentImage(uint16(round(65535 * img)), 50), [161 241]);
whole = segmentImage(img, 1, struct('minSize', 1));
assert(all(whole(:) == 1));
checkLabelMap(segmentImage(img(1:2, 1:2, :), 1000), [2 2]);
checkLabelMap(segmentImage(img(1:5, 1:7, :), 3), [5 7]);
checkLabelMap(segmentImage(img(1:40, :, :), 5000), [40 241]);
end
