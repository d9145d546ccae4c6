function segmentForCheck(demoImage, outFile, expectedVersion)
%SEGMENTFORCHECK Segment the demo image and a short sequence cut from it.
%   SEGMENTFORCHECK(DEMOIMAGE, OUTFILE, EXPECTEDVERSION) runs SEGMENTIMAGE on
%   DEMOIMAGE and SEGMENTSEQUENCE on three frames of a pan across it, with
%   whichever toolbox and modules are on the path, checks the version the
%   toolbox reports and that every public function and shipped module on the
%   path has help text, and saves the label maps to OUTFILE, so that two
%   installations can be compared label for label.
assert(strcmp(segkernelsVersion(), expectedVersion), ...
       sprintf('segkernelsVersion() is %s, expected %s', segkernelsVersion(), expectedVersion));
img = imread(demoImage);
[labels, features] = segmentImage(img, 300);
assert(isa(labels, 'int32') && isequal(size(labels), [size(img, 1) size(img, 2)]));
assert(max(labels(:)) >= 100 && size(features, 1) == double(max(labels(:))), ...
       sprintf('%d regions for K = 300', max(labels(:))));
frames = cell(1, 3);
for f = 1:3
  frames{f} = img(101:220, (1:160) + 3 * (3 - f), :);
end
sequence = segmentSequence(frames, 60);
assert(isequal(size(sequence), [120 160 3]) && all(sequence(:) >= 1));

% Help as the host prints it, for the functions and the modules, and the
% modules themselves (not their help files) are what a call runs.
functions = fileparts(which('segmentImage'));
moduleFolder = fileparts(which('tileGridSetup_mex'));
modules = listed(moduleFolder, '*.mex');
names = [listed(functions, '*.m'), modules];
for k = 1:numel(names)
  assert(~isempty(strtrim(get_help_text(names{k}))), sprintf('%s has no help text', names{k}));
end
assert(numel(modules) >= 6, sprintf('%d modules in %s', numel(modules), moduleFolder));
for k = 1:numel(modules)
  [~, ~, ext] = fileparts(which(modules{k}));
  assert(strcmp(ext, '.mex'), sprintf('%s runs %s, not the module', modules{k}, which(modules{k})));
end
save('-v7', outFile, 'labels', 'sequence');
end

function names = listed(folder, pattern)
files = dir(fullfile(folder, pattern));
names = regexprep({files.name}, '\.[^.]*$', '');
names = setdiff(names, {'Contents'});
end
