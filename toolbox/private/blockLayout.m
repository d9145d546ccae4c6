function [cellLevels, anchors, bounds] = blockLayout(labels, level, useTiles)
%BLOCKLAYOUT Which cells of a level move alone and which as coarse tiles.
%   [CELLLEVELS, ANCHORS, BOUNDS] = BLOCKLAYOUT(LABELS, LEVEL, USETILES)
%   looks at the label map of the level's cell grid (its sides are
%   multiples of 2^(LEVEL - 1), since every level doubles the one above).
%   A cell is calm when all its in-grid 8-neighbours share its label.  A
%   2 x 2 block of cells that forms one tile of level LEVEL - 1 and whose
%   cells are all calm lies well inside its region, ring included: it is
%   moved as a whole (level LEVEL - 1), anchored at its top-left cell.  A
%   4 x 4 block that forms one tile of level LEVEL - 2 and is all calm is
%   moved as a whole in the same way.  Every other cell, in particular
%   every cell near a boundary, is refined on its own (level LEVEL).
%   BOUNDS (int32, H x W x 4) gives each cell the first row, last row,
%   first column and last column, in cells, of the block it belongs to
%   (the cell itself when it moves alone).
[H, W] = size(labels);
calm = true(H, W);
padded = zeros(H + 2, W + 2, 'int32');
padded(:) = -1;
padded(2:H + 1, 2:W + 1) = labels;
for dr = -1:1
  for dc = -1:1
    if dr == 0 && dc == 0
      continue;
    end
    other = padded((2:H + 1) + dr, (2:W + 1) + dc);
    calm = calm & (other == labels | other == -1);
  end
end
[rows, cols] = ndgrid(1:H, 1:W);
cellLevels = repmat(int32(level), H, W);
anchors = zeros(H, W, 'int32');
first = rows; last = rows; firstC = cols; lastC = cols;
if useTiles && level < 5
  for side = [2 4]
    coarse = level - log2(side);
    if coarse < 1
      continue;
    end
    blockCalm = all(all(reshape(calm, side, H / side, side, W / side), 1), 3);
    blockCalm = reshape(blockCalm, H / side, W / side);
    inBlock = logical(kron(double(blockCalm), ones(side)));
    cellLevels(inBlock) = coarse;
    anchors(inBlock) = 0;
    anchors(1:side:H, 1:side:W) = anchors(1:side:H, 1:side:W) | int32(blockCalm);
    br = side * floor((rows - 1) / side);
    bc = side * floor((cols - 1) / side);
    first(inBlock) = br(inBlock) + 1; last(inBlock) = br(inBlock) + side;
    firstC(inBlock) = bc(inBlock) + 1; lastC(inBlock) = bc(inBlock) + side;
  end
end
bounds = int32(cat(3, first, last, firstC, lastC));
end
