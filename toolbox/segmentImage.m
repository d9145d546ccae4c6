function [labels, features, info] = segmentImage(img, K, options)
%SEGMENTIMAGE Superpixel segmentation of a colour image.
%   [LABELS, FEATURES, INFO] = SEGMENTIMAGE(IMG, K, OPTIONS) cuts IMG into
%   about K regions and returns
%     LABELS    int32 H x W, labels 1..K', every region 4-connected;
%     FEATURES  double K' x 5: per region the mean of the three colour
%               channels of IMG (in [0, 1]), the mean row and mean column;
%     INFO      struct: grid (tile rows and columns of level 1), levels,
%               seconds (the whole call), kernelSeconds (inside modules),
%               stages (native engine: milliseconds per stage; else []).
%   IMG is H x W x 3 (or H x W grey), double or single in [0, 1] or uint8 /
%   uint16.  The image is cut into a grid of tiles (one region per tile),
%   each level splits every tile into 2 x 2, and the labelling is refined
%   level by level by moving boundary cells and whole 2 x 2 or 4 x 4 blocks
%   of cells, then at pixel level.
%
%   OPTIONS (struct, every field optional):
%     compactness  weight of the spatial distance against colour; larger
%                  gives rounder, more regular regions (default 12)
%     evidence     'seam' (default): boundary evidence from image edges,
%                  gathered per tile seam; 'colour': from the colours of
%                  neighbouring tiles; 'none'
%     edgeScale    CIELAB difference at which an edge counts as strong
%                  (default 16)
%     levels       deepest tile level, 1..5 (default: the deepest the
%                  image allows, tiles of at least one pixel)
%     tileMoves    move blocks well inside a region as whole tiles
%                  (default true)
%     minSize      regions smaller than this many pixels are merged into
%                  a neighbour (default: 1/32 of the mean region size, at
%                  least 4)
%     pixelPasses  passes of the pixel-level refinement, 0..100 (default 2)
%     engine       'native' (default): the whole segmentation in one call of
%                  segmentImage_mex; 'host': the same steps chained here
%                  from the kernel modules, with identical results
%     threads      threads the native engine may use, 0 for one per core
%                  (default 1); the results do not depend on it
%   The native engine needs segmentImage_mex on the path; the host engine
%   the kernel modules (tileGridSetup_mex, tileGridSplit_mex,
%   tileSeamStrength_mex, refineSegmentMap_mex, or refineSegmentMapAlt_mex
%   on Windows, and advanceSegmentMap_mex).
if nargin < 3, options = struct(); end
started = tic;
% uint8 and uint16 images stay integers; the values of the others are checked
% and brought into [0, 1] by the engine (imageToLab, or the native module).
checked = checkedRgb(img, 'segmentImage', true, true);
[H, W, ~] = size(checked);
if ~isnumeric(K) || ~isreal(K) || ~isscalar(K) || ~isfinite(K) || K < 1
  error('segmentImage:badK', 'segmentImage: K must be a finite real scalar of at least 1.');
end
if H < 2 || W < 2
  error('segmentImage:imageTooSmall', ...
        'segmentImage: a %d x %d image is too small for one tile; it needs at least 2 x 2 pixels.', H, W);
end
K = double(K);
opt = segmentOptions(options, H, W, K);
if strcmp(opt.engine, 'native')
  [labels, features, info] = segmentNative(checked, K, opt);
  info.seconds = toc(started);
  return;
end
[lab, rgb] = imageToLab(checked, 'segmentImage');
p = preparePixels(lab, opt);

[labels, regionFeatures, regionSizes, grid, kernelSeconds] = refineTileLevels(p, H, W, opt);
reference = regionFeatures(:, 1:3);
for pass = 1:opt.pixelPasses
  [labels, regionFeatures, regionSizes, seconds] = advanceInWindows(labels, regionFeatures, regionSizes, ...
      reference, p.pixelFeatures, p.dissimilarity, p.evidence, opt.windowSide);
  kernelSeconds = kernelSeconds + seconds;
end
labels = relabelRegions(labels, opt.minSize);
features = regionMeans(labels, rgb);
info = struct('grid', grid.size, 'levels', grid.levels, 'seconds', toc(started), ...
              'kernelSeconds', kernelSeconds, 'stages', []);
end

function [labels, features, info] = segmentNative(rgb, K, opt)
[H, W, ~] = size(rgb);
evidence = find(strcmp(opt.evidence, {'none', 'seam', 'colour'})) - 1;
minSize = opt.minSize;
if isempty(minSize)
  minSize = NaN;    % the module derives the default from the level-1 grid
end
timer = tic;
try
  [labels, features, grid, levels, stageMs] = segmentImage_mex(rgb, H, W, K, opt.compactness, evidence, ...
      opt.edgeScale, opt.levels, double(logical(opt.tileMoves)), minSize, opt.pixelPasses, opt.threads);
catch err
  % The module checks the values of a double image; the error is the one
  % the host engine gives.
  if strcmp(err.identifier, 'segmentImage_mex:badInput') && ~isempty(strfind(err.message, 'not finite'))
    error('segmentImage:badImage', 'segmentImage: the image holds values that are not finite.');
  end
  rethrow(err);
end
kernelSeconds = toc(timer);
names = {'colour', 'evidence', 'tiles', 'seams', 'refine', 'pixels', 'relabel', 'means'};
stages = cell2struct(num2cell(stageMs(:)), names(:), 1);
info = struct('grid', grid, 'levels', levels, 'seconds', 0, 'kernelSeconds', kernelSeconds, 'stages', stages);
end

function opt = segmentOptions(options, H, W, K)
if ~isstruct(options)
  error('segmentImage:badOptions', 'segmentImage: OPTIONS must be a struct.');
end
defaults = struct('compactness', 12, 'evidence', 'seam', 'edgeScale', 16, 'levels', 5, ...
                  'tileMoves', true, 'minSize', [], 'pixelPasses', 2, 'engine', 'native', 'threads', 1);
known = fieldnames(defaults);
given = fieldnames(options);
for k = 1:numel(given)
  if ~any(strcmp(given{k}, known))
    error('segmentImage:badOptions', 'segmentImage: unknown option ''%s''.', given{k});
  end
  defaults.(given{k}) = options.(given{k});
end
opt = defaults;
if ~any(strcmp(opt.evidence, {'seam', 'colour', 'none'}))
  error('segmentImage:badOptions', 'segmentImage: evidence must be ''seam'', ''colour'' or ''none''.');
end
if ~isscalar(opt.compactness) || ~(opt.compactness > 0)
  error('segmentImage:badOptions', 'segmentImage: compactness must be a positive scalar.');
end
if ~isscalar(opt.levels) || opt.levels < 1 || opt.levels > 5 || opt.levels ~= round(opt.levels)
  error('segmentImage:badOptions', 'segmentImage: levels must be a whole number from 1 to 5.');
end
if ~(ischar(opt.engine) && any(strcmp(opt.engine, {'native', 'host'})))
  error('segmentImage:badOptions', 'segmentImage: engine must be ''native'' or ''host''.');
end
if ~isWhole(opt.pixelPasses, 0) || opt.pixelPasses > 100
  error('segmentImage:badOptions', 'segmentImage: pixelPasses must be a whole number from 0 to 100.');
end
if ~isWhole(opt.threads, 0)
  error('segmentImage:badOptions', 'segmentImage: threads must be a whole number, 0 or more.');
end
if ~(isscalar(opt.tileMoves) && (islogical(opt.tileMoves) || any(opt.tileMoves == [0 1])))
  error('segmentImage:badOptions', 'segmentImage: tileMoves must be true or false.');
end
if ~(isnumeric(opt.edgeScale) && isreal(opt.edgeScale) && isscalar(opt.edgeScale) && opt.edgeScale > 0)
  error('segmentImage:badOptions', 'segmentImage: edgeScale must be a positive scalar.');
end
if ~(isempty(opt.minSize) || (isnumeric(opt.minSize) && isreal(opt.minSize) && isscalar(opt.minSize) && ...
                              ~isnan(opt.minSize)))
  error('segmentImage:badOptions', 'segmentImage: minSize must be empty or a number.');
end
% Both engines compute in double precision, whatever class the numbers came in.
opt.compactness = double(opt.compactness);
opt.edgeScale = double(opt.edgeScale);
opt.minSize = double(opt.minSize);
% Level 1: about K tiles of side S, each at least 2 x 2 pixels.
opt.side = sqrt(H * W / K);
opt.t = min(max(1, round(H / opt.side)), floor(H / 2));
opt.u = min(max(1, round(K / opt.t)), floor(W / 2));   % t * u near K, also for slim images
if isempty(opt.minSize)
  opt.minSize = max(4, round(H * W / (opt.t * opt.u) / 32));
end
% Colour scale: the kernels weigh squared colour against 0.1 times the
% squared pixel distance, so scaling CIELAB by sqrt(0.1) * S / compactness
% balances a colour difference of `compactness' against one tile side.
opt.colourScale = sqrt(0.1) * opt.side / opt.compactness;
% Pixel-level windows: each window is swept until nothing in it moves, so
% small windows stop early where the labels have settled; two passes over
% 24-pixel windows match the quality of one pass over larger ones in less
% time (docs/evaluation.md).
opt.windowSide = 24;
end

function p = preparePixels(lab, opt)
[H, W, ~] = size(lab);
colour = lab * opt.colourScale;
[rows, cols] = ndgrid(1:H, 1:W);
p.colour = colour;
p.pixelFeatures = cat(3, colour, rows, cols);
p.dissimilarity = neighbourDissimilarity(colour);
if strcmp(opt.evidence, 'none')
  p.evidence = zeros(H, W, 4);
else
  p.evidence = pixelEdgeEvidence(lab, opt.edgeScale);
end
end

function [labels, regionFeatures, regionSizes, grid, kernelSeconds] = refineTileLevels(p, H, W, opt)
t = opt.t; u = opt.u;
timer = tic;
[rowFirst, rowLast, colFirst, colLast, areas, regionFeatures, parentMap] = ...
    tileGridSetup_mex(t, u, p.colour, H / t, W / u, H, W);
kernelSeconds = toc(timer);
regionSizes = double(areas);
% Deepest level whose tiles all keep a pixel: a span of n rows splits into
% floor(n/2) and ceil(n/2), so level L needs n >= 2^(L-1) everywhere.
smallest = double(min([rowLast(:) - rowFirst(:) + 1; colLast(:) - colFirst(:) + 1]));
levels = min([opt.levels, 5, floor(log2(smallest)) + 1]);
grid = struct('size', [t u], 'levels', levels);
tileRows = t * 2.^(0:4);
tileCols = u * 2.^(0:4);

% Level 1 by tile position, as the later levels come.
tileMaps = cell(1, 5); tileFeatures = cell(1, 5); tileMasses = cell(1, 5);
number = reshape(1:t * u, u, t)';           % tile number of position (i, j)
tileFeatures{1} = reshape(regionFeatures(number(:), :), t, u, 5);
tileMasses{1} = reshape(double(areas(number(:))), t, u);
rowTile = zeros(H, 1); rowTile(rowFirst(:, 1)) = 1; rowTile = cumsum(rowTile);
colTile = zeros(1, W); colTile(colFirst(1, :)) = 1; colTile = cumsum(colTile);
tileMaps{1} = int32(cat(3, repmat(rowTile, 1, W), repmat(colTile, H, 1)));

if levels == 1
  labels = int32(number(sub2ind([t u], double(tileMaps{1}(:, :, 1)), double(tileMaps{1}(:, :, 2)))));
  return;
end
if strcmp(opt.evidence, 'seam')
  [pairRows, pairCols, pairStrength] = seamPairs(p.evidence);
end
topology = topologyLookup();
refineKernel = @refineSegmentMap_mex;
if ispc
  refineKernel = @refineSegmentMapAlt_mex;  % the Windows build's name
end
ring12 = ringLookup(2);
ring20 = ringLookup(4);
cellLabels = parentMap;
bounds = {rowFirst, colFirst, rowLast, colLast};
N = t * u;
for level = 2:levels
  timer = tic;
  [rf, rl, cf, cl, levelAreas, levelFeatures, levelMap] = tileGridSplit_mex(tileRows, tileCols, level, ...
      p.colour, bounds{:}, H, W);
  kernelSeconds = kernelSeconds + toc(timer);
  bounds = {rf, cf, rl, cl};
  tileMaps{level} = levelMap;
  tileFeatures{level} = levelFeatures;
  tileMasses{level} = double(levelAreas);
  if level > 2
    cellLabels = cellLabels(ceil((1:2 * size(cellLabels, 1)) / 2), ceil((1:2 * size(cellLabels, 2)) / 2));
  end
  [hc, wc] = size(cellLabels);
  switch opt.evidence
    case 'seam'
      timer = tic;
      cellEvidence = tileSeamStrength_mex(levelMap, hc, wc, H, W, pairRows, pairCols, pairStrength);
      kernelSeconds = kernelSeconds + toc(timer);
    case 'colour'
      cellEvidence = colourEvidence(levelFeatures(:, :, 1:3) / opt.colourScale, opt.edgeScale);
    otherwise
      cellEvidence = zeros(hc, wc, 4);
  end
  [cellLevels, anchors, cellBounds] = blockLayout(cellLabels, level, opt.tileMoves);
  % Levels finer than this one are never read; they get this level's
  % arrays so that every element has a consistent shape.
  maps = tileMaps; feats = tileFeatures; perLevelMasses = tileMasses;
  for lv = level + 1:5
    maps{lv} = levelMap; feats{lv} = levelFeatures; perLevelMasses{lv} = tileMasses{level};
  end
  rowsPer = tileRows; colsPer = tileCols;
  rowsPer(level + 1:5) = hc; colsPer(level + 1:5) = wc;
  dissimilarity = neighbourDissimilarity(levelFeatures(:, :, 1:3));
  masses = double(levelAreas);
  timer = tic;
  [cellLabels, regionFeatures, regionSizes] = refineKernel(cellBounds, maps, rf, cf, ...
      rowsPer, colsPer, cellLabels, cellLevels, levelFeatures, anchors, ...
      dissimilarity, cellEvidence, regionSizes, masses, regionFeatures, level, feats, N, ...
      topology, ring12, ring20, perLevelMasses, H, W);
  kernelSeconds = kernelSeconds + toc(timer);
end
labels = cellLabels(sub2ind([hc wc], double(levelMap(:, :, 1)), double(levelMap(:, :, 2))));
end

function [pairRows, pairCols, strength] = seamPairs(evidence)
% The 24 pair offsets of the 7 x 7 window with non-positive row offsets;
% only the unit offsets up (slot 18) and left (slot 24) carry strength.
[dc, dr] = meshgrid(-3:3, -3:-1);
dr = dr'; dc = dc';
pairRows = int32([dr(:); 0; 0; 0]);
pairCols = int32([dc(:); -3; -2; -1]);
[H, W, ~] = size(evidence);
strength = zeros(H, W, 24);
strength(:, :, 18) = evidence(:, :, 3);
strength(:, :, 24) = evidence(:, :, 4);
end

function e = colourEvidence(colour, edgeScale)
d = neighbourDissimilarity(colour);
e = permute(1 - exp(-d / (edgeScale * edgeScale)), [2 3 1]);
end

function features = regionMeans(labels, rgb)
[H, W] = size(labels);
[rows, cols] = ndgrid(1:H, 1:W);
l = double(labels(:));
count = accumarray(l, 1);
values = [reshape(rgb, [], 3), rows(:), cols(:)];
features = zeros(numel(count), 5);
for k = 1:5
  features(:, k) = accumarray(l, values(:, k)) ./ count;
end
end

function ok = isWhole(value, lowest)
ok = isnumeric(value) && isreal(value) && isscalar(value) && isfinite(value) && value == round(value) && ...
     value >= lowest;
end
