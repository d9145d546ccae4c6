function test_toolbox_errors()
% Bad input to the toolbox stops with a clear error and its identifier.
img = rand(20, 30, 3);
cases = {
  'segmentImage:badImage',      @() segmentImage(img > 0.5, 10)
  'segmentImage:badImage',      @() segmentImage(int32(img * 255), 10)
  'segmentImage:badImage',      @() segmentImage('picture.png', 10)
  'segmentImage:badImage',      @() segmentImage({img}, 10)
  'segmentImage:badImage',      @() segmentImage(complex(img, img), 10)
  'segmentImage:badImage',      @() segmentImage(rand(20, 30, 2), 10)
  'segmentImage:badImage',      @() segmentImage(img * NaN, 10)
  'segmentImage:badImage',      @() segmentImage(img * NaN, 10, struct('engine', 'host'))
  'segmentImage:badImage',      @() segmentImage(cat(3, img(:, :, 1:2), [img(:, 1:end - 1, 3), Inf(20, 1)]), 10)
  'segmentImage:badK',          @() segmentImage(img, 0)
  'segmentImage:badK',          @() segmentImage(img, -5)
  'segmentImage:badK',          @() segmentImage(img, NaN)
  'segmentImage:badK',          @() segmentImage(img, [10 20])
  'segmentImage:badK',          @() segmentImage(img, '10')
  'segmentImage:imageTooSmall', @() segmentImage(rand(1, 30, 3), 10)
  'segmentImage:imageTooSmall', @() segmentImage(rand(30, 1), 10)
  'segmentImage:imageTooSmall', @() segmentImage(zeros(0, 0, 3), 10)
  'segmentImage:badOptions',    @() segmentImage(img, 10, struct('compactnes', 3))
  'segmentImage:badOptions',    @() segmentImage(img, 10, struct('evidence', 'edges'))
  'segmentImage:badOptions',    @() segmentImage(img, 10, struct('levels', 6))
  'segmentImage:badOptions',    @() segmentImage(img, 10, 'fast')
  'segmentSequence:badFrames',  @() segmentSequence({img, img(1:10, :, :)}, 10)
  'segmentSequence:badFrames',  @() segmentSequence({}, 10)
  'segmentSequence:badImage',   @() segmentSequence({img, img > 0.5}, 10)
  'segmentSequence:badOptions', @() segmentSequence({img, img}, 10, struct('verbose', 'yes'))
  'meanColourImage:badLabels',  @() meanColourImage(img, zeros(size(img, 1), size(img, 2)))
  'ringLookup:badSide',         @() ringLookup(3)
};
for k = 1:size(cases, 1)
  expectError(cases{k, 2}, cases{k, 1});
end
end
