function test_segmentImage_engines()
% The native engine (segmentImage_mex) and the host-code chain of the
% kernel modules give identical labels and features, over images and
% option sets that take every branch: each evidence kind, one level and
% several, tile moves on and off, no pixel pass and two, merging off.
[colourful, ~] = syntheticImage(3, 96, 136, 12);
[slim, ~] = syntheticImage(5, 41, 150, 6);
grey = mean(syntheticImage(7, 64, 80, 8), 3);
stripes = uint8(repmat(mod(floor((1:70) / 9), 2) * 200 + 20, 50, 1));   % grey uint8, hard edges
colourful8 = uint8(round(colourful * 255));    % 8-bit colours, as read from most files
slim16 = uint16(round(slim * 65535));
% Doubles outside [0, 1], which each engine brings into it by the same rule:
% a 0..255 scale (with values beyond it, clamped), and values a little below
% 0 (clamped, not rescaled), with a -0 among them.
scaled = colourful * 255;
scaled(1:5, 1:7, 2) = -3;
scaled(10, 10:20, 1) = 300;
dark = slim - 0.05;
dark(3, 4, 1) = -0;
cases = {
  % image      K     options
  colourful,   60,   struct()
  colourful,   150,  struct('evidence', 'colour', 'pixelPasses', 2)
  colourful,   25,   struct('evidence', 'none', 'tileMoves', false)
  colourful,   60,   struct('levels', 1)
  colourful,   60,   struct('levels', 3, 'pixelPasses', 0, 'minSize', 0)
  colourful,   40,   struct('compactness', 30, 'edgeScale', 8, 'minSize', 40)
  slim,        30,   struct()
  slim,        30,   struct('pixelPasses', 40)       % the native engine stops once a pass changes nothing
  grey,        50,   struct('evidence', 'colour')
  stripes,     20,   struct('tileMoves', true, 'threads', 2)
  colourful8,  60,   struct('threads', 3)
  slim16,      30,   struct('evidence', 'colour')
  scaled,      60,   struct()
  dark,        30,   struct()
};
for c = 1:size(cases, 1)
  [img, K, options] = cases{c, :};
  host = options; host.engine = 'host';
  [hostLabels, hostFeatures, hostInfo] = segmentImage(img, K, host);
  [labels, features, info] = segmentImage(img, K, options);
  what = sprintf('case %d (%d x %d, K = %g)', c, size(img, 1), size(img, 2), K);
  assert(isa(labels, 'int32') && isequal(size(labels), [size(img, 1), size(img, 2)]), [what ': label map']);
  assert(isequal(labels, hostLabels), [what ': labels differ between the engines']);
  assert(isequal(features, hostFeatures), [what ': features differ between the engines']);
  assert(isequal(info.grid, hostInfo.grid) && isequal(info.levels, hostInfo.levels), [what ': grid']);
  assert(isempty(hostInfo.stages) && all(cell2mat(struct2cell(info.stages)) >= 0), [what ': stage times']);
end

% One full-size image at the default options.
img = syntheticImage(11);
[hostLabels, hostFeatures] = segmentImage(img, 400, struct('engine', 'host'));
[labels, features] = segmentImage(img, 400);
assert(isequal(labels, hostLabels) && isequal(features, hostFeatures), 'full-size image: the engines differ');

% Threads do not change the result.
[one, oneFeatures] = segmentImage(img, 400, struct('threads', 1));
[four, fourFeatures] = segmentImage(img, 400, struct('threads', 4));
assert(isequal(one, four) && isequal(oneFeatures, fourFeatures), 'threads change the result');

% Options the engines cannot take.
for bad = {struct('engine', 'gpu'), struct('pixelPasses', 1.5), struct('pixelPasses', 101), struct('threads', -1), ...
           struct('tileMoves', 2), struct('edgeScale', 0), struct('minSize', NaN)}
  expectError(@() segmentImage(colourful, 60, bad{1}), 'segmentImage:badOptions');
end

% The module's own checks, each naming the input.
rgb = syntheticImage(2, 20, 30, 4);
good = {rgb, 20, 30, 16, 12, 1, 16, 5, 1, NaN, 1, 1};
faults = {
  1,  zeros(10, 10)     'input 1 (image)'
  1,  int32(rgb)        'input 1 (image)'
  2,  1                 'input 2 (H)'
  3,  30.5              'input 3 (W)'
  4,  0.5               'input 4 (K)'
  4,  Inf               'input 4 (K)'
  5,  0                 'input 5 (compactness)'
  6,  3                 'input 6 (evidence)'
  8,  6                 'input 8 (levels)'
  9,  0.5               'input 9 (tileMoves)'
  11, -1                'input 11 (pixelPasses)'
  11, 101               'input 11 (pixelPasses)'
  12, 2.5               'input 12 (threads)'
};
for f = 1:size(faults, 1)
  [position, value, named] = faults{f, :};
  args = good;
  args{position} = value;
  message = expectError(@() segmentImage_mex(args{:}), 'segmentImage_mex:badInput');
  assert(~isempty(strfind(message, named)), sprintf('message "%s" does not name %s', message, named));
end
expectError(@() segmentImage_mex(good{1:10}), 'segmentImage_mex:badInput');   % too few inputs
% Without the threads input the module uses one thread.
[a, b] = segmentImage_mex(good{1:11});
[c, d] = segmentImage_mex(good{:});
assert(isequal(a, c) && isequal(b, d), 'the threads input changes the result');
end

function message = expectError(call, identifier)
try
  call();
catch err
  assert(strcmp(err.identifier, identifier), sprintf('expected %s, got %s (%s)', identifier, err.identifier, ...
                                                     err.message));
  message = err.message;
  return;
end
error('test:noError', 'expected the error %s', identifier);
end
