function varargout = refineSegmentMapAlt_mex(varargin)
%REFINESEGMENTMAPALT_MEX Refine a region labelling of one tile level (Windows build).
%   [LABELS, FEATURES, SIZES] = REFINESEGMENTMAPALT_MEX(CELLBOUNDS, PIXELTILEMAPS, MAPROWS, MAPCOLS, ...
%       TILEROWS, TILECOLS, LABELS, CELLLEVELS, TILEFEATURES, ANCHORS, ...
%       DISSIMILARITY, EVIDENCE, SIZES, TILEMASSES, FEATURES, LEVEL, ...
%       LEVELFEATURES, N, TOPOLOGY, RING12, RING20, LEVELMASSES, MAPH, MAPW)
%   runs up to 10 sweeps over the H x W cells of one tile level (a cell is
%   one tile of that level), moving boundary cells, and whole 2 x 2 or
%   4 x 4 coarser tiles, to the neighbouring region of lowest move cost,
%   while the topology and ring tables keep every region in one piece.
%
%   Inputs (H x W is the cell grid of LEVEL; N regions):
%     1  CELLBOUNDS     int32 H x W x 4: per cell the first row, last row,
%                       first column and last column of its coarser tile
%     2  PIXELTILEMAPS  cell of 5 int32 arrays: the PIXELTILEMAP of each level
%     3  MAPROWS        int32 H x W: per cell, the row of its look-up
%                       position in the PIXELTILEMAP grid
%     4  MAPCOLS        int32 H x W: the column of that position
%     5  TILEROWS       double, 5 values: tile rows of every level
%     6  TILECOLS       double, 5 values: tile columns of every level
%     7  LABELS         int32 H x W: the labelling to refine, labels 1..N
%     8  CELLLEVELS     int32 H x W: the level at which each cell moves alone
%     9  TILEFEATURES   double H x W x 5: the tile features of LEVEL
%    10  ANCHORS        int32 H x W: 1 at the cell that moves its coarser
%                       tile as a whole
%    11  DISSIMILARITY  double 4 x H x W: per cell and direction (down,
%                       right, up, left) the dissimilarity to the neighbour
%    12  EVIDENCE       double H x W x 4: boundary evidence per direction
%                       (output 1 of TILESEAMSTRENGTH_MEX)
%    13  SIZES          double, N values: region masses
%    14  TILEMASSES     double H x W: the mass each cell carries
%    15  FEATURES       double N x 5: region mean colours, row and column
%    16  LEVEL          the level, 1 to 5
%    17  LEVELFEATURES  cell of 5 double arrays: the tile features of each level
%    18  N              the number of regions
%    19  TOPOLOGY       int32, 256 values: TOPOLOGYLOOKUP()
%    20  RING12         int32, 4096 values: RINGLOOKUP(2)
%    21  RING20         int32, 1048576 values: RINGLOOKUP(4)
%    22  LEVELMASSES    cell of 5 double arrays: the tile masses of each level
%    23  MAPH, 24 MAPW  rows and columns of the PIXELTILEMAP grid
%   Outputs:
%     LABELS    int32 H x W: the refined labelling
%     FEATURES  double N x 5: region features after the moves
%     SIZES     double 1 x N: region masses after the moves
%   The Windows build of REFINESEGMENTMAP_MEX: a value that is not a number
%   replaces a running minimum or maximum until the next number does.
%   Input that the module cannot handle stops with the error
%   refineSegmentMapAlt_mex:badInput, naming the input.
%
%   See also TOPOLOGYLOOKUP, RINGLOOKUP, SEGMENTIMAGE.
error('refineSegmentMapAlt_mex:notCompiled', ['refineSegmentMapAlt_mex: the compiled module is not on the path. Install a release ' ...
      'archive or the Octave package, or build it (cmake, or compileModules in a source checkout).']);
end
