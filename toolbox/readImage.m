function img = readImage(file)
%READIMAGE Read an image file as colour or grey values for SEGMENTIMAGE.
%   IMG = READIMAGE(FILE) reads a PNG, JPEG or any other format the host's
%   IMREAD knows and returns its colours, whatever the file's layout:
%     truecolour  H x W x 3, uint8 or uint16 as stored (8 or 16 bit)
%     grey        H x W, uint8 or uint16 as stored (1-bit images as double)
%     indexed     H x W x 3 double in [0, 1], every index through the
%                 file's colour map, never the raw indices
%   An alpha channel (grey + alpha, RGBA) is dropped: the colours are kept
%   as stored, and a note says so once per session. Of a file with several
%   images the first is read. A file that cannot be read stops with the
%   error readImage:unreadable naming the file.
%
%   Warnings of the image library about metadata it ignores anyway (an
%   incorrect sRGB colour profile) are not shown; any other warning is
%   shown once, naming the file, without a stack trace.
persistent alphaNoted
if ~ischar(file) && ~(isstring(file) && isscalar(file))
  error('readImage:badFile', 'readImage: FILE must be a file name.');
end
file = char(file);
if ~exist(file, 'file')
  error('readImage:unreadable', 'readImage: cannot read "%s": no such file.', file);
end
try
  [info, notes] = quietly(@() imfinfo(file));
  info = info(1);
  if strcmpi(info.ColorType, 'indexed')
    % The index image only: asking for alpha too fails for some palettes.
    [pixels, notes2] = quietly(@() readIndexed(file));
    alpha = [];
  else
    [pixels, notes2] = quietly(@() readWithAlpha(file));
    alpha = pixels{3};
  end
catch err
  error('readImage:unreadable', 'readImage: cannot read "%s" as an image: %s', file, err.message);
end
showNotes(file, [notes, notes2]);

img = pixels{1};
map = pixels{2};
if ~isempty(map)
  img = indexedToColour(img, map);
elseif islogical(img)
  img = double(img);
end
if ~isempty(alpha) && isempty(alphaNoted)
  alphaNoted = true;
  fprintf('readImage: %s has an alpha channel; it is ignored (colours are used as stored).\n', file);
end
end

function out = readIndexed(file)
[ind, map] = imread(file);
out = {ind, map, []};
end

function out = readWithAlpha(file)
[img, map, alpha] = imread(file);
out = {img, map, alpha};
end

function img = indexedToColour(ind, map)
% Integer indices are 0-based (index 0 is the first map row), double ones
% 1-based; an index past the map takes its last colour.
if isinteger(ind) || islogical(ind)
  idx = double(ind) + 1;
else
  idx = double(ind);
end
idx = min(max(round(idx), 1), size(map, 1));
map = double(map);
img = reshape(map(idx(:), 1:3), [size(idx, 1), size(idx, 2), 3]);
end

function [value, notes] = quietly(read)
% Runs READ with the reader's printed warnings captured rather than shown.
state = warning('off', 'backtrace');
value = [];
try
  text = evalc('value = read();');
catch err
  warning(state);
  rethrow(err);
end
warning(state);
notes = regexp(text, '[^\n]+', 'match');
end

function showNotes(file, notes)
harmless = {'sRGB profile', 'iCCP:'};
shown = {};
for k = 1:numel(notes)
  note = regexprep(notes{k}, '^warning:\s*', '');
  if isempty(strtrim(note)) || any(cellfun(@(h) ~isempty(strfind(note, h)), harmless)) || ...
     any(strcmp(note, shown))
    continue;
  end
  shown{end + 1} = note; %#ok<AGROW>
  state = warning('off', 'backtrace');
  warning('readImage:reader', 'readImage: %s: %s', file, note);
  warning(state);
end
end
