// Entry of tileGridSetup_mex, level 1 of the tile hierarchy; its call is
// described in tiles/TileGridSetupCall.hpp.
//
// The checks below keep the kernel inside its arrays: the tiles must end
// inside the H x W image, the image must hold three H x W layers, and every
// index must fit in int32. Everything else follows the kernel's rules,
// including empty tiles and t or u of 0 (then nothing is read).
#include <cmath>
#include <cstdint>

#include "host/MexEntry.hpp"
#include "tiles/TileGrid.hpp"
#include "tiles/TileGridSetupCall.hpp"

namespace {

using namespace setupcall;

// One axis of the level-1 grid as the checks name it.
struct Axis {
  std::int32_t count;  // t or u
  int countInput;
  double step;
  int stepInput;
  std::int32_t limit;  // H or W
  int limitInput;
  const char* unit;    // "row" or "column"
};

// Tile row (column) i ends at round(i * step); these ends rise with i, so
// the first and the last bound them all.
void requireSpansInImage(mexbridge::EntryContext& context, const Axis& axis) {
  if (!std::isfinite(axis.step)) {
    context.fail("%s must be a finite number, got %g", context.label(axis.stepInput).c_str(), axis.step);
  }
  for (const std::int32_t index : {std::int32_t{1}, axis.count}) {
    if (!tiles::levelOneSpanEndWithin(index, axis.step, axis.limit)) {
      context.fail("inputs %d and %d (%s = %d, %s = %g) end tile %s %d at pixel %s %.17g, "
                   "outside the image's %d %ss (input %d)",
                   axis.countInput, axis.stepInput, kCall.input(axis.countInput).name, axis.count,
                   kCall.input(axis.stepInput).name, axis.step, axis.unit,
                   index, axis.unit, std::trunc(static_cast<double>(index) * axis.step + 0.5), axis.limit, axis.unit,
                   axis.limitInput);
    }
  }
}

void bindAndRun(mexbridge::EntryContext& context, mexbridge::OutputSlots& outputs) {
  const std::int32_t t = context.count(kTileRows);
  const std::int32_t u = context.count(kTileCols);
  const double tileCount = static_cast<double>(t) * u;
  context.requireIndexable(5.0 * tileCount, "the tile features (5 x t x u)");
  context.requireIndexable(4.0 * tileCount, "the parent map (2t x 2u)");
  const double rowStep = context.scalar(kRowStep);
  const double colStep = context.scalar(kColStep);
  const std::int32_t imageRows = context.truncatedScalar(kImageRows);
  const std::int32_t imageCols = context.truncatedScalar(kImageCols);

  tiles::ColourImage image{nullptr, {imageRows, imageCols}};
  if (tileCount > 0) {
    context.requireNonNegative(kImageRows, imageRows);
    context.requireNonNegative(kImageCols, imageCols);
    const double needed = 3.0 * imageRows * imageCols;
    context.requireIndexable(needed, "the image's first three layers (3 x H x W)");
    const auto pixels = context.doubles(kImage, 0);
    if (pixels.size < static_cast<std::size_t>(needed)) {
      context.fail("%s must hold three layers of H x W = %d x %d (%.0f values), got %zu values",
                   context.label(kImage).c_str(), imageRows, imageCols, needed, pixels.size);
    }
    image.pixels = pixels.data();
    requireSpansInImage(context, {t, kTileRows, rowStep, kRowStep, imageRows, kImageRows, "row"});
    requireSpansInImage(context, {u, kTileCols, colStep, kColStep, imageCols, kImageCols, "column"});
  }

  const auto tu = static_cast<std::size_t>(t);
  const auto uu = static_cast<std::size_t>(u);
  tiles::LevelOneOutputs out;
  out.bounds.tiles = {t, u};
  out.bounds.firstRow = outputs.createInt32s(kFirstRows, {tu, uu});
  out.bounds.lastRow = outputs.createInt32s(kLastRows, {tu, uu});
  out.bounds.firstCol = outputs.createInt32s(kFirstCols, {tu, uu});
  out.bounds.lastCol = outputs.createInt32s(kLastCols, {tu, uu});
  out.areas = outputs.createInt32s(kAreas, {1, tu * uu});
  out.features = outputs.createDoubleMatrix(kFeatures, tu * uu, 5);
  out.parentMap = outputs.createInt32s(kParentMap, {2 * tu, 2 * uu});

  tiles::buildLevelOne(rowStep, colStep, image, out);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  mexbridge::runEntry(mexbridge::kModuleName, kCall, nlhs, plhs, nrhs, prhs, &bindAndRun);
}
