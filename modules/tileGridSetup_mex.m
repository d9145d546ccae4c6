function varargout = tileGridSetup_mex(varargin)
%TILEGRIDSETUP_MEX Level 1 of the tile hierarchy and the parent map of level 2.
%   [FIRSTROWS, LASTROWS, FIRSTCOLS, LASTCOLS, AREAS, FEATURES, PARENTMAP] = ...
%       TILEGRIDSETUP_MEX(T, U, IMG, ROWSTEP, COLSTEP, H, W)
%   cuts the image IMG into T x U tiles.  Tile row i ends at pixel row
%   round(i * ROWSTEP) and starts one below the row above (half-up
%   rounding); columns likewise with COLSTEP.
%
%   Inputs (scalars are read as their first element):
%     T, U       tile rows and tile columns (truncated to integers, 0 or more)
%     IMG        double H x W x 3 (more layers allowed): the colour channels
%     ROWSTEP    nominal tile height in pixel rows (finite, not truncated)
%     COLSTEP    nominal tile width in pixel columns
%     H, W       image rows and columns
%   Outputs:
%     FIRSTROWS, LASTROWS, FIRSTCOLS, LASTCOLS
%                int32 T x U: the 1-based, inclusive bounds of tile (i, j)
%     AREAS      int32 1 x N (N = T*U): pixel count of tile number n,
%                n = (i - 1)*U + j
%     FEATURES   double N x 5: per tile number the means of the three
%                channels, the centre row and the centre column; NaN means
%                for a tile without pixels
%     PARENTMAP  int32 2T x 2U: every level-2 tile position holds the
%                number of its level-1 parent
%   Pass FIRSTROWS, FIRSTCOLS, LASTROWS, LASTCOLS (outputs 1, 3, 2, 4) to
%   TILEGRIDSPLIT_MEX as the parent bounds of level 2.  Input that the
%   module cannot handle stops with the error tileGridSetup_mex:badInput,
%   naming the input.
%
%   See also TILEGRIDSPLIT_MEX, SEGMENTIMAGE.
error('tileGridSetup_mex:notCompiled', ['tileGridSetup_mex: the compiled module is not on the path. Install a release ' ...
      'archive or the Octave package, or build it (cmake, or compileModules in a source checkout).']);
end
