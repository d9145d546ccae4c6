function varargout = tileSeamStrength_mex(varargin)
%TILESEAMSTRENGTH_MEX Per tile, the largest pair strength across each seam and inside.
%   [SEAMMAX, INTERIORMAX] = TILESEAMSTRENGTH_MEX(PIXELTILEMAP, T, U, H, W, DR, DC, STRENGTH)
%   looks at every pixel pair (p, p + offset) of the 24 offsets and keeps,
%   per tile of the level, the largest strength of a pair that crosses the
%   seam towards each of its four neighbouring tiles, and of a pair that
%   lies inside the tile.
%
%   Inputs:
%     PIXELTILEMAP  int32 H x W x 2: the tile row and tile column of every
%                   pixel (output 7 of TILEGRIDSPLIT_MEX)
%     T, U          tile rows and tile columns of the level
%     H, W          image rows and columns
%     DR, DC        int32, at least 24 each: the pair offsets; every row
%                   offset is 0 or less
%     STRENGTH      double H x W x 24: the strength of each pixel's pair at
%                   each offset
%   Outputs:
%     SEAMMAX       double T x U x 4: per tile and direction (down, right,
%                   up, left) the largest strength across that seam; the
%                   layout of the evidence input of REFINESEGMENTMAP_MEX
%     INTERIORMAX   double T x U: the largest strength inside each tile
%   Values that are not numbers are skipped by the Linux build; the Windows
%   build lets them replace the running maximum until the next number does.
%   Input that the module cannot handle stops with the error
%   tileSeamStrength_mex:badInput, naming the input.
%
%   See also TILEPAIRTALLY_MEX, REFINESEGMENTMAP_MEX.
error('tileSeamStrength_mex:notCompiled', ['tileSeamStrength_mex: the compiled module is not on the path. Install a release ' ...
      'archive or the Octave package, or build it (cmake, or compileModules in a source checkout).']);
end
