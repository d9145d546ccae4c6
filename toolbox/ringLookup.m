function lut = ringLookup(side)
%RINGLOOKUP Ring table of a square tile that may leave its region.
%   LUT = RINGLOOKUP(2) returns RingLookup12 (4096 int32 entries) and
%   LUT = RINGLOOKUP(4) returns RingLookup20 (1048576 entries), indexed by
%   the ring code of a 2 x 2 or 4 x 4 tile: bit k is set when the k-th cell
%   of the ring around the tile lies in the grid and carries the tile's
%   label.  The ring is walked from the cell below the top-left corner down
%   the left column, right along the bottom row, up the right column and
%   left along the top row, ending at the top-left corner, so the walk is a
%   closed cycle of 4(side + 1) cells in which consecutive cells are
%   4-adjacent (the corner cells included) and no other two cells are.
%
%   Definition.  LUT(code + 1) is 1 exactly when the region's cells in the
%   ring form a single run along the cycle and at least one ring cell lies
%   outside the region.  With the region 4-connected, one run means that
%   taking the tile away leaves the region's cells around it 4-connected
%   through the ring, so the move cannot split the region; a ring cell
%   outside the region means the tile's new label reaches it without
%   leaving a hole.  Two or more runs give 0: the tile is the only local
%   link between them.  A ring with no cell of the region gives 0 too: the
%   tile is then its whole region (any other cell of a 4-connected region
%   would reach the tile through the ring), and moving it would empty the
%   region.  A full ring gives 0; the kernel's touch test, which runs first,
%   never lets such a tile reach the table anyway.
%
%   The tables are built once per session and kept in memory.

persistent tables
if isempty(tables)
  tables = cell(1, 4);
end
if ~(isequal(side, 2) || isequal(side, 4))
  error('ringLookup:badSide', 'ringLookup: the tile side must be 2 or 4.');
end
if isempty(tables{side})
  tables{side} = buildTable(4 * (side + 1));
end
lut = tables{side};
end

function table = buildTable(nBits)
% A run of the region starts at bit k when bit k is set and bit k - 1, the
% cell before it on the cyclic walk, is not; one run means the start bits
% form a power of two.
code = (0:2^nBits - 1)';
previous = mod(code * 2, 2^nBits) + floor(code / 2^(nBits - 1));   % bit k holds bit k - 1
starts = bitand(code, bitxor(previous, 2^nBits - 1));
table = int32(starts > 0 & bitand(starts, starts - 1) == 0);
end
