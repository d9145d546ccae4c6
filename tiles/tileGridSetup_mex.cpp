// tileGridSetup_mex: level 1 of the tile hierarchy.
//
//   [firstRows, lastRows, firstCols, lastCols, areas, features, parentMap] = ...
//       tileGridSetup_mex(t, u, image, rowStep, colStep, H, W)
//
// The checks below keep the kernel inside its arrays: the tiles must end
// inside the H x W image, the image must hold three H x W layers, and every
// index must fit in int32. Everything else follows the kernel's rules,
// including empty tiles and t or u of 0 (then nothing is read).
#include <cmath>
#include <cstdint>

#include "host/MexEntry.hpp"
#include "tiles/TileGrid.hpp"

namespace {

enum Input { kTileRows = 1, kTileCols, kImage, kRowStep, kColStep, kImageRows, kImageCols };
enum Output { kFirstRows = 0, kLastRows, kFirstCols, kLastCols, kAreas, kFeatures, kParentMap };

std::int32_t nonNegativeCount(mexbridge::EntryContext& context, int position, const char* name) {
  const std::int32_t value = context.truncatedScalar(position, name);
  if (value < 0) context.fail("input %d (%s) must be 0 or more, got %d", position, name, value);
  return value;
}

// One axis of the level-1 grid as the checks name it.
struct Axis {
  std::int32_t count;  // t or u
  int countInput;
  const char* countName;
  double step;
  int stepInput;
  const char* stepName;
  std::int32_t limit;  // H or W
  int limitInput;
  const char* unit;    // "row" or "column"
};

// Tile row (column) i ends at round(i * step); these ends rise with i, so
// the first and the last bound them all.
void requireSpansInImage(mexbridge::EntryContext& context, const Axis& axis) {
  if (!std::isfinite(axis.step)) {
    context.fail("input %d (%s) must be a finite number, got %g", axis.stepInput, axis.stepName, axis.step);
  }
  for (const std::int32_t index : {std::int32_t{1}, axis.count}) {
    if (!tiles::levelOneSpanEndWithin(index, axis.step, axis.limit)) {
      context.fail("inputs %d and %d (%s = %d, %s = %g) end tile %s %d at pixel %s %.17g, "
                   "outside the image's %d %ss (input %d)",
                   axis.countInput, axis.stepInput, axis.countName, axis.count, axis.stepName, axis.step, axis.unit,
                   index, axis.unit, std::trunc(static_cast<double>(index) * axis.step + 0.5), axis.limit, axis.unit,
                   axis.limitInput);
    }
  }
}

void bindAndRun(mexbridge::EntryContext& context, mexbridge::OutputSlots& outputs) {
  const std::int32_t t = nonNegativeCount(context, kTileRows, "t");
  const std::int32_t u = nonNegativeCount(context, kTileCols, "u");
  const double tileCount = static_cast<double>(t) * u;
  context.requireIndexable(5.0 * tileCount, "the tile features (5 x t x u)");
  context.requireIndexable(4.0 * tileCount, "the parent map (2t x 2u)");
  const double rowStep = context.scalar(kRowStep, "row step");
  const double colStep = context.scalar(kColStep, "column step");
  const std::int32_t imageRows = context.truncatedScalar(kImageRows, "H");
  const std::int32_t imageCols = context.truncatedScalar(kImageCols, "W");

  tiles::ColourImage image{nullptr, {imageRows, imageCols}};
  if (tileCount > 0) {
    if (imageRows < 0) context.fail("input 6 (H) must be 0 or more, got %d", imageRows);
    if (imageCols < 0) context.fail("input 7 (W) must be 0 or more, got %d", imageCols);
    const double needed = 3.0 * imageRows * imageCols;
    context.requireIndexable(needed, "the image's first three layers (3 x H x W)");
    const auto pixels = context.doubles(kImage, "image", 0);
    if (pixels.size < static_cast<std::size_t>(needed)) {
      context.fail("input 3 (image) must hold three layers of H x W = %d x %d (%.0f values), got %zu values",
                   imageRows, imageCols, needed, pixels.size);
    }
    image.pixels = pixels.data();
    requireSpansInImage(context, {t, kTileRows, "t", rowStep, kRowStep, "row step", imageRows, kImageRows, "row"});
    requireSpansInImage(context,
                        {u, kTileCols, "u", colStep, kColStep, "column step", imageCols, kImageCols, "column"});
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
  mexbridge::runEntry(mexbridge::kModuleName, nlhs, plhs, nrhs, prhs, &bindAndRun);
}
