function m = segmentationMetrics(labels, truth, tolerance)
%SEGMENTATIONMETRICS Boundary recall, undersegmentation error, ASA.
%   M = SEGMENTATIONMETRICS(LABELS, TRUTH, TOLERANCE) compares a label map
%   with a ground-truth map of the same size and returns a struct with
%     boundaryRecall  share of ground-truth boundary pixels that lie within
%                     TOLERANCE pixels (Euclidean, default 2) of a boundary
%                     pixel of LABELS;
%     underseg        undersegmentation error: over every pair of a region
%                     S and a true segment G that overlap, the sum of
%                     min(|S and G|, |S without G|), divided by the pixels;
%     asa             achievable segmentation accuracy: the share of pixels
%                     that lie in the true segment covering most of their
%                     region;
%     regions         the number of distinct labels.
%   A boundary pixel is one whose right or lower neighbour differs.
if nargin < 3, tolerance = 2; end
labels = double(labels); truth = double(truth);
n = numel(labels);
segEdge = boundaryMap(labels);
gtEdge = boundaryMap(truth);
near = false(size(segEdge));
[H, W] = size(segEdge);
r = floor(tolerance);
for dr = -r:r
  for dc = -r:r
    if dr^2 + dc^2 > tolerance^2
      continue;
    end
    rs = max(1, 1 + dr):min(H, H + dr);
    cs = max(1, 1 + dc):min(W, W + dc);
    near(rs - dr, cs - dc) = near(rs - dr, cs - dc) | segEdge(rs, cs);
  end
end
m.boundaryRecall = sum(near(gtEdge)) / max(1, sum(gtEdge(:)));

[~, ~, s] = unique(labels(:));
[~, ~, g] = unique(truth(:));
overlap = sparse(s, g, 1);
regionSize = full(sum(overlap, 2));
[si, ~, count] = find(overlap);
m.underseg = sum(min(count, regionSize(si) - count)) / n;
m.asa = sum(full(max(overlap, [], 2))) / n;
m.regions = numel(regionSize);
end

function e = boundaryMap(labels)
e = false(size(labels));
e(1:end - 1, :) = labels(1:end - 1, :) ~= labels(2:end, :);
e(:, 1:end - 1) = e(:, 1:end - 1) | labels(:, 1:end - 1) ~= labels(:, 2:end);
end
