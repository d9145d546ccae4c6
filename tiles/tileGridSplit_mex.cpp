// tileGridSplit_mex: one finer level of the tile hierarchy.
//
//   [firstRows, lastRows, firstCols, lastCols, areas, features, pixelTileMap] = ...
//       tileGridSplit_mex(tileRowsPerLevel, tileColsPerLevel, L, image, ...
//                         parentFirstRows, parentFirstCols, parentLastRows, parentLastCols, H, W)
//
// The parent bounds come in the order first rows, first columns, last rows,
// last columns: outputs 1, 3, 2 and 4 of the level above.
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

namespace {

enum Input {
  kTileRowsPerLevel = 1,
  kTileColsPerLevel,
  kLevel,
  kImage,
  kParentFirstRows,
  kParentFirstCols,
  kParentLastRows,
  kParentLastCols,
  kImageRows,
  kImageCols
};
enum Output { kFirstRows = 0, kLastRows, kFirstCols, kLastCols, kAreas, kFeatures, kPixelTileMap };

// Element `level` (1-based) of a per-level count list, truncated toward zero.
std::int32_t levelCount(const mexbridge::EntryContext& context, mexbridge::ConstSpan<double> counts, int position,
                        const char* name, std::int32_t level) {
  const double value = counts[static_cast<std::size_t>(level - 1)];
  const double truncated = std::trunc(value);
  if (!(truncated >= 0.0 && truncated <= 2147483647.0)) {
    context.fail("input %d (%s) element %d must be a count from 0 to 2^31 - 1, got %g", position, name, level, value);
  }
  return static_cast<std::int32_t>(truncated);
}

// Tile rows (or columns) of the new level and of its parent level.
struct LevelPair {
  std::int32_t level;
  std::int32_t parent;
};

LevelPair levelPair(const mexbridge::EntryContext& context, int position, const char* name, std::int32_t level) {
  const auto counts = context.doubles(position, name, static_cast<std::size_t>(level));
  const LevelPair pair{levelCount(context, counts, position, name, level),
                       levelCount(context, counts, position, name, level - 1)};
  if (static_cast<std::int64_t>(pair.level) != 2 * static_cast<std::int64_t>(pair.parent)) {
    context.fail("input %d (%s): level %d has %d, expected twice the %d of level %d", position, name, level,
                 pair.level, pair.parent, level - 1);
  }
  return pair;
}

void bindAndRun(mexbridge::EntryContext& context, mexbridge::OutputSlots& outputs) {
  const std::int32_t level = context.truncatedScalar(kLevel, "L");
  if (level < 2) context.fail("input 3 (L) must be 2 or more, got %d", level);
  const LevelPair rows = levelPair(context, kTileRowsPerLevel, "tile rows per level", level);
  const LevelPair cols = levelPair(context, kTileColsPerLevel, "tile columns per level", level);
  const double tileCount = static_cast<double>(rows.level) * cols.level;
  context.requireIndexable(5.0 * tileCount, "the tile features (5 x t x u)");

  const std::int32_t imageRows = context.truncatedScalar(kImageRows, "H");
  const std::int32_t imageCols = context.truncatedScalar(kImageCols, "W");
  if (imageRows < 0) context.fail("input 9 (H) must be 0 or more, got %d", imageRows);
  if (imageCols < 0) context.fail("input 10 (W) must be 0 or more, got %d", imageCols);
  const double imageValues = 3.0 * imageRows * imageCols;
  context.requireIndexable(imageValues, "the image's first three layers (3 x H x W)");

  const auto parentCount = static_cast<std::size_t>(rows.parent) * static_cast<std::size_t>(cols.parent);
  const tiles::ConstTileBounds parents{
      context.int32s(kParentFirstRows, "parent first rows", parentCount),
      context.int32s(kParentLastRows, "parent last rows", parentCount),
      context.int32s(kParentFirstCols, "parent first columns", parentCount),
      context.int32s(kParentLastCols, "parent last columns", parentCount),
      {rows.parent, cols.parent}};

  tiles::ColourImage image{nullptr, {imageRows, imageCols}};
  if (tileCount > 0) {
    const auto pixels = context.doubles(kImage, "image", 0);
    if (pixels.size < static_cast<std::size_t>(imageValues)) {
      context.fail("input 4 (image) must hold three layers of H x W = %d x %d (%.0f values), got %zu values",
                   imageRows, imageCols, imageValues, pixels.size);
    }
    image.pixels = pixels.data();
    const std::int32_t outside = tiles::firstParentOutsideImage(parents, image.shape);
    if (outside >= 0) {
      context.fail("inputs 5 to 8 (parent bounds): parent tile (%d, %d) spans rows %d..%d and columns %d..%d, "
                   "outside the %d x %d image (inputs 9 and 10)",
                   outside % rows.parent + 1, outside / rows.parent + 1, parents.firstRow[outside],
                   parents.lastRow[outside], parents.firstCol[outside], parents.lastCol[outside], imageRows,
                   imageCols);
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
  mexbridge::runEntry(mexbridge::kModuleName, nlhs, plhs, nrhs, prhs, &bindAndRun);
}
