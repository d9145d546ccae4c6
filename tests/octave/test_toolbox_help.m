function test_toolbox_help()
% Help as the host prints it: every public toolbox function and every
% shipped module has an H1 line naming it and a help block, Contents.m lists
% each of them on one line, and a module's help file beside it does not hide
% the compiled module.
toolbox = fileparts(which('segmentImage'));
moduleFolder = fileparts(which('tileGridSetup_mex'));
functions = names(toolbox, '*.m');
functions = functions(~strcmp(functions, 'Contents'));
modules = names(moduleFolder, '*.mex');
assert(numel(functions) >= 10 && numel(modules) >= 6);

contents = strsplit(fileread(fullfile(toolbox, 'Contents.m')), "\n");
for name = [functions, modules]
  name = name{1};
  text = get_help_text(name);
  lines = strsplit(strtrim(text), "\n");
  assert(~isempty(regexp(lines{1}, ['^' upper(name) ' \S'], 'once')), ...
         sprintf('%s: the first help line is not its H1 line: "%s"', name, lines{1}));
  assert(numel(lines) >= 2, sprintf('%s has an H1 line but no help block', name));
  listed = regexp(contents, ['^%\s+' name '\s+- \S'], 'once');
  assert(sum(~cellfun(@isempty, listed)) == 1, sprintf('Contents.m does not list %s on one line', name));
end

for name = modules
  name = name{1};
  assert(exist(fullfile(moduleFolder, [name '.m']), 'file') == 2, sprintf('%s has no help file beside it', name));
  [~, ~, ext] = fileparts(which(name));
  assert(strcmp(ext, '.mex'), sprintf('%s resolves to %s, not the module', name, which(name)));
end
% A call reaches the module, not its help file: the module names the
% missing input.
try
  tileGridSetup_mex();
  error('test_toolbox_help:noError', 'tileGridSetup_mex() returned');
catch err
  assert(strcmp(err.identifier, 'tileGridSetup_mex:badInput'), err.identifier);
end

% The version: the toolbox reports the project's version.
assert(~isempty(regexp(segkernelsVersion(), '^\d+\.\d+\.\d+$', 'once')));
end

function list = names(folder, pattern)
files = dir(fullfile(folder, pattern));
list = regexprep({files.name}, '\.[^.]*$', '');
end
