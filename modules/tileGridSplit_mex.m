function varargout = tileGridSplit_mex(varargin)
%TILEGRIDSPLIT_MEX One finer tile level: every tile split into 2 x 2 children.
%   [FIRSTROWS, LASTROWS, FIRSTCOLS, LASTCOLS, AREAS, FEATURES, PIXELTILEMAP] = ...
%       TILEGRIDSPLIT_MEX(TILEROWS, TILECOLS, L, IMG, PFIRSTROWS, PFIRSTCOLS, ...
%                         PLASTROWS, PLASTCOLS, H, W)
%   builds level L of the tile hierarchy from the tiles of level L - 1:
%   every parent is split at round((first + last) * 0.5) into 2 x 2
%   children.
%
%   Inputs:
%     TILEROWS, TILECOLS  double vectors of at least L elements: the tile
%                         rows and tile columns of every level; level L has
%                         twice the rows and columns of level L - 1
%     L                   the level to build, 2 or more
%     IMG                 double H x W x 3 (more layers allowed)
%     PFIRSTROWS, PFIRSTCOLS, PLASTROWS, PLASTCOLS
%                         int32 maps of the parent tiles' bounds, in this
%                         order (outputs 1, 3, 2, 4 of the level above)
%     H, W                image rows and columns
%   Outputs, by tile position (i, j) of level L (t x u tiles):
%     FIRSTROWS, LASTROWS, FIRSTCOLS, LASTCOLS   int32 t x u bounds
%     AREAS         int32 t x u pixel counts
%     FEATURES      double t x u x 5: three mean channels, centre row,
%                   centre column (NaN means for a tile without pixels)
%     PIXELTILEMAP  int32 H x W x 2: tile row and tile column of the tile
%                   holding each pixel; 0 for a pixel in no tile
%   Input that the module cannot handle stops with the error
%   tileGridSplit_mex:badInput, naming the input.
%
%   See also TILEGRIDSETUP_MEX, TILESEAMSTRENGTH_MEX, REFINESEGMENTMAP_MEX.
error('tileGridSplit_mex:notCompiled', ['tileGridSplit_mex: the compiled module is not on the path. Install a release ' ...
      'archive or the Octave package, or build it (cmake, or compileModules in a source checkout).']);
end
