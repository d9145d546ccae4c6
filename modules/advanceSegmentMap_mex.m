function varargout = advanceSegmentMap_mex(varargin)
%ADVANCESEGMENTMAP_MEX Refine the pixel labelling of the next frame, filling unlabelled pixels.
%   [LABELS, FEATURES, SIZES] = ADVANCESEGMENTMAP_MEX(LABELS, SIZES, FEATURES, ...
%       REFCOLOURS, DISSIMILARITY, WEIGHTS, N, TOPOLOGY, H, W, PIXELFEATURES, ...
%       LABELTOREGION, EVIDENCE)
%   refines the H x W pixel labelling of a frame: boundary pixels move to
%   the neighbouring region of lowest move cost and unlabelled pixels
%   (label 0) take a label from their labelled neighbours, in at most 20
%   iterations, extended while unlabelled pixels remain.
%
%   Inputs (N region rows):
%     1  LABELS         int32 H x W: the start labelling; 0 = unlabelled
%     2  SIZES          double, N values: region masses
%     3  FEATURES       double N x 5: region mean colours, row and column
%     4  REFCOLOURS     double N x 3 (or wider): the colours the colour term
%                       of the move cost compares with
%     5  DISSIMILARITY  double 4 x H x W: per pixel and direction (down,
%                       right, up, left) the dissimilarity to the neighbour
%     6  WEIGHTS        double H x W x N: per pixel and region row, the
%                       factor of the move cost
%     7  N              the number of region rows
%     8  TOPOLOGY       int32, 256 values: TOPOLOGYLOOKUP()
%     9  H, 10 W        rows and columns of the frame
%    11  PIXELFEATURES  double H x W x 5: three colour channels, row, column
%    12  LABELTOREGION  int32: element l is the region row of label l
%    13  EVIDENCE       double H x W x D (D >= 31): boundary evidence in the
%                       48-slot window numbering (slots 18, 24, 25, 31 read)
%   Outputs:
%     LABELS    int32 H x W: the refined labelling
%     FEATURES  double N x 5: region features after the moves
%     SIZES     double 1 x N: region masses after the moves
%   Values that are not numbers are skipped in running extremes by the
%   Linux build; the Windows build lets them replace the running value
%   until the next number does.  Input that the module cannot handle stops
%   with the error advanceSegmentMap_mex:badInput, naming the input.
%
%   See also SEGMENTSEQUENCE, TOPOLOGYLOOKUP.
error('advanceSegmentMap_mex:notCompiled', ['advanceSegmentMap_mex: the compiled module is not on the path. Install a release ' ...
      'archive or the Octave package, or build it (cmake, or compileModules in a source checkout).']);
end
