// Entry of the native segmentation: the whole of segmentImage in one call.
//
//   [labels, features, grid, levels, stageMs] = segmentImage_mex(image, H, W, K,
//       compactness, evidence, edgeScale, levels, tileMoves, minSize, pixelPasses, threads)
//   (pipeline/SegmentImageCall.hpp)
//
// image is H x W x 3 (or longer): double sRGB (all finite; read as 0..255
// when a value is above 1, then clamped to [0, 1]), or uint8 or uint16 read
// as the toolbox reads them (k / 255, k / 65535); evidence is 0 (none),
// 1 (seam) or 2 (colour); tileMoves 0 or 1; minSize NaN for the default;
// threads is optional (default 1; 0 means one per core). Outputs: int32 H x W
// labels 1..K', double K' x 5 features, the level-1 tile grid [t u], the
// deepest level refined, and the milliseconds of each stage (1 x 8, in the
// order of segpipeline::Stage). The toolbox's segmentImage parses and checks
// the options and passes them here by position.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "host/MexEntry.hpp"
#include "pipeline/SegmentImageCall.hpp"
#include "pipeline/Segmenter.hpp"

namespace {

using namespace segmentimagecall;

// A scalar that must be a whole number in lo..hi.
std::int32_t wholeIn(const mexbridge::EntryContext& context, int position, std::int32_t lo, std::int32_t hi) {
  const double value = context.scalar(position);
  if (!(value >= lo && value <= hi && value == std::trunc(value))) {
    context.fail("%s must be a whole number from %d to %d, got %g", context.label(position).c_str(), lo, hi, value);
  }
  return static_cast<std::int32_t>(value);
}

void bind(mexbridge::EntryContext& context, mexbridge::OutputSlots& outputs, bool threadsGiven) {
  const std::int32_t rows = wholeIn(context, kRows, 2, 2147483647);
  const std::int32_t cols = wholeIn(context, kCols, 2, 2147483647);
  const double pixels = static_cast<double>(rows) * cols;
  context.requireIndexable(24.0 * pixels, "the 24 x H x W pixel-pair offsets of the image");
  const std::size_t values = static_cast<std::size_t>(3.0 * pixels);
  segpipeline::RgbImage image{nullptr, rows, cols};
  const mxArray* imageArray = context.input(kImage);
  switch (mxGetClassID(imageArray)) {
    case mxUINT8_CLASS:
      image.bytes = context.bytes(kImage, values).data();
      break;
    case mxUINT16_CLASS:
      if (mxGetNumberOfElements(imageArray) < values) {
        context.fail("%s must hold at least %zu values (H x W x 3), got %zu", context.label(kImage).c_str(), values,
                     mxGetNumberOfElements(imageArray));
      }
      image.words = static_cast<const std::uint16_t*>(mexbridge::hostData(imageArray));
      break;
    default:
      image.pixels = context.doubles(kImage, values).data();
      break;
  }
  const double K = context.scalar(kK);
  if (!(std::isfinite(K) && K >= 1)) {
    context.fail("%s must be a finite number of at least 1, got %g", context.label(kK).c_str(), K);
  }

  segpipeline::SegmentOptions options;
  options.compactness = context.scalar(kCompactness);
  if (!(options.compactness > 0)) {
    context.fail("%s must be a positive number, got %g", context.label(kCompactness).c_str(), options.compactness);
  }
  options.evidence = static_cast<segpipeline::Evidence>(wholeIn(context, kEvidence, 0, 2));
  options.edgeScale = context.scalar(kEdgeScale);
  options.levels = wholeIn(context, kLevels, 1, 5);
  options.tileMoves = wholeIn(context, kTileMoves, 0, 1) == 1;
  options.minSize = context.scalar(kMinSize);
  options.pixelPasses = wholeIn(context, kPixelPasses, 0, segpipeline::kMaxPixelPasses);
  options.threads = threadsGiven ? wholeIn(context, kThreads, 0, 1024) : 1;

  segpipeline::Segmentation result;
  try {
    result = segpipeline::segmentImage(image, K, options);
  } catch (const segpipeline::SegmentError& error) {
    context.fail("%s", error.what());
  }

  const std::size_t h = static_cast<std::size_t>(rows);
  const std::size_t w = static_cast<std::size_t>(cols);
  const std::size_t n = static_cast<std::size_t>(result.regionCount);
  auto labels = outputs.createInt32s(kOutLabels, {h, w});
  std::memcpy(labels.ptr, result.labels.data(), h * w * sizeof(std::int32_t));
  auto features = outputs.createDoubleMatrix(kOutFeatures, n, 5);
  if (n > 0) std::memcpy(features.ptr, result.features.data(), 5 * n * sizeof(double));
  auto grid = outputs.createDoubleMatrix(kOutGrid, 1, 2);
  grid[0] = result.gridRows;
  grid[1] = result.gridCols;
  outputs.createDoubleMatrix(kOutLevels, 1, 1)[0] = result.levels;
  auto stages = outputs.createDoubleMatrix(kOutStages, 1, segpipeline::kStageCount);
  for (std::int32_t s = 0; s < segpipeline::kStageCount; ++s) {
    stages[static_cast<std::size_t>(s)] = result.stageMilliseconds[s];
  }
}

void bindWithThreads(mexbridge::EntryContext& context, mexbridge::OutputSlots& outputs) { bind(context, outputs, true); }
void bindDefaultThreads(mexbridge::EntryContext& context, mexbridge::OutputSlots& outputs) {
  bind(context, outputs, false);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  mexbridge::runEntry(mexbridge::kModuleName, kCall, nlhs, plhs, nrhs, prhs,
                      nrhs >= kThreads ? &bindWithThreads : &bindDefaultThreads);
}
