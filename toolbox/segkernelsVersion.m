function v = segkernelsVersion()
%SEGKERNELSVERSION Version of the toolbox and its modules.
%   V = SEGKERNELSVERSION() returns the version of the installed toolbox
%   and of the modules shipped with it, a char row such as '1.0.0'
%   (major.minor.patch).  An installed toolbox or package reads it from the
%   file VERSION beside this function; in a source checkout it is read from
%   the project() line of the top-level CMakeLists.txt, where it is set.
here = fileparts(mfilename('fullpath'));
file = fullfile(here, 'VERSION');
if exist(file, 'file')
  v = strtrim(fileread(file));
else
  cmakeLists = fullfile(fileparts(here), 'CMakeLists.txt');
  if ~exist(cmakeLists, 'file')
    error('segkernelsVersion:missing', 'segkernelsVersion: neither %s nor %s exists.', file, cmakeLists);
  end
  v = regexp(fileread(cmakeLists), 'project\s*\(\s*segkernels\s+VERSION\s+(\d+\.\d+\.\d+)', 'tokens', 'once');
  if isempty(v)
    error('segkernelsVersion:missing', 'segkernelsVersion: %s sets no project version.', cmakeLists);
  end
  v = v{1};
end
if isempty(regexp(v, '^\d+\.\d+\.\d+$', 'once'))
  error('segkernelsVersion:malformed', 'segkernelsVersion: ''%s'' is not a version major.minor.patch.', v);
end
end
