% segkernels: superpixel segmentation kernels and toolbox
%
% Segmentation
%   segmentImage          - Superpixel segmentation of a colour image.
%   segmentSequence       - Superpixels of an image sequence with stable identities.
%
% Images and results
%   readImage             - Read an image file as colour or grey values for SEGMENTIMAGE.
%   imageToLab            - Checked colour image in [0, 1] and its CIELAB values.
%   drawBoundaries        - Region boundaries drawn over an image.
%   meanColourImage       - Every region filled with its mean colour.
%   syntheticImage        - Colour image with an exact ground-truth segmentation.
%   segmentationMetrics   - Boundary recall, undersegmentation error, ASA.
%   showProgress          - One line of progress: item I of N, elapsed and remaining time.
%
% Look-up tables of the refinement kernels
%   topologyLookup        - Simple-point table of the 8-neighbourhood code.
%   ringLookup            - Ring table of a square tile that may leave its region.
%
% Toolbox
%   segkernelsVersion     - Version of the toolbox and its modules.
%   compileModules        - Build the kernel modules with the host's own compiler (source checkout).
%
% Kernel modules (compiled; HELP NAME lists the inputs and outputs)
%   segmentImage_mex        - Whole superpixel segmentation of an image in one call.
%   tileGridSetup_mex       - Level 1 of the tile hierarchy and the parent map of level 2.
%   tileGridSplit_mex       - One finer tile level: every tile split into 2 x 2 children.
%   tilePairTally_mex       - Per-offset counts of pixel pairs split by label patches.
%   tileSeamStrength_mex    - Per tile, the largest pair strength across each seam and inside.
%   refineSegmentMap_mex    - Refine a region labelling of one tile level (Linux build).
%   refineSegmentMapAlt_mex - Refine a region labelling of one tile level (Windows build).
%   advanceSegmentMap_mex   - Refine the pixel labelling of the next frame, filling unlabelled pixels.
