function test_toolbox_sequence()
% segmentSequence on a scene that slides right by 2 pixels per frame: a
% region keeps its label as it moves, and every frame is a valid map.
H = 100; W = 160; shift = 2; T = 4;
[scene, ~] = syntheticImage(5, H, W + shift * T, 12);
frames = zeros(H, W, 3, T);
for f = 1:T
  frames(:, :, :, f) = scene(:, (1:W) + shift * (T - f), :);
end
[labels, features] = segmentSequence(frames, 80);
assert(isa(labels, 'int32') && isequal(size(labels), [H W T]));
K = double(max(labels(:)));
assert(isequal(size(features), [K 5 T]));
for f = 1:T
  frame = labels(:, :, f);
  assert(all(frame(:) >= 1));
  assert(regionCount(frame) == numel(unique(frame(:))), sprintf('frame %d: a region is split', f));
  % A scene pixel at column c in frame f is at column c + shift in f + 1.
  if f < T
    before = labels(:, 1:W - shift, f);
    after = labels(:, 1 + shift:W, f + 1);
    agree = mean(before(:) == after(:));
    assert(agree >= 0.9, sprintf('frames %d-%d: %.3f of the pixels keep their region', f, f + 1, agree));
  end
  present = unique(frame(:));
  assert(all(~isnan(features(present, 1, f))));
end
% Content entering at the left joins the regions next to it; a region that
% grows past twice the mean size and 1.5 times its first size is cut, the
% moved-away half under a new label, so region sizes stay bounded over a
% long pan.
long = zeros(H, W, 3, 10);
[wide, ~] = syntheticImage(6, H, W + 40, 12);
for f = 1:10
  long(:, :, :, f) = wide(:, (1:W) + 4 * (10 - f), :);
end
[panned, panFeatures] = segmentSequence(long, 80);
firstCount = double(max(reshape(panned(:, :, 1), [], 1)));
assert(max(panned(:)) > firstCount, 'no region was cut');
assert(size(panFeatures, 1) == double(max(panned(:))));
last = double(reshape(panned(:, :, end), [], 1));
first = double(reshape(panned(:, :, 1), [], 1));
assert(max(accumarray(last, 1)) <= max(2 * H * W / 80, 1.5 * max(accumarray(first, 1))));
assert(regionCount(panned(:, :, end)) == numel(unique(last)));

% A still sequence keeps most pixels where they were: only boundary pixels
% move, since later frames are refined on lightly smoothed colours.
still = segmentSequence({frames(:, :, :, 1), frames(:, :, :, 1), frames(:, :, :, 1)}, 80);
assert(mean(reshape(still(:, :, 1) == still(:, :, 2), [], 1)) >= 0.9);
assert(mean(reshape(still(:, :, 2) == still(:, :, 3), [], 1)) >= 0.95);

% verbose reports every frame and changes nothing else.
text = evalc('told = segmentSequence({frames(:, :, :, 1), frames(:, :, :, 1), frames(:, :, :, 1)}, 80, struct(''verbose'', true));');
assert(isequal(told, still), 'verbose changes the result');
assert(~isempty(strfind(text, 'frame 1 of 3 done')) && ~isempty(strfind(text, 'frame 3 of 3 done')), text);
end
