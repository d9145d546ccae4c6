function test_toolbox_help()
% Help as the host prints it: every public toolbox function and every
% shipped module has an H1 line naming it and a help block, Contents.m lists
% each of them on one line, and a module's help file beside it does not hide
% the compiled module.
toolbox = fileparts(which('segmentImage'));
moduleFolder = fileparts(which('tileGridSetup_mex'));
functions = names(toolbox, '*.m');
functions = functions(~strcmp(functions, 'Contents'));
if exist('OCTAVE_VERSION', 'builtin')
  moduleExt = '.mex';
else
  moduleExt = ['.' mexext];
end
modules = names(moduleFolder, ['*' moduleExt]);
assert(numel(functions) >= 10 && numel(modules) >= 6);

eol = char(10);
contents = strsplit(fileread(fullfile(toolbox, 'Contents.m')), eol);
for name = [functions, modules]
  name = name{1};
  lines = strsplit(strtrim(helpText(name)), eol);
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
  assert(strcmp(ext, moduleExt), sprintf('%s resolves to %s, not the module', name, which(name)));
end
% A call reaches the module, not its help file: the module names the
% missing input.
expectError(@() tileGridSetup_mex(), 'tileGridSetup_mex:badInput');

% The version: the toolbox reports the project's version.
assert(~isempty(regexp(segkernelsVersion(), '^\d+\.\d+\.\d+$', 'once')));
end

function text = helpText(name)
% The help block as the host reads it, without Octave's header and footer.
if exist('OCTAVE_VERSION', 'builtin')
  text = get_help_text(name);
else
  text = help(name);
end
end

function list = names(folder, pattern)
files = dir(fullfile(folder, pattern));
list = regexprep({files.name}, '\.[^.]*$', '');
end
