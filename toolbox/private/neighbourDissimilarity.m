function d = neighbourDissimilarity(colour)
%NEIGHBOURDISSIMILARITY Squared colour difference towards the 4 neighbours.
%   D = NEIGHBOURDISSIMILARITY(COLOUR) takes an H x W x 3 array of colours
%   (of pixels or cells) and returns the 4 x H x W array whose element
%   (k + 1, i, j) is the squared distance to the neighbour in direction k
%   (down, right, up, left), 0 where that neighbour lies outside the grid:
%   the layout in which the refinement kernels read it.  Squares are
%   products and the channels are summed in order, as the native engine
%   (segmentImage_mex) sums them.
[H, W, ~] = size(colour);
dDown = colour(1:H - 1, :, :) - colour(2:H, :, :);
dRight = colour(:, 1:W - 1, :) - colour(:, 2:W, :);
down = sum(dDown .* dDown, 3);
right = sum(dRight .* dRight, 3);
d = zeros(4, H, W);
d(1, 1:H - 1, :) = reshape(down, [1, H - 1, W]);
d(2, :, 1:W - 1) = reshape(right, [1, H, W - 1]);
d(3, 2:H, :) = reshape(down, [1, H - 1, W]);
d(4, :, 2:W) = reshape(right, [1, H, W - 1]);
end
