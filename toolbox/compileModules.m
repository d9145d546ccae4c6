function built = compileModules(outDir, names)
%COMPILEMODULES Build the kernel modules with the host's own compiler.
%   COMPILEMODULES() compiles every module into the folder 'modules' next
%   to the toolbox, with 'mex' in MATLAB and 'mkoctfile --mex' in Octave,
%   and adds that folder to the path.  COMPILEMODULES(OUTDIR) builds into
%   OUTDIR; COMPILEMODULES(OUTDIR, NAMES) builds only the modules named in
%   the cell array NAMES.  BUILT lists the files made.
%
%   Every module is compiled as C++17 with -ffp-contract=off and without
%   fast-math: results are bit-exact only when no multiply-add is fused and
%   no sum reassociated.  A module is its entry source, the other sources of
%   its folder, the shared core and the host bridge (the native pipeline
%   also takes the kernels' folders).  The modules are those of the
%   project's list, modules.txt; each module's help file goes with it.
root = fileparts(fileparts(mfilename('fullpath')));
if nargin < 1 || isempty(outDir)
  outDir = fullfile(root, 'modules');
end
modules = listedModules(fullfile(root, 'modules.txt'), ispc);
if nargin >= 2
  keep = ismember(modules(:, 1), names);
  if ~all(ismember(names, modules(:, 1)))
    error('compileModules:unknownModule', 'compileModules: unknown module in the list.');
  end
  modules = modules(keep, :);
end
if ~exist(outDir, 'dir')
  mkdir(outDir);
end
isOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
shared = [listSources(fullfile(root, 'core')), {fullfile(root, 'host', 'MexEntry.cpp')}];
built = {};
for m = 1:size(modules, 1)
  [name, entry, defines] = modules{m, :};
  area = fileparts(fullfile(root, entry));
  sources = [{fullfile(root, entry)}, listSources(area), shared];
  if strcmp(area, fullfile(root, 'pipeline'))
    % The native pipeline runs the kernels' own code in process.
    for folder = {'tiles', 'boundary', 'refine', 'advance'}
      sources = [sources, listSources(fullfile(root, folder{1}))]; %#ok<AGROW>
    end
  end
  flags = [{['-I' root], ['-DSEG_MODULE_NAME=' name]}, strcat('-D', defines)];
  fprintf('compileModules: %s\n', name);
  if isOctave
    target = fullfile(outDir, [name '.mex']);
    compileOctave(target, [flags, {'-DMEX_HOST_OCTAVE'}], sources);
  else
    target = fullfile(outDir, [name '.' mexext]);
    compileMatlab(outDir, name, flags, sources);
  end
  built{end + 1} = target; %#ok<AGROW>
  % `help NAME' reads the help file beside the module, so it goes along.
  helpFile = fullfile(root, 'modules', [name '.m']);
  if exist(helpFile, 'file') && ~strcmp(fullfile(outDir, [name '.m']), helpFile)
    copyfile(helpFile, outDir);
  end
end
addpath(outDir);
end

function modules = listedModules(listFile, forWindows)
% Name, entry source and preprocessor definitions of the modules for this
% host, from the project's one list of modules: every shipped module and
% every Windows module on Linux and macOS (the region refinement kernel's
% Windows build among them), the Windows modules alone on Windows, where
% the others take the Windows treatment of values that are not numbers
% from the compiler's platform.
text = fileread(listFile);
lines = strsplit(text, {sprintf('\n'), sprintf('\r')});
modules = cell(0, 3);
for k = 1:numel(lines)
  line = strtrim(lines{k});
  if isempty(line) || line(1) == '#'
    continue;
  end
  fields = regexp(line, '\s+', 'split');
  % name, kind, windows, twin, source, libraries, definitions
  [name, kind, windows, source, defines] = deal(fields{[1 2 3 5 7]});
  if forWindows
    wanted = strcmp(windows, 'ships');
  else
    wanted = strcmp(kind, 'shipped') || strcmp(windows, 'ships');
  end
  if ~wanted
    continue;
  end
  if strcmp(defines, '-')
    defines = {};
  else
    defines = strsplit(defines, ',');
  end
  modules(end + 1, :) = {name, source, defines}; %#ok<AGROW>
end
end

function files = listSources(folder)
% The folder's C++ sources other than module entries.
listing = dir(fullfile(folder, '*.cpp'));
files = {};
for k = 1:numel(listing)
  if isempty(regexp(listing(k).name, '_mex\.cpp$', 'once'))
    files{end + 1} = fullfile(folder, listing(k).name); %#ok<AGROW>
  end
end
end

function compileOctave(target, flags, sources)
saved = getenv('CXXFLAGS');
base = saved;
if isempty(base)
  base = mkoctfile('-p', 'CXXFLAGS');
  base = strtrim(base);
end
setenv('CXXFLAGS', [base ' -O2 -std=c++17 -ffp-contract=off -fno-fast-math']);
try
  [output, status] = mkoctfile('--mex', '-o', target, flags{:}, sources{:});
catch err
  setenv('CXXFLAGS', saved);
  rethrow(err);
end
setenv('CXXFLAGS', saved);
if status ~= 0
  error('compileModules:failed', 'compileModules: building %s failed:\n%s', target, output);
end
end

function compileMatlab(outDir, name, flags, sources)
if ispc
  % The Windows host takes 32-bit sizes through its compatibility calls.
  % COMPFLAGS reaches the Microsoft compiler, CXXFLAGS MinGW-w64.
  % A static runtime keeps MinGW-w64's DLLs off the user's path.
  options = {'-compatibleArrayDims', '-DMEX_COMPAT_32', 'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:strict', ...
             'CXXFLAGS=$CXXFLAGS -std=c++17 -ffp-contract=off -fno-fast-math', 'LDFLAGS=$LDFLAGS -static'};
else
  options = {'-largeArrayDims', 'CXXFLAGS=$CXXFLAGS -std=c++17 -ffp-contract=off -fno-fast-math'};
end
mex(options{:}, flags{:}, '-outdir', outDir, '-output', name, sources{:});
end
