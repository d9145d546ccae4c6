function runDemo(images, outDir, K, withSequence)
%RUNDEMO The demo: segment image files, then (optionally) the sequence.
%   RUNDEMO(IMAGES, OUTDIR, K, WITHSEQUENCE) runs SEGMENTDEMO on every file
%   of the cell array IMAGES with about K regions, writing into OUTDIR, and
%   SEQUENCEDEMO when WITHSEQUENCE is true. With several images a line of
%   progress follows each one. An image that cannot be segmented is
%   reported and skipped; the run then ends with an error naming how many.
images = images(~cellfun(@isempty, images));
n = numel(images);
failed = 0;
started = tic;
for k = 1:n
  try
    segmentDemo(images{k}, outDir, K);
  catch err
    failed = failed + 1;
    fprintf(2, '%s: not segmented: %s\n', images{k}, err.message);
  end
  if n > 1
    showProgress('image', k, n, started);
  end
end
if withSequence
  sequenceDemo(outDir);
end
if failed > 0
  error('runDemo:failed', '%d of %d images could not be segmented (see above).', failed, n);
end
end
