// Entry of tileGridSplit_mex, one finer level of the tile hierarchy; its
// call is described in tiles/TileGridSplitCall.hpp.
//
// The checks below keep the kernel inside its arrays: L must pick two listed
// levels, the new level must have twice the parent's tile rows and columns
// (the split writes 2pt x 2pu children, the feature pass reads t x u), the
// parent maps must hold pt x pu int32 bounds, every parent with pixels must
// lie inside the H x W image, the image must hold three H x W layers, and
// every index must fit in int32. Parents that leave pixels uncovered and
// empty tiles are fine.
#include <cmath>
#include <cstdint>

#include "host/MexEntry.hpp"
#include "tiles/TileGrid.hpp"
#include "tiles/TileGridSplitCall.hpp"

namespace {

using namespace splitcall;

// Tile rows (or columns) of the new level and of its parent level.
struct LevelPair {
  std::int32_t level;
  std::int32_t parent;
};

LevelPair levelPair(const mexbridge::EntryContext& context, int position, std::int32_t level) {
  const auto counts = context.doubles(position, static_cast<std::size_t>(level));
  const LevelPair pair{context.levelCount(position, counts, level), context.levelCount(position, counts, level - 1)};
  if (static_cast<std::int64_t>(pair.level) != 2 * static_cast<std::int64_t>(pair.parent)) {
    context.fail("%s: level %d has %d, expected twice the %d of level %d", context.label(position).c_str(), level,
                 pair.level, pair.parent, level - 1);
  }
  return pair;
}

void bindAndRun(mexbridge::EntryContext& context, mexbridge::OutputSlots& outputs) {
  const std::int32_t level = context.truncatedScalar(kLevel);
  if (level < 2) context.fail("%s must be 2 or more, got %d", context.label(kLevel).c_str(), level);
  const LevelPair rows = levelPair(context, kTileRowsPerLevel, level);
  const LevelPair cols = levelPair(context, kTileColsPerLevel, level);
  const double tileCount = static_cast<double>(rows.level) * cols.level;
  context.requireIndexable(5.0 * tileCount, "the tile features (5 x t x u)");

  const std::int32_t imageRows = context.count(kImageRows);
  const std::int32_t imageCols = context.count(kImageCols);
  const double imageValues = 3.0 * imageRows * imageCols;
  context.requireIndexable(imageValues, "the image's first three layers (3 x H x W)");

  const auto parentCount = static_cast<std::size_t>(rows.parent) * static_cast<std::size_t>(cols.parent);
  const tiles::ConstTileBounds parents{
      context.int32s(kParentFirstRows, parentCount),
      context.int32s(kParentLastRows, parentCount),
      context.int32s(kParentFirstCols, parentCount),
      context.int32s(kParentLastCols, parentCount),
      {rows.parent, cols.parent}};

  tiles::ColourImage image{nullptr, {imageRows, imageCols}};
  if (tileCount > 0) {
    const auto pixels = context.doubles(kImage, 0);
    if (pixels.size < static_cast<std::size_t>(imageValues)) {
      context.fail("%s must hold three layers of H x W = %d x %d (%.0f values), got %zu values",
                   context.label(kImage).c_str(), imageRows, imageCols, imageValues, pixels.size);
    }
    image.pixels = pixels.data();
    const std::int32_t outside = tiles::firstParentOutsideImage(parents, image.shape);
    if (outside >= 0) {
      context.fail("inputs %d to %d (parent bounds): parent tile (%d, %d) spans rows %d..%d and columns %d..%d, "
                   "outside the %d x %d image (inputs %d and %d)",
                   kParentFirstRows, kParentLastCols, outside % rows.parent + 1, outside / rows.parent + 1, parents.firstRow[outside],
                   parents.lastRow[outside], parents.firstCol[outside], parents.lastCol[outside], imageRows,
                   imageCols, kImageRows, kImageCols);
    }
  }

  const auto t = static_cast<std::size_t>(rows.level);
  const auto u = static_cast<std::size_t>(cols.level);
  tiles::SplitOutputs out;
  out.bounds.tiles = {rows.level, cols.level};
  out.bounds.firstRow = outputs.createInt32s(kFirstRows, {t, u});
  out.bounds.lastRow = outputs.createInt32s(kLastRows, {t, u});
  out.bounds.firstCol = outputs.createInt32s(kFirstCols, {t, u});
  out.bounds.lastCol = outputs.createInt32s(kLastCols, {t, u});
  out.areas = outputs.createInt32s(kAreas, {t, u});
  out.features = outputs.createDoubles(kFeatures, {t, u, 5});
  out.pixelTileMap = outputs.createInt32s(
      kPixelTileMap, {static_cast<std::size_t>(imageRows), static_cast<std::size_t>(imageCols), 2});

  tiles::splitLevel(parents, image, out);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  mexbridge::runEntry(mexbridge::kModuleName, kCall, nlhs, plhs, nrhs, prhs, &bindAndRun);
}
