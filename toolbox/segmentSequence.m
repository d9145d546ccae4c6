function [labels, features] = segmentSequence(frames, K, options)
%SEGMENTSEQUENCE Superpixels of an image sequence with stable identities.
%   [LABELS, FEATURES] = SEGMENTSEQUENCE(FRAMES, K, OPTIONS) segments the
%   first frame with SEGMENTIMAGE and carries its regions from frame to
%   frame with the next-frame kernel: pixels whose (lightly smoothed) colour
%   changed by more than OPTIONS.changeThreshold (CIELAB units, default 12)
%   since the last frame become unlabelled and are filled from their neighbours; the
%   others start in their region of the last frame.  A label names the
%   same region in every frame.  A region that grows past twice the mean
%   region size and half as large again as when it was first seen (content
%   entering the frame joins the regions next to it) is cut in two, and the
%   half that moved away gets a new label.
%     FRAMES    H x W x 3 x T array (or H x W x T grey), or a cell array of
%               T images, of any class that SEGMENTIMAGE accepts
%     LABELS    int32 H x W x T; in every frame each label present is one
%               4-connected region
%     FEATURES  double K' x 5 x T: per region and frame the mean colour
%               (in [0, 1]), mean row and mean column; NaN for a region
%               absent from a frame
%   OPTIONS takes the fields of SEGMENTIMAGE, changeThreshold and verbose
%   (default false): true prints a line per frame with the frames done, the
%   time elapsed and an estimate of the time left.
if nargin < 3, options = struct(); end
if ~isstruct(options)
  error('segmentSequence:badOptions', 'segmentSequence: OPTIONS must be a struct.');
end
frames = frameList(frames);
threshold = 12;
if isfield(options, 'changeThreshold')
  threshold = options.changeThreshold;
  options = rmfield(options, 'changeThreshold');
end
verbose = false;
if isfield(options, 'verbose')
  verbose = options.verbose;
  if ~(isscalar(verbose) && (islogical(verbose) || isnumeric(verbose)) && ~isnan(verbose))
    error('segmentSequence:badOptions', 'segmentSequence: verbose must be true or false.');
  end
  verbose = logical(verbose);
  options = rmfield(options, 'verbose');
end
T = numel(frames);
started = tic;
[first, ~] = segmentImage(frames{1}, K, options);
[H, W] = size(first);
[lab, rgb] = imageToLab(frames{1}, 'segmentSequence');
opt = sequenceScale(options, H, W, K);
N = double(max(first(:)));
labels = zeros(H, W, T, 'int32');
labels(:, :, 1) = first;
features = nan(N, 5, T);
features(:, :, 1) = regionStatistics(first, rgb, N);
birthSize = accumarray(double(first(:)), 1, [N, 1]);   % size when first seen
[rows, cols] = ndgrid(1:H, 1:W);
previousSmoothed = smoothImage(lab);
previousColour = smoothImage(lab, [1 2 1] / 4) * opt.colourScale;
current = first;
if verbose, showProgress('frame', 1, T, started); end
for f = 2:T
  [lab, rgb] = imageToLab(frames{f}, 'segmentSequence');
  if ~isequal(size(lab), [H W 3])
    error('segmentSequence:badFrames', 'segmentSequence: frame %d differs in size from frame 1.', f);
  end
  smoothed = smoothImage(lab);
  colour = smoothImage(lab, [1 2 1] / 4) * opt.colourScale;
  reference = regionStatistics(current, previousColour, N);
  changed = sum((smoothed - previousSmoothed).^2, 3) > threshold^2;
  current(changed) = 0;
  pixelFeatures = cat(3, colour, rows, cols);
  [stats, sizes] = regionStatistics(current, pixelFeatures, N);
  absent = sizes == 0;
  reference(isnan(reference)) = 0;
  stats(absent, :) = [reference(absent, 1:3), zeros(nnz(absent), 2)];
  if strcmp(opt.evidence, 'none')
    evidence = zeros(H, W, 4);
  else
    evidence = pixelEdgeEvidence(lab, opt.edgeScale);
  end
  current = advanceInWindows(current, stats, sizes', reference(:, 1:3), pixelFeatures, ...
      neighbourDissimilarity(colour), evidence, opt.windowSide);
  current = settleRegions(current);
  limits = max(2 * opt.side^2, 1.5 * birthSize);
  [current, grown, cut] = splitLargeRegions(current, N, limits, features(:, 4:5, f - 1));
  if grown > N
    current = settleRegions(current);
    features(N + 1:grown, :, :) = NaN;
    sizes = accumarray(double(current(:)), 1, [grown, 1]);
    birthSize([cut; (N + 1:grown)']) = sizes([cut; (N + 1:grown)']);
    N = grown;
  end
  labels(:, :, f) = current;
  features(:, :, f) = regionStatistics(current, rgb, N);
  previousSmoothed = smoothed;
  previousColour = colour;
  if verbose, showProgress('frame', f, T, started); end
end
end

function out = smoothImage(img, kernel)
% Separable binomial smoothing (5 x 5 unless KERNEL is given), edges
% replicated.  The change test uses 5 x 5, so pixel noise alone does not
% mark a pixel as changed; the kernel's pixel colours use 3 x 3, enough to
% keep texture from fraying the boundaries that are carried over.
[H, W, C] = size(img);
if nargin < 2, kernel = [1 4 6 4 1] / 16; end
r = (numel(kernel) - 1) / 2;
out = zeros(H, W, C);
for ch = 1:C
  padded = img([ones(1, r), 1:H, H * ones(1, r)], [ones(1, r), 1:W, W * ones(1, r)], ch);
  out(:, :, ch) = conv2(kernel, kernel, padded, 'valid');
end
end

function list = frameList(frames)
if iscell(frames)
  list = frames(:)';
elseif isnumeric(frames) && ndims(frames) == 4
  list = squeeze(num2cell(frames, [1 2 3]))';
elseif isnumeric(frames) && ndims(frames) <= 3
  list = squeeze(num2cell(frames, [1 2]))';
else
  error('segmentSequence:badFrames', 'segmentSequence: FRAMES must be an image stack or a cell array of images.');
end
if isempty(list)
  error('segmentSequence:badFrames', 'segmentSequence: FRAMES holds no frame.');
end
end

function opt = sequenceScale(options, H, W, K)
% The same colour scale as segmentImage uses for this size. A later frame
% gets one pixel pass, in windows of about six tile sides.
opt = struct('compactness', 12, 'evidence', 'seam', 'edgeScale', 16);
names = fieldnames(opt);
for k = 1:numel(names)
  if isfield(options, names{k})
    opt.(names{k}) = options.(names{k});
  end
end
side = sqrt(H * W / K);
opt.side = side;
opt.colourScale = sqrt(0.1) * side / opt.compactness;
opt.windowSide = min(128, max(32, round(6 * side)));
end

function [stats, sizes] = regionStatistics(labels, values, N)
% Mean of the layers of VALUES over the labelled pixels of each region.
[H, W] = size(labels);
[rows, cols] = ndgrid(1:H, 1:W);
if size(values, 3) == 3
  values = cat(3, values, rows, cols);
end
l = double(labels(:));
in = l > 0;
sizes = accumarray(l(in), 1, [N, 1]);
values = reshape(values, [], 5);
stats = zeros(N, 5);
for k = 1:5
  stats(:, k) = accumarray(l(in), values(in, k), [N, 1]) ./ sizes;
end
end
