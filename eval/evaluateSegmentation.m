function results = evaluateSegmentation(Ks, nImages, options)
%EVALUATESEGMENTATION Quality and speed on synthetic images with ground truth.
%   RESULTS = EVALUATESEGMENTATION(KS, NIMAGES, OPTIONS) segments NIMAGES
%   synthetic 481 x 321 images (seeds 1..NIMAGES, default 10) for every K
%   of KS (default [200 400 800 1600]) with SEGMENTIMAGE and OPTIONS, and
%   with a reference local k-means clustering in CIELAB and position (the
%   classic clustering superpixel method, written here in host code), and
%   prints per K and method the mean number of regions, boundary recall
%   (2-pixel tolerance), undersegmentation error, achievable segmentation
%   accuracy, seconds per image and the share of that time spent inside
%   the kernel modules.  RESULTS holds the same numbers.  OPTIONS.verbose
%   (default true; the other fields go to SEGMENTIMAGE) prints a line of
%   progress after every image.
%   The modules and toolbox/ must be on the path.
if nargin < 1 || isempty(Ks), Ks = [200 400 800 1600]; end
if nargin < 2 || isempty(nImages), nImages = 10; end
if nargin < 3, options = struct(); end
verbose = true;
if isfield(options, 'verbose')
  verbose = logical(options.verbose);
  options = rmfield(options, 'verbose');
end
H = 321; W = 481;
images = cell(1, nImages); truths = cell(1, nImages);
for k = 1:nImages
  [images{k}, truths{k}] = syntheticImage(k, H, W);
end
segmentImage(images{1}, Ks(1), options);       % builds the look-up tables once
methods = {'toolbox', 'k-means'};
results = struct('K', {}, 'method', {}, 'regions', {}, 'recall', {}, 'underseg', {}, 'asa', {}, ...
                 'seconds', {}, 'kernelSeconds', {});
fprintf('\n%d synthetic images of %d x %d\n\n', nImages, W, H);
fprintf('| K | method | regions | boundary recall | undersegmentation | ASA | s / image | in kernels |\n');
fprintf('|---:|---|---:|---:|---:|---:|---:|---:|\n');
done = 0;
total = numel(Ks) * numel(methods) * nImages;
evaluationStarted = tic;
for K = Ks
  for m = 1:numel(methods)
    row = zeros(nImages, 6);
    for k = 1:nImages
      started = tic;
      if m == 1
        [labels, ~, info] = segmentImage(images{k}, K, options);
        inKernels = info.kernelSeconds;
      else
        labels = kmeansSuperpixels(images{k}, K);
        inKernels = NaN;
      end
      seconds = toc(started);
      s = segmentationMetrics(labels, truths{k}, 2);
      row(k, :) = [s.regions, s.boundaryRecall, s.underseg, s.asa, seconds, inKernels];
      done = done + 1;
      if verbose, showProgress('image', done, total, evaluationStarted); end
    end
    v = mean(row, 1);
    results(end + 1) = struct('K', K, 'method', methods{m}, 'regions', v(1), 'recall', v(2), ...
                              'underseg', v(3), 'asa', v(4), 'seconds', v(5), 'kernelSeconds', v(6)); %#ok<AGROW>
    kernelShare = '-';
    if ~isnan(v(6))
      kernelShare = sprintf('%.0f %%', 100 * v(6) / v(5));
    end
    fprintf('| %d | %s | %.0f | %.4f | %.4f | %.4f | %.3f | %s |\n', K, methods{m}, v(1:5), kernelShare);
  end
end
end
