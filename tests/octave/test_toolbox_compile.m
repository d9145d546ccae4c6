function test_toolbox_compile()
% compileModules builds a module with the host's own compiler, and that
% module computes exactly what the project's build of it computes.
outDir = tempname();
cleanup = onCleanup(@() removeFolder(outDir));
built = compileModules(outDir, {'tileGridSetup_mex'});
assert(numel(built) == 1 && exist(built{1}, 'file') > 0);
% The module's help file goes with it, so `help' finds it in any folder.
assert(exist(fullfile(outDir, 'tileGridSetup_mex.m'), 'file') > 0);
img = reshape(mod((1:37 * 23 * 3) * 0.61803, 1), 37, 23, 3);
call = @() runSetup(img);
assert(strncmp(which('tileGridSetup_mex'), outDir, numel(outDir)));
ours = call();
rmpath(outDir);
clear('tileGridSetup_mex');
assert(~strncmp(which('tileGridSetup_mex'), outDir, numel(outDir)));
theirs = call();
assert(isequal(ours, theirs));
expectError(@() compileModules(outDir, {'noSuchModule'}), 'compileModules:unknownModule');
end

function out = runSetup(img)
out = cell(1, 7);
[out{:}] = tileGridSetup_mex(4, 3, img, 37 / 4, 23 / 3, 37, 23);
end

function removeFolder(folder)
if any(strcmp(strsplit(path(), pathsep()), folder))
  rmpath(folder);
end
if exist(folder, 'dir')
  if exist('OCTAVE_VERSION', 'builtin')
    confirm_recursive_rmdir(false, 'local');
  end
  rmdir(folder, 's');
end
end
