function segmentDemo(imageFile, outDir, K)
%SEGMENTDEMO Segment one image file and write pictures of the result.
%   SEGMENTDEMO(IMAGEFILE, OUTDIR, K) reads IMAGEFILE (default: the
%   project's demo/demo.png; any layout READIMAGE accepts), cuts it into
%   about K regions (default 400) and writes to OUTDIR (default out/):
%     NAME_boundaries.png   the region boundaries drawn over the image
%     NAME_meancolour.png   every region filled with its mean colour
%     NAME_labels.png       the label map as a 16-bit grey PNG (label values;
%                           written when there are at most 65535 labels)
%     NAME_labels.mat       the label map and region features
here = fileparts(mfilename('fullpath'));
if nargin < 1 || isempty(imageFile), imageFile = fullfile(here, 'demo.png'); end
if nargin < 2 || isempty(outDir), outDir = fullfile(fileparts(here), 'out'); end
if nargin < 3 || isempty(K), K = 400; end
if ischar(K), K = str2double(K); end
if ~exist(outDir, 'dir'), mkdir(outDir); end
img = readImage(imageFile);
[labels, features, info] = segmentImage(img, K);
[~, name] = fileparts(imageFile);
base = fullfile(outDir, name);
if max(labels(:)) <= 65535                   % one grey level per label
  imwrite(uint16(labels), [base '_labels.png']);
end
save([base '_labels.mat'], 'labels', 'features', '-v7');
% 8-bit pictures: written from double, they would come out as 16-bit files.
imwrite(uint8(255 * drawBoundaries(img, labels)), [base '_boundaries.png']);
imwrite(uint8(255 * meanColourImage(img, labels)), [base '_meancolour.png']);
fprintf('%s: %d x %d pixels, %d regions (K = %d) in %.2f s -> %s_{boundaries,meancolour,labels}.png\n', ...
        imageFile, size(labels, 1), size(labels, 2), max(labels(:)), K, info.seconds, base);
end
