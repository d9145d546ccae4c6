function [labels, features, sizes, kernelSeconds] = advanceInWindows(labels, features, sizes, reference, pixelFeatures, dissimilarity, evidence, windowSide)
%ADVANCEINWINDOWS Pixel-level refinement, one image window at a time.
%   The next-frame kernel prices every region for every pixel through an
%   H x W x N weight array, far too large for a whole image with hundreds of
%   regions.  The image is therefore refined window by window in raster
%   order, each call seeing only the regions present in its window.  A
%   window carries a frozen margin of two pixels (weight Inf: no candidate
%   can win there), so every pixel that may move sees its true neighbours
%   and the neighbours of those, as it would in a whole-image call.  Each
%   call starts from the labels and the global region statistics that the
%   earlier windows left, and its moves update those statistics exactly, so
%   regions stay 4-connected across window seams.  Unlabelled margin
%   pixels are not frozen, so a window never waits on a pixel it may not
%   fill.
%
%   LABELS int32 H x W (0 = unlabelled), FEATURES N x 5, SIZES 1 x N,
%   REFERENCE N x 3, PIXELFEATURES H x W x 5, DISSIMILARITY 4 x H x W,
%   EVIDENCE H x W x 4 (down, right, up, left).  KERNELSECONDS is the time
%   spent inside the kernel.
[H, W] = size(labels);
margin = 2;
topology = topologyLookup();
nLabels = numel(sizes);
sizes = reshape(sizes, 1, []);
slots = [31 25 18 24];
kernelSeconds = 0;
for r0 = 1:windowSide:H
  r1 = min(H, r0 + windowSide - 1);
  for c0 = 1:windowSide:W
    c1 = min(W, c0 + windowSide - 1);
    rows = max(1, r0 - margin):min(H, r1 + margin);
    cols = max(1, c0 - margin):min(W, c1 + margin);
    crop = labels(rows, cols);
    present = unique(crop(crop > 0));
    if isempty(present)
      continue;
    end
    nLocal = numel(present);
    toRegion = ones(nLabels, 1, 'int32');
    toRegion(present) = int32(1:nLocal);
    h = numel(rows); w = numel(cols);
    frozen = true(h, w);
    frozen((r0:r1) - rows(1) + 1, (c0:c1) - cols(1) + 1) = false;
    frozen(crop == 0) = false;      % unlabelled pixels may always be filled
    weights = ones(h, w, nLocal);
    weights(repmat(frozen, [1 1 nLocal])) = Inf;
    offsetEvidence = zeros(h, w, 31);
    offsetEvidence(:, :, slots) = evidence(rows, cols, :);
    timer = tic;
    [out, f, s] = advanceSegmentMap_mex(crop, sizes(present), features(present, :), ...
        reference(present, :), dissimilarity(:, rows, cols), weights, nLocal, topology, ...
        h, w, pixelFeatures(rows, cols, :), toRegion, offsetEvidence);
    kernelSeconds = kernelSeconds + toc(timer);
    labels(rows, cols) = out;
    features(present, :) = f;
    sizes(present) = s;
  end
end
end
