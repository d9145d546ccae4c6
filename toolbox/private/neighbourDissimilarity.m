function d = neighbourDissimilarity(colour)
%NEIGHBOURDISSIMILARITY Squared colour difference towards the 4 neighbours.
%   D = NEIGHBOURDISSIMILARITY(COLOUR) takes an H x W x 3 array of colours
%   (of pixels or cells) and returns the 4 x H x W array whose element
%   (k + 1, i, j) is the squared distance to the neighbour in direction k
%   (down, right, up, left), 0 where that neighbour lies outside the grid:
%   the layout in which the refinement kernels read it.
[H, W, ~] = size(colour);
down = sum((colour(1:H - 1, :, :) - colour(2:H, :, :)).^2, 3);
right = sum((colour(:, 1:W - 1, :) - colour(:, 2:W, :)).^2, 3);
d = zeros(4, H, W);
d(1, 1:H - 1, :) = reshape(down, [1, H - 1, W]);
d(2, :, 1:W - 1) = reshape(right, [1, H, W - 1]);
d(3, 2:H, :) = reshape(down, [1, H - 1, W]);
d(4, :, 2:W) = reshape(right, [1, H, W - 1]);
end
