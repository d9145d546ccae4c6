function test_toolbox_pictures()
% The pictures the demo writes: mean colours by hand, and the demo's files
% for an indexed PNG.

% Two regions of a 2 x 3 image, L-shaped so that a row/column mix-up fails.
img = zeros(2, 3, 3);
img(:, :, 1) = [0.1 0.2 0.9; 0.3 0.5 0.7];
img(:, :, 2) = [1 1 0; 1 0 0];
labels = [1 1 2; 1 2 2];
out = meanColourImage(img, labels);
red = [0.2 0.2 0.7; 0.2 0.7 0.7];                     % (0.1 + 0.2 + 0.3) / 3, (0.9 + 0.5 + 0.7) / 3
assert(max(max(abs(out(:, :, 1) - red))) < 1e-12, 'mean red');
assert(isequal(out(:, :, 2), double(labels == 1)) && ~any(reshape(out(:, :, 3), 1, [])), 'mean green, blue');
grey = meanColourImage(uint8([0 255; 255 255]), [1 1; 2 2]);
assert(isequal(size(grey), [2 2 3]) && all(abs(grey(1, 1, :) - 0.5) < 1e-12), 'grey in, colour out');

% The demo on an indexed PNG: every picture written, in the palette's
% colours rather than the indices' grey levels.
folder = tempname();
mkdir(folder);
cleanup = onCleanup(@() removeFolder(folder)); %#ok<NASGU>
addpath(fullfile(fileparts(fileparts(fileparts(mfilename('fullpath')))), 'demo'));
[r, c] = ndgrid(1:40, 1:60);
ind = uint8(mod(floor((c - 1) / 20) * 7 + floor((r - 1) / 20) * 3, 32));  % 2 x 3 blocks
palette = [mod((0:31)' * 5, 32), mod((0:31)' * 11, 32), mod((0:31)' * 3, 32)] / 31;
file = fullfile(folder, 'blocks.png');
imwrite(ind, palette, file);
evalc('runDemo({file}, folder, 6, false)');
for suffix = {'_boundaries.png', '_meancolour.png', '_labels.png', '_labels.mat'}
  assert(exist(fullfile(folder, ['blocks' suffix{1}]), 'file') == 2, ['missing blocks' suffix{1}]);
end
rendered = double(imread(fullfile(folder, 'blocks_meancolour.png'))) / 255;
truth = reshape(palette(double(ind(:)) + 1, :), [40 60 3]);
assert(mean(abs(rendered(:) - truth(:)) < 0.02) > 0.95, 'mean colours follow the palette');
end

function removeFolder(folder)
if exist(folder, 'dir')
  if exist('OCTAVE_VERSION', 'builtin')
    confirm_recursive_rmdir(false, 'local');
  end
  rmdir(folder, 's');
end
end
