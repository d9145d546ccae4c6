function results = evaluateSequence(K, frames, step, verbose)
%EVALUATESEQUENCE Quality and stability of segmentSequence with ground truth.
%   RESULTS = EVALUATESEQUENCE(K, FRAMES, STEP) slides a synthetic 320 x 240
%   scene (exact ground truth) right by STEP pixels per frame (default 3)
%   for FRAMES frames (default 8), segments it into about K regions
%   (default 300) with SEGMENTSEQUENCE and, for comparison, every frame on
%   its own with SEGMENTIMAGE, and prints per frame the boundary recall,
%   undersegmentation error and number of regions of both, and the share
%   of pixels whose scene point keeps its label from the frame before.
%   VERBOSE (default true) prints a line of progress after every frame.
%   The modules and toolbox/ must be on the path.
if nargin < 1 || isempty(K), K = 300; end
if nargin < 4 || isempty(verbose), verbose = true; end
if nargin < 2 || isempty(frames), frames = 8; end
if nargin < 3 || isempty(step), step = 3; end
H = 240; W = 320;
[scene, truthScene] = syntheticImage(7, H, W + step * frames, 30);
stack = cell(1, frames); truth = cell(1, frames);
for f = 1:frames
  columns = (1:W) + step * (frames - f);
  stack{f} = scene(:, columns, :);
  truth{f} = truthScene(:, columns);
end
started = tic;
labels = segmentSequence(stack, K, struct('verbose', logical(verbose)));
seconds = toc(started);
results = zeros(frames, 7);
fprintf('\n| frame | recall | underseg | regions | kept | recall alone | underseg alone | regions alone |\n');
fprintf('|---:|---:|---:|---:|---:|---:|---:|---:|\n');
for f = 1:frames
  m = segmentationMetrics(labels(:, :, f), truth{f});
  alone = segmentationMetrics(segmentImage(stack{f}, K), truth{f});
  kept = 1;
  if f > 1
    before = labels(:, 1:W - step, f - 1);
    after = labels(:, 1 + step:W, f);
    kept = mean(before(:) == after(:));
  end
  results(f, :) = [m.boundaryRecall, m.underseg, m.regions, kept, alone.boundaryRecall, ...
                   alone.underseg, alone.regions];
  fprintf('| %d | %.4f | %.4f | %d | %.3f | %.4f | %.4f | %d |\n', f, results(f, :));
end
fprintf('\n%d frames in %.2f s (%.3f s per frame)\n', frames, seconds, seconds / frames);
end
