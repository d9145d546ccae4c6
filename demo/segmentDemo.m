function segmentDemo(imageFile, outDir, K)
%SEGMENTDEMO Segment one image and write the results.
%   SEGMENTDEMO(IMAGEFILE, OUTDIR, K) reads IMAGEFILE (default: the
%   project's demo/demo.png), cuts it into about K regions (default 400)
%   and writes to OUTDIR (default out/):
%     NAME_labels.png       the label map as a 16-bit grey PNG (label values;
%                           written when there are at most 65535 labels)
%     NAME_labels.mat       the label map and region features
%     NAME_boundaries.png   the region boundaries drawn over the image
here = fileparts(mfilename('fullpath'));
if nargin < 1 || isempty(imageFile), imageFile = fullfile(here, 'demo.png'); end
if nargin < 2 || isempty(outDir), outDir = fullfile(fileparts(here), 'out'); end
if nargin < 3 || isempty(K), K = 400; end
if ischar(K), K = str2double(K); end
if ~exist(outDir, 'dir'), mkdir(outDir); end
img = imread(imageFile);
[labels, features, info] = segmentImage(img, K);
[~, name] = fileparts(imageFile);
if max(labels(:)) <= 65535                   % one grey level per label
  imwrite(uint16(labels), fullfile(outDir, [name '_labels.png']));
end
save(fullfile(outDir, [name '_labels.mat']), 'labels', 'features', '-v7');
imwrite(drawBoundaries(img, labels), fullfile(outDir, [name '_boundaries.png']));
fprintf('%s: %d x %d pixels, %d regions (K = %d) in %.2f s -> %s\n', imageFile, ...
        size(labels, 1), size(labels, 2), max(labels(:)), K, info.seconds, ...
        fullfile(outDir, [name '_boundaries.png']));
end
