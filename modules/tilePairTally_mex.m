function varargout = tilePairTally_mex(varargin)
%TILEPAIRTALLY_MEX Per-offset counts of pixel pairs split by label patches.
%   [SPLITCOUNTS, COUNTS] = TILEPAIRTALLY_MEX(S, PATCHES, DR, DC, ROWS, COLS, H, W, K)
%   lays K square label patches of side S (7) on an H x W image and counts,
%   for every pixel and each of 48 window offsets, how many patches cover
%   the pair of the pixel and its partner at that offset (COUNTS), and how
%   many of them give the two pixels different labels (SPLITCOUNTS).
%
%   Inputs:
%     S          double scalar: the patch side, 7
%     PATCHES    int8/uint8 or logical, 7 x 7 x K: the label patches
%     DR, DC     double, at least 24 each: the row and column offsets of
%                the pairs; each offset counts in slot m and, mirrored, in
%                slot 49 - m of the 7 x 7 window (centre excluded, row
%                offset the slower index)
%     ROWS, COLS double, at least K each: 1-based origin of every patch
%     H, W       rows and columns of the outputs
%     K          the number of patches
%   Outputs:
%     SPLITCOUNTS  double H x W x 48: pairs on different sides of a boundary
%     COUNTS       double H x W x 48: pairs covered by a patch
%   Input that the module cannot handle stops with the error
%   tilePairTally_mex:badInput, naming the input.
%
%   See also TILESEAMSTRENGTH_MEX, ADVANCESEGMENTMAP_MEX.
error('tilePairTally_mex:notCompiled', ['tilePairTally_mex: the compiled module is not on the path. Install a release ' ...
      'archive or the Octave package, or build it (cmake, or compileModules in a source checkout).']);
end
