function varargout = segmentImage_mex(varargin)
%SEGMENTIMAGE_MEX Whole superpixel segmentation of an image in one call.
%   [LABELS, FEATURES, GRID, LEVELS, STAGEMS] = SEGMENTIMAGE_MEX(IMG, H, W, K, ...
%       COMPACTNESS, EVIDENCE, EDGESCALE, LEVELS, TILEMOVES, MINSIZE, PIXELPASSES, THREADS)
%   runs every step of SEGMENTIMAGE natively: the tile hierarchy, the
%   boundary evidence, the level-by-level refinement and the pixel-level
%   passes.  SEGMENTIMAGE checks and parses its options and calls this
%   module with them by position; call SEGMENTIMAGE rather than this module.
%
%   Inputs:
%     IMG          double H x W x 3, sRGB in [0, 1] (or 0..255 when a value
%                  is above 1; clamped to [0, 1]; all finite), or uint8,
%                  or uint16
%     H, W         image rows and columns, whole numbers of 2 or more
%     K            about how many regions, finite, 1 or more
%     COMPACTNESS  weight of the spatial distance against colour, positive
%     EVIDENCE     0 none, 1 seam (edges gathered per tile seam), 2 colour
%     EDGESCALE    CIELAB difference at which an edge counts as strong
%     LEVELS       deepest tile level, a whole number from 1 to 5
%     TILEMOVES    1 to move blocks inside a region as whole tiles, else 0
%     MINSIZE      regions smaller than this are merged; NaN for the default
%     PIXELPASSES  passes of the pixel-level refinement, 0 or more
%     THREADS      optional (default 1); 0 for one per core.  The labels do
%                  not depend on it.
%   Outputs:
%     LABELS    int32 H x W, labels 1..K', every region 4-connected
%     FEATURES  double K' x 5: per region the mean colour, row and column
%     GRID      double 1 x 2: tile rows and columns of level 1
%     LEVELS    double: the deepest level refined
%     STAGEMS   double 1 x 8: milliseconds spent in each stage
%   Input that the module cannot handle stops with the error
%   segmentImage_mex:badInput, naming the input.
%
%   See also SEGMENTIMAGE.
error('segmentImage_mex:notCompiled', ['segmentImage_mex: the compiled module is not on the path. Install a release ' ...
      'archive or the Octave package, or build it (cmake, or compileModules in a source checkout).']);
end
