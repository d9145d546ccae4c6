function test_refine()
% The region refinement modules called from the host on small hand-worked
% grids: a single-cell move with its running means, the difference between
% the two NaN policies, a whole-tile move, and an input the entry rejects.
for name = {'refineSegmentMap_mex', 'refineSegmentMapAlt_mex'}
  checkCellMove(name{1});
  checkTileMove(name{1});
  checkBadLabel(name{1});
end
checkNanPolicies();
end

function in = baseInputs(H, W, N, level)
% Every cell refined on its own, zero features and evidence, unit masses and
% permissive look-up tables.
in = cell(1, 24);
bounds = zeros(H, W, 4);
[rr, cc] = ndgrid(1:H, 1:W);
bounds(:, :, 1) = rr; bounds(:, :, 2) = rr; bounds(:, :, 3) = cc; bounds(:, :, 4) = cc;
in{1} = int32(bounds);
in{2} = {int32(0), int32(0), int32(0), int32(0), int32(0)};
in{3} = int32(ones(H, W));
in{4} = int32(ones(H, W));
rows = ones(1, 5); rows(level) = H;
cols = ones(1, 5); cols(level) = W;
in{5} = rows;
in{6} = cols;
in{7} = int32(ones(H, W));
in{8} = int32(level * ones(H, W));
in{9} = zeros(H, W, 5);
in{10} = int32(zeros(H, W));
in{11} = zeros(4, H, W);
in{12} = zeros(H, W, 4);
in{13} = ones(1, N);
in{14} = ones(H, W);
in{15} = zeros(N, 5);
in{16} = level;
in{17} = {0, 0, 0, 0, 0};
in{18} = N;
in{19} = int32(ones(256, 1));
in{20} = int32(ones(4096, 1));
in{21} = int32(ones(2^20, 1));
in{22} = {0, 0, 0, 0, 0};
in{23} = 1;
in{24} = 1;
end

function checkCellMove(name)
% Labels 1 2 3; only the middle cell (mass 4, the colour of region 1) is
% refined. cost(3) = 0.1 + 100 + 6 + 1000 = 1106.1, cost(1) = 0.1 + 6 = 6.1:
% it joins region 1, region 2 is emptied (mass 0, means 0 / 0).
in = baseInputs(1, 3, 3, 3);
in{7} = int32([1 2 3]);
in{8} = int32([2 3 2]);
in{9}(1, :, :) = reshape([10 0 0 1 1; 10 0 0 1 2; 0 0 0 1 3], 1, 3, 5);
in{14} = [2 4 1];
in{13} = [2 4 1];
in{15} = [10 0 0 1 1; 10 0 0 1 2; 0 0 0 1 3];
[labels, features, sizes] = feval(name, in{:});
assert(isa(labels, 'int32') && isequal(labels, int32([1 1 3])), [name ': labels']);
assert(isequal(sizes, [6 0 1]), [name ': sizes']);
assert(isequal(features([1 3], :), [10 0 0 1 (2 * 1 + 2 * 4) / 6; 0 0 0 1 3]), [name ': means']);
assert(all(isnan(features(2, :))), [name ': emptied region']);
% The inputs are unchanged.
assert(isequal(in{7}, int32([1 2 3])) && isequal(in{13}, [2 4 1]), [name ': inputs']);
end

function checkTileMove(name)
% A 4 x 4 grid at level 3; the 2 x 2 tile in rows 1-2, columns 1-2 is a
% level-2 tile (label 1) anchored at its top-left cell; the rest is region 2.
% Its border pairs are 2 bottom and 2 right, all labelled 2: it moves as a
% block and carries the coarse tile's mass 7 and features to region 2.
in = baseInputs(4, 4, 2, 3);
labels = int32(2 * ones(4, 4));
labels(1:2, 1:2) = 1;
in{7} = labels;
levels = int32(3 * ones(4, 4));
levels(1:2, 1:2) = 2;
in{8} = levels;
anchors = int32(zeros(4, 4));
anchors(1, 1) = 1;
in{10} = anchors;
in{1}(1, 1, :) = reshape(int32([1 2 1 2]), 1, 1, 4);
in{5} = [1 2 4 1 1];
in{6} = [1 2 4 1 1];
in{2}{2} = int32(cat(3, 1, 1));         % map position (1, 1) -> level-2 tile (1, 1)
in{17}{2} = reshape([3 0 0 1.5 1.5; zeros(3, 5)], 2, 2, 5);
in{22}{2} = [7 0; 0 0];
in{13} = [7 12];
in{15} = [3 0 0 1.5 1.5; 0 0 0 2 2];
[out, features, sizes] = feval(name, in{:});
assert(isequal(out, int32(2 * ones(4, 4))), [name ': tile relabelled']);
assert(isequal(sizes, [0 19]), [name ': block mass']);
assert(isequal(features(2, :), [(12 * 0 + 7 * 3) / 19, 0, 0, (12 * 2 + 7 * 1.5) / 19, (12 * 2 + 7 * 1.5) / 19]), ...
       [name ': block means']);
end

function checkBadLabel(name)
in = baseInputs(1, 3, 2, 5);
in{7} = int32([1 3 2]);
try
  feval(name, in{:});
  error('test_refine:noError', '%s accepted a label above N', name);
catch err
  assert(strcmp(err.identifier, [name ':badInput']), [name ': id ' err.identifier]);
  assert(~isempty(strfind(err.message, 'input 7 (LabelMap) holds 3 at cell (1, 2)')), err.message);
end
end

function checkNanPolicies()
% Labels 1 2 2; only the first cell is refined; the 2-2 link has
% dissimilarity NaN. The Linux build ignores it and the cell joins region 2;
% the Windows build lets the NaN into the excess and the cell stays.
in = baseInputs(1, 3, 2, 3);
in{7} = int32([1 2 2]);
in{8} = int32([3 2 2]);
in{9}(1, 1, 1) = 1;
in{13} = [1 2];
in{15} = [1 0 0 0 0; 0 0 0 0 0];
in{11}(2, 1, 2) = NaN;   % cell (1, 2) towards the right
linux = refineSegmentMap_mex(in{:});
windows = refineSegmentMapAlt_mex(in{:});
assert(isequal(linux, int32([2 2 2])), 'Linux build: NaN ignored');
assert(isequal(windows, int32([1 2 2])), 'Windows build: NaN replaces the maximum');
end
