function checkAgainstToolbox(tool)
%CHECKAGAINSTTOOLBOX The benchmark's C++ images and metrics match the toolbox.
%   CHECKAGAINSTTOOLBOX(TOOL) runs TOOL (pipeline_eval_tool) and checks that
%   its synthetic images are those of syntheticImage, bit for bit, and that
%   its quality figures are those of segmentationMetrics on label maps
%   split into 4-connected pieces.
folder = tempname();
mkdir(folder);

% Images: the default size and a small odd one with fewer regions.
cases = {1, 321, 481, 40; 7, 321, 481, 40; 5, 97, 143, 12};
for k = 1:size(cases, 1)
  [seed, H, W, n] = cases{k, :};
  [img, truth] = syntheticImage(seed, H, W, n);
  file = fullfile(folder, 'image.bin');
  run(tool, sprintf('synthetic %d %d %d %d %s', seed, H, W, n, shellQuote(file)));
  fid = fopen(file, 'r');
  rgb = reshape(fread(fid, 3 * H * W, 'double'), H, W, 3);
  gt = reshape(fread(fid, H * W, 'int32'), H, W);
  fclose(fid);
  assert(isequal(gt, double(truth)), sprintf('seed %d: ground truth differs at %d pixels', seed, nnz(gt ~= truth)));
  assert(isequal(rgb, img), sprintf('seed %d: image differs by up to %g', seed, max(abs(rgb(:) - img(:)))));
end

% Metrics on a map whose labels come back in several pieces (a diagonal
% pattern of 7 labels), against segmentationMetrics on the split map.
[img, truth] = syntheticImage(2, 161, 241, 15);
[rows, cols] = ndgrid(1:161, 1:241);
labels = mod(floor(rows / 13) + 3 * floor((cols + rows / 3) / 17), 7) + 1;
pieces = splitPieces(labels);
expected = segmentationMetrics(pieces, truth, 2);
got = quality(tool, folder, labels, truth, img);
assert(got(6) == expected.regions && expected.regions > 7, sprintf('%d regions, not %d', got(6), expected.regions));
assert(abs(got(1) - expected.boundaryRecall) < 1e-12, 'boundary recall');
assert(abs(got(2) - expected.underseg) < 1e-12, 'undersegmentation');
assert(abs(got(3) - expected.asa) < 1e-12, 'ASA');

% Hand-worked, in the tool's order (recall, underseg, ASA, explained
% variation, compactness, regions; NaN: not checked). Two flat 2 x 2 squares as their own truth explain all variation,
% each with compactness 4 pi 4 / 8^2 = pi / 4; one label over both explains
% nothing and leaks 4 pixels into each square; rows across the squares
% leak 2 + 2 pixels each; a label in two pieces counts twice.
squares = int32([1 1 2 2; 1 1 2 2]);
flat = cat(3, double(squares == 2), 0.5 * ones(2, 4), zeros(2, 4));
hand = {squares, [1 0 1 1 pi / 4 2]; ...
        int32(ones(2, 4)), [0 1 0.5 0 NaN 1]; ...
        int32([1 1 1 1; 2 2 2 2]), [1 1 0.5 NaN NaN 2]; ...
        int32([1 2 2 1; 1 2 2 1]), [NaN NaN NaN NaN NaN 3]};
for k = 1:size(hand, 1)
  got = quality(tool, folder, hand{k, 1}, squares, flat);
  want = hand{k, 2};
  known = ~isnan(want);
  assert(all(abs(got(known) - want(known)) < 1e-15), sprintf('case %d: %s', k, mat2str(got)));
end
removeFolder(folder);
end

function q = quality(tool, folder, labels, truth, rgb)
[H, W] = size(labels);
names = fullfile(folder, {'labels.bin', 'truth.bin', 'rgb.bin'});
values = {int32(labels), int32(truth), double(rgb)};
classes = {'int32', 'int32', 'double'};
for k = 1:3
  fid = fopen(names{k}, 'w');
  fwrite(fid, values{k}, classes{k});
  fclose(fid);
end
quoted = cellfun(@shellQuote, names, 'UniformOutput', false);
q = sscanf(run(tool, sprintf('quality %d %d %s %s %s', H, W, quoted{:})), '%f')';
end

function out = run(tool, args)
[status, out] = system([shellQuote(tool) ' ' args]);
assert(status == 0, sprintf('%s %s failed: %s', tool, args, out));
end

function pieces = splitPieces(labels)
% 4-connected pieces: every pixel takes the smallest index among its equal
% 4-neighbours until nothing changes; pieces numbered by first pixel.
id = reshape(1:numel(labels), size(labels));
while true
  next = id;
  same = labels(1:end - 1, :) == labels(2:end, :);
  next(1:end - 1, :) = min(next(1:end - 1, :), ifSame(id(2:end, :), same));
  next(2:end, :) = min(next(2:end, :), ifSame(id(1:end - 1, :), same));
  same = labels(:, 1:end - 1) == labels(:, 2:end);
  next(:, 1:end - 1) = min(next(:, 1:end - 1), ifSame(id(:, 2:end), same));
  next(:, 2:end) = min(next(:, 2:end), ifSame(id(:, 1:end - 1), same));
  if isequal(next, id), break; end
  id = next;
end
[~, ~, pieces] = unique(id(:));
pieces = reshape(pieces, size(labels));
end

function v = ifSame(v, same)
v(~same) = inf;
end

function removeFolder(folder)
delete(fullfile(folder, '*.bin'));
rmdir(folder);
end

function quoted = shellQuote(text)
% One shell word holding TEXT literally.
quoted = ['''' strrep(text, '''', '''\''''') ''''];
end
