function sequenceDemo(outDir, K, frames)
%SEQUENCEDEMO Segment a short synthetic sequence, one PNG per frame.
%   SEQUENCEDEMO(OUTDIR, K, FRAMES) makes a sequence of FRAMES frames
%   (default 8) in which a synthetic scene drifts to the right and a bright
%   disc crosses it, segments it into about K regions (default 300) with
%   identities kept across frames, and writes OUTDIR/sequence_NN.png
%   (boundaries over each frame; default OUTDIR out/).
here = fileparts(mfilename('fullpath'));
if nargin < 1 || isempty(outDir), outDir = fullfile(fileparts(here), 'out'); end
if nargin < 2 || isempty(K), K = 300; end
if nargin < 3 || isempty(frames), frames = 8; end
if ~exist(outDir, 'dir'), mkdir(outDir); end
H = 240; W = 320; step = 3;
[scene, ~] = syntheticImage(7, H, W + step * frames, 30);
[r, c] = ndgrid(1:H, 1:W);
stack = cell(1, frames);
for f = 1:frames
  img = scene(:, (1:W) + step * (frames - f), :);
  disc = (r - 120).^2 + (c - 40 - 25 * f).^2 < 22^2;
  discColour = [1 0.85 0.2];
  for ch = 1:3
    layer = img(:, :, ch);
    layer(disc) = discColour(ch);
    img(:, :, ch) = layer;
  end
  stack{f} = img;
end
started = tic;
labels = segmentSequence(stack, K);
seconds = toc(started);
for f = 1:frames
  imwrite(drawBoundaries(stack{f}, labels(:, :, f)), fullfile(outDir, sprintf('sequence_%02d.png', f)));
end
fprintf('sequence: %d frames of %d x %d, %d region identities in %.2f s -> %s\n', frames, H, W, ...
        max(labels(:)), seconds, fullfile(outDir, 'sequence_NN.png'));
end
