// Entry of tileSeamStrength_mex; its call is described in
// boundary/SeamStrengthCall.hpp.
//
// Binds and checks the inputs, creates the t x u x 4 seam maxima and the
// t x u interior maxima, and runs the sweep once with the platform's
// not-a-number policy (SEG_REPLACE_NAN selects the other one for a test
// build).
#include <algorithm>
#include <cstdint>

#include "boundary/SeamStrength.hpp"
#include "boundary/SeamStrengthCall.hpp"
#include "host/MexEntry.hpp"

namespace {

using segboundary::kPairOffsetCount;

using namespace seamcall;

// An offset at least as large as the image in its direction sends every
// neighbour outside, so it is stored as that size: the same neighbours are
// skipped and the kernel's coordinates stay in range.
void readOffsets(mexbridge::EntryContext& context, int position, std::int32_t extent, std::int32_t* table) {
  const auto values = context.int32s(position, kPairOffsetCount);
  for (std::int32_t n = 0; n < kPairOffsetCount; ++n) table[n] = std::clamp(values[n], -extent, extent);
}

// Every pixel must lie in a tile of the level.
void requireEveryPixelInATile(mexbridge::EntryContext& context, segcore::ConstSpan<std::int32_t> map,
                              segcore::GridShape image, segcore::GridShape tiles) {
  const std::int32_t plane = image.count();
  for (std::int32_t p = 0; p < plane; ++p) {
    const std::int32_t i = map[p];
    const std::int32_t j = map[p + plane];
    if (i == 0 && j == 0) {
      context.fail("%s leaves pixel (%d, %d) in no tile; every pixel must lie in one of the %d x %d tiles of the level",
                   context.label(kPixelTileMap).c_str(), p % image.rows + 1, p / image.rows + 1, tiles.rows, tiles.cols);
    }
    if (i < 1 || i > tiles.rows || j < 1 || j > tiles.cols) {
      context.fail("%s puts pixel (%d, %d) in tile (%d, %d), outside the %d x %d tiles of the level",
                   context.label(kPixelTileMap).c_str(), p % image.rows + 1, p / image.rows + 1, i, j, tiles.rows, tiles.cols);
    }
  }
}

void bindAndRun(mexbridge::EntryContext& context, mexbridge::OutputSlots& outputs) {
  const std::int32_t tileRows = context.count(kTileRows);
  const std::int32_t tileCols = context.count(kTileCols);
  const std::int32_t rows = context.truncatedScalar(kRows);
  const std::int32_t cols = context.truncatedScalar(kCols);
  context.requireIndexable(static_cast<double>(tileRows) * tileCols * 4,
                           (context.outputLabel(kSeamMax) + " of t x u x 4").c_str());

  segboundary::SeamStrengthInputs in;
  in.image = segcore::GridShape{rows, cols};
  in.tiles = segcore::GridShape{tileRows, tileCols};
  // An image without pixels reads nothing: both outputs stay zero.
  if (rows > 0 && cols > 0) {
    context.requireIndexable(static_cast<double>(rows) * cols * kPairOffsetCount,
                             (context.label(kPairStrength) + " of H x W x 24").c_str());
    const auto plane = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    in.pixelTileMap = context.int32s(kPixelTileMap, 2 * plane);
    requireEveryPixelInATile(context, in.pixelTileMap, in.image, in.tiles);
    readOffsets(context, kRowOffsets, rows, in.offsets.rows);
    readOffsets(context, kColOffsets, cols, in.offsets.cols);
    in.pairStrength = context.doubles(kPairStrength, kPairOffsetCount * plane);
  }

  segboundary::SeamStrengthOutputs out;
  const auto t = static_cast<std::size_t>(tileRows);
  const auto u = static_cast<std::size_t>(tileCols);
  out.seamMax = outputs.createDoubles(kSeamMax, {t, u, 4});
  out.interiorMax = outputs.createDoubleMatrix(kInteriorMax, t, u);
  segboundary::computeSeamStrength<segcore::PlatformNanPolicy>(in, out);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  mexbridge::runEntry(mexbridge::kModuleName, kCall, nlhs, plhs, nrhs, prhs, &bindAndRun);
}
