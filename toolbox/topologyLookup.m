function lut = topologyLookup()
%TOPOLOGYLOOKUP Simple-point table of the 8-neighbourhood code.
%   LUT = TOPOLOGYLOOKUP() returns the int32 column of 256 entries that the
%   refinement kernels index by the neighbourhood code of a cell or pixel:
%   bit values up-left 1, up 2, up-right 4, left 8, right 16, down-left 32,
%   down 64, down-right 128, a bit being set when that neighbour lies in the
%   grid and carries the centre's label.  LUT(code + 1) is 1 when the centre
%   may leave its region, 0 otherwise.
%
%   Definition.  X is the set of neighbours carrying the centre's label,
%   taken with 4-connectivity; its complement in the 3 x 3 window (cells
%   outside the grid included) is taken with 8-connectivity.  The centre p
%   is a simple point, and the entry is 1, exactly when
%     * the cells of X that are 4-neighbours of p all lie in one
%       4-connected component of X within the window, and there is at
%       least one such cell (removing p neither splits nor deletes its
%       region), and
%     * the complement of X around p is one non-empty 8-connected set
%       (removing p opens no hole and fills none).
%   This is the standard (4, 8) simple-point test.  It is computed here by
%   the connectivity number of the ring
%       C = sum over the 4-neighbours n_k (k = E, N, W, S in turn) of
%           x(n_k) - x(n_k) * x(d_k) * x(n_k+1),
%   where d_k is the diagonal between n_k and the next 4-neighbour n_k+1;
%   p is simple exactly when C = 1.  A cell whose region is that cell alone
%   (code 0) is not simple: moving it would empty its region.
%
%   The table is built once per session and kept in memory.

persistent table
if isempty(table)
  table = buildTable();
end
lut = table;
end

function table = buildTable()
code = (0:255)';
bit = @(w) double(bitand(code, w) > 0);
% Ring order E, NE, N, NW, W, SW, S, SE with the code's bit values.
east = bit(16); northEast = bit(4); north = bit(2); northWest = bit(1);
west = bit(8); southWest = bit(32); south = bit(64); southEast = bit(128);
c = (east - east .* northEast .* north) ...
  + (north - north .* northWest .* west) ...
  + (west - west .* southWest .* south) ...
  + (south - south .* southEast .* east);
table = int32(c == 1);
end
