/*
 * Each builder fixes the tile bounds first, then computes means per column range. A split level
 * may paint its map afterwards.
 */
#include "TileGridParallel.hpp"

#include "core/ThreadRanges.hpp"

namespace tiles {

void buildLevelOne(double rowStep, double colStep, const ColourImage& image, const LevelOneOutputs& out,
                   std::int32_t threads) {
  levelOneBounds(rowStep, colStep, out);
  segcore::forEachRange(threads, out.bounds.tiles.cols, [&](std::int32_t, std::int32_t first, std::int32_t end) {
    levelOneMeans(image, out, first, end);
  });
}

void splitLevel(const ConstTileBounds& parents, const ColourImage& image, const SplitOutputs& out,
                std::int32_t threads) {
  splitBounds(parents, out);
  // Decided once before any range starts, so all ranges agree on whether splitMeans or the later
  // paintSplitMap handles the map.
  const bool withMap = mapFollowsMeans(out, image.shape);
  segcore::forEachRange(threads, out.bounds.tiles.cols, [&](std::int32_t, std::int32_t first, std::int32_t end) {
    splitMeans(image, out, withMap, first, end);
  });
  if (!withMap) paintSplitMap(out, image.shape);
}

}  // namespace tiles
