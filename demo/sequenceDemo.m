function sequenceDemo(outDir, K, frames)
%SEQUENCEDEMO Segment a short synthetic sequence into an animated picture.
%   SEQUENCEDEMO(OUTDIR, K, FRAMES) makes a sequence of FRAMES frames
%   (default 8) in which a synthetic scene drifts to the right and a bright
%   disc crosses it, segments it into about K regions (default 300) with
%   identities kept across frames, and writes OUTDIR/sequence.gif (default
%   OUTDIR out/): the frames with the region boundaries, every region tinted
%   with a colour of its own that it keeps from frame to frame.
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
labels = segmentSequence(stack, K, struct('verbose', true));
seconds = toc(started);
movie = zeros(H, W, 3, frames);
for f = 1:frames
  movie(:, :, :, f) = drawBoundaries(tintRegions(stack{f}, labels(:, :, f)), labels(:, :, f), [1 1 1]);
end
file = fullfile(outDir, 'sequence.gif');
imwrite(movie, file, 'DelayTime', 0.4, 'LoopCount', Inf);
fprintf('sequence: %d frames of %d x %d, %d region identities in %.2f s -> %s\n', frames, H, W, ...
        max(labels(:)), seconds, file);
end

function out = tintRegions(img, labels)
% The frame blended with a colour fixed by the label: the golden-ratio walk
% around the hue circle gives neighbouring labels well-separated hues.
hue = mod(double(labels(:)) * 0.6180339887, 1);
tint = hsv2rgb([hue, 0.7 * ones(size(hue)), ones(size(hue))]);
out = 0.6 * img + 0.4 * reshape(tint, size(img));
end
