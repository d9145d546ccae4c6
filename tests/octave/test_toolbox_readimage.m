function test_toolbox_readimage()
% readImage gives colours for every layout a user's file may have.
folder = tempname();
mkdir(folder);
cleanup = onCleanup(@() removeFolder(folder)); %#ok<NASGU>

% Indexed PNG: the colours come through the palette, not the indices. The
% palette is shuffled so that index order and brightness disagree, as in a
% quantised photograph; 32 colours keep the file an 8-bit palette.
palette = [linspace(0, 1, 32)', linspace(1, 0, 32)', mod((0:31)' * 7, 32) / 31];
palette = palette([17:32 1:16], :);
ind = uint8(mod((0:4)' * 3 + (0:6) * 5, 32));              % 5 x 7, not square
file = fullfile(folder, 'indexed.png');
imwrite(ind, palette, file);
img = readImage(file);
expected = reshape(palette(double(ind(:)) + 1, :), [5 7 3]);
assert(isequal(size(img), [5 7 3]) && isa(img, 'double'), 'indexed: H x W x 3 double');
assert(max(abs(img(:) - expected(:))) <= 1 / 255, 'indexed: colours through the palette');

% 16-bit colour and 8-bit grey are returned as stored.
rgb16 = uint16(reshape(0:6553:(6553 * 59), [4 5 3]));
imwrite(rgb16, fullfile(folder, 'rgb16.png'));
assert(isequal(readImage(fullfile(folder, 'rgb16.png')), rgb16), '16-bit colour');
grey = uint8(reshape(0:13:(13 * 19), [4 5]));
imwrite(grey, fullfile(folder, 'grey.png'));
assert(isequal(readImage(fullfile(folder, 'grey.png')), grey), 'grey');

% Alpha is dropped, colours kept; the note comes once per session.
alpha = uint8(repmat([0 255], 4, 3));
rgb8 = uint8(reshape(mod(0:17:(17 * 71), 256), [4 6 3]));
imwrite(rgb8, fullfile(folder, 'rgba.png'), 'Alpha', alpha);
imwrite(grey(:, 1:4), fullfile(folder, 'greyalpha.png'), 'Alpha', alpha(:, 1:4));
clear readImage                                          % forget an earlier note
first = evalc('a = readImage(fullfile(folder, ''rgba.png''));');
second = evalc('b = readImage(fullfile(folder, ''greyalpha.png''));');
assert(isequal(a, rgb8) && isequal(b, grey(:, 1:4)), 'alpha dropped, colours kept');
assert(~isempty(strfind(first, 'alpha')) && isempty(second), 'alpha note once');

% JPEG: a flat colour survives the lossy coding closely.
flat = repmat(reshape(uint8([200 60 30]), 1, 1, 3), 16, 24);
imwrite(flat, fullfile(folder, 'flat.jpg'), 'Quality', 95);
j = readImage(fullfile(folder, 'flat.jpg'));
assert(isequal(size(j), [16 24 3]) && max(abs(double(j(:)) - double(flat(:)))) <= 3, 'JPEG');

% Files that are not images: the error names the file.
bad = fullfile(folder, 'not-an-image.png');
fid = fopen(bad, 'w'); fwrite(fid, 'plain text'); fclose(fid);
for name = {bad, fullfile(folder, 'missing.png')}
  try
    readImage(name{1});
    error('test:noError', 'no error for %s', name{1});
  catch err
    assert(strcmp(err.identifier, 'readImage:unreadable'), err.identifier);
    assert(~isempty(strfind(err.message, name{1})), err.message);
  end
end
end

function removeFolder(folder)
if exist(folder, 'dir')
  if exist('OCTAVE_VERSION', 'builtin')
    confirm_recursive_rmdir(false, 'local');
  end
  rmdir(folder, 's');
end
end
