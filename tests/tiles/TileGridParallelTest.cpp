// The threaded in-process tile kernels give the single-threaded call's bits
// whatever the thread count.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/tiles/TileTestSupport.hpp"
#include "tiles/TileGridParallel.hpp"

namespace {

// The arrays of one level, filled with garbage where the kernel writes every
// element and zeros where it counts on them (the maps).
struct Level {
  std::int32_t t, u;
  std::vector<std::int32_t> firstRow, lastRow, firstCol, lastCol, areas, map;
  std::vector<double> features;

  Level(std::int32_t rows, std::int32_t u_, std::size_t mapSize)
      : t(rows), u(u_), firstRow(t * u, -9), lastRow(t * u, -9), firstCol(t * u, -9), lastCol(t * u, -9),
        areas(t * u, -9), map(mapSize, 0), features(static_cast<std::size_t>(5) * t * u, -9.5) {}
  tiles::TileBoundsMaps bounds() {
    return {{firstRow.data(), firstRow.size()}, {lastRow.data(), lastRow.size()},
            {firstCol.data(), firstCol.size()}, {lastCol.data(), lastCol.size()}, {t, u}};
  }
  tiles::SplitOutputs split() {
    return {bounds(), {areas.data(), areas.size()}, {features.data(), features.size()}, {map.data(), map.size()}};
  }
  tiles::LevelOneOutputs levelOne() {
    return {bounds(), {areas.data(), areas.size()}, {features.data(), features.size()}, {map.data(), map.size()}};
  }
};

::testing::AssertionResult sameLevel(const Level& a, const Level& b) {
  if (a.firstRow != b.firstRow || a.lastRow != b.lastRow || a.firstCol != b.firstCol || a.lastCol != b.lastCol) {
    return ::testing::AssertionFailure() << "bounds differ";
  }
  if (a.areas != b.areas) return ::testing::AssertionFailure() << "areas differ";
  if (a.map != b.map) return ::testing::AssertionFailure() << "maps differ";
  if (std::memcmp(a.features.data(), b.features.data(), sizeof(double) * a.features.size()) != 0) {
    return ::testing::AssertionFailure() << "features differ";
  }
  return ::testing::AssertionSuccess();
}

// Levels 1 to 5 of a chain, each built from the previous one with `threads`
// (0: the single-threaded calls).
std::vector<Level> chain(const tiletest::Image& image, std::int32_t t, std::int32_t u, std::int32_t threads) {
  const tiles::ColourImage colour{image.values.data(), {image.rows, image.cols}};
  const std::size_t plane = static_cast<std::size_t>(image.rows) * image.cols;
  std::vector<Level> levels;
  levels.emplace_back(t, u, static_cast<std::size_t>(4) * t * u);
  const double rowStep = static_cast<double>(image.rows) / t, colStep = static_cast<double>(image.cols) / u;
  if (threads == 0) {
    tiles::buildLevelOne(rowStep, colStep, colour, levels[0].levelOne());
  } else {
    tiles::buildLevelOne(rowStep, colStep, colour, levels[0].levelOne(), threads);
  }
  for (int level = 2; level <= 5; ++level) {
    levels.emplace_back(2 * levels.back().t, 2 * levels.back().u, 2 * plane);
    Level& parent = levels[levels.size() - 2];
    const tiles::ConstTileBounds parents = tiles::asConst(parent.bounds());
    if (threads == 0) {
      tiles::splitLevel(parents, colour, levels.back().split());
    } else {
      tiles::splitLevel(parents, colour, levels.back().split(), threads);
    }
  }
  return levels;
}

TEST(TileGridParallel, AnyThreadCountGivesTheSingleThreadedBits) {
  struct Case {
    std::int32_t rows, cols, t, u;
  };
  // Every way of summing a strip (wide pairs, medium, narrow stacks), empty
  // tiles at the finest levels, and fewer tile columns than threads.
  const Case cases[] = {{120, 700, 2, 7}, {37, 53, 3, 2}, {61, 45, 5, 1}};
  unsigned seed = 41;
  for (const Case& c : cases) {
    const tiletest::Image image = tiletest::randomImage(c.rows, c.cols, seed++);
    const std::vector<Level> expected = chain(image, c.t, c.u, 0);
    for (std::int32_t threads : {1, 2, 3, 7}) {
      const std::vector<Level> levels = chain(image, c.t, c.u, threads);
      for (std::size_t k = 0; k < levels.size(); ++k) {
        EXPECT_TRUE(sameLevel(levels[k], expected[k]))
            << c.rows << " x " << c.cols << ", " << threads << " threads, level " << k + 1;
      }
    }
  }
}

TEST(TileGridParallel, OverlappingParentsPaintTheMapInTileOrderAsBefore) {
  // Parents that overlap and leave pixels uncovered: the map is painted
  // after the means, in tile order, on the calling thread.
  const tiletest::Image image = tiletest::randomImage(10, 12, 43);
  const tiles::ColourImage colour{image.values.data(), {10, 12}};
  Level parent(2, 3, 0);
  parent.firstRow = {1, 3, 2, 1, 5, 1};
  parent.lastRow = {6, 10, 9, 4, 10, 3};
  parent.firstCol = {1, 2, 5, 7, 4, 10};
  parent.lastCol = {5, 6, 9, 12, 8, 12};
  const tiles::ConstTileBounds parents = tiles::asConst(parent.bounds());
  Level expected(4, 6, 2 * 120);
  tiles::splitLevel(parents, colour, expected.split());
  for (std::int32_t threads : {1, 2, 3, 7}) {
    Level level(4, 6, 2 * 120);
    tiles::splitLevel(parents, colour, level.split(), threads);
    EXPECT_TRUE(sameLevel(level, expected)) << threads << " threads";
  }
}

}  // namespace
