// The threaded in-process tile kernels give the single-threaded call's bits
// whatever the thread count.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "boundary/SeamStrengthParallel.hpp"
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
// (0: the single-threaded calls), their maps in full or only their edges.
std::vector<Level> chain(const tiletest::Image& image, std::int32_t t, std::int32_t u, std::int32_t threads,
                         bool mapEdgesOnly = false) {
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
    tiles::SplitOutputs out = levels.back().split();
    out.mapEdgesOnly = mapEdgesOnly;
    if (threads == 0) {
      tiles::splitLevel(parents, colour, out);
    } else {
      tiles::splitLevel(parents, colour, out, threads);
    }
  }
  return levels;
}

// Images and level-1 grids that take every way of summing a strip (wide
// pairs, medium, narrow stacks), with empty tiles at the finest levels and
// fewer tile columns than threads.
struct ChainCase {
  std::int32_t rows, cols, t, u;
};
const ChainCase kChainCases[] = {{120, 700, 2, 7}, {37, 53, 3, 2}, {61, 45, 5, 1}};

TEST(TileGridParallel, AnyThreadCountGivesTheSingleThreadedBits) {
  unsigned seed = 41;
  for (const ChainCase& c : kChainCases) {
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

// The seam maxima of the up and left planes over a level, the map vouched
// for as a grid.
std::vector<double> seamsOf(const Level& level, std::int32_t rows, std::int32_t cols, const std::vector<double>& up,
                            const std::vector<double>& left, std::int32_t threads) {
  segboundary::SeamStrengthInputs in;
  in.pixelTileMap = {level.map.data(), level.map.size()};
  in.image = {rows, cols};
  in.tiles = {level.t, level.u};
  for (std::int32_t n = 0; n < 24; ++n) {
    in.offsets.rows[n] = n < 21 ? n / 7 - 3 : 0;
    in.offsets.cols[n] = n < 21 ? n % 7 - 3 : n - 24;
  }
  segboundary::SeamStrengthPlanes planes;
  planes.plane[17] = up.data();
  planes.plane[23] = left.data();
  planes.mapIsGrid = true;
  const std::size_t tiles = static_cast<std::size_t>(level.t) * level.u;
  std::vector<double> out(5 * tiles, -7.0);
  segboundary::computeSeamStrength<segcore::IgnoreNanPolicy>(
      in, planes, {{out.data(), 4 * tiles}, {out.data() + 4 * tiles, tiles}}, threads);
  return out;
}

TEST(TileGridParallel, MapEdgesOnlyGiveTheSameLevelsAndTheSameSeams) {
  // Only the first row and column of each map are written; everything else
  // is as in the full chain, and the seam kernel, told the map is a grid,
  // finds the same maxima from those edges as from the whole map.
  unsigned seed = 47;
  for (const ChainCase& c : kChainCases) {
    const tiletest::Image image = tiletest::randomImage(c.rows, c.cols, seed++);
    const std::vector<Level> full = chain(image, c.t, c.u, 0);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> strength(0.0, 1.0);
    std::vector<double> up(static_cast<std::size_t>(c.rows) * c.cols), left(up.size());
    for (double& v : up) v = strength(gen);
    for (double& v : left) v = strength(gen);
    for (std::int32_t threads : {0, 3}) {
      const std::vector<Level> edges = chain(image, c.t, c.u, threads, true);
      for (std::size_t k = 1; k < edges.size(); ++k) {
        SCOPED_TRACE(testing::Message() << c.rows << " x " << c.cols << ", " << threads << " threads, level " << k + 1);
        Level expected = full[k];
        expected.map = edges[k].map;
        EXPECT_TRUE(sameLevel(edges[k], expected));
        const std::size_t plane = static_cast<std::size_t>(c.rows) * c.cols;
        std::int32_t wrongEdges = 0;
        for (std::size_t layer = 0; layer < 2; ++layer) {
          for (std::int32_t r = 0; r < c.rows; ++r) {
            wrongEdges += edges[k].map[layer * plane + r] != full[k].map[layer * plane + r];
          }
          for (std::int32_t q = 0; q < c.cols; ++q) {
            const std::size_t at = layer * plane + static_cast<std::size_t>(c.rows) * q;
            wrongEdges += edges[k].map[at] != full[k].map[at];
          }
        }
        EXPECT_EQ(wrongEdges, 0);
        for (std::int32_t seamThreads : {1, 3}) {
          const std::vector<double> a = seamsOf(edges[k], c.rows, c.cols, up, left, seamThreads);
          const std::vector<double> b = seamsOf(full[k], c.rows, c.cols, up, left, seamThreads);
          EXPECT_EQ(std::memcmp(a.data(), b.data(), sizeof(double) * a.size()), 0) << seamThreads << " seam threads";
        }
      }
    }
  }
}

TEST(TileGridLevels, SeveralLevelsInOneCallGiveTheBitsOfOneSplitAfterAnother) {
  // Level 1 of each image, then levels 2 to 1 + count split one by one and
  // in one call: shapes whose finest tiles are one or two pixels wide, empty
  // children (tiles of one row or column), a lone tile, and counts 1 to 4;
  // every level with its map in full, the last one only, or only the edges.
  struct Case {
    std::int32_t rows, cols, t, u;
  };
  // 720 x 1280 takes the one pass by its size.
  const Case cases[] = {{321, 481, 16, 24}, {37, 53, 3, 2}, {61, 45, 5, 1}, {9, 7, 4, 3}, {5, 40, 5, 6}, {1, 1, 1, 1},
                        {120, 700, 2, 7}, {720, 1280, 16, 28}};
  unsigned seed = 53;
  for (const Case& c : cases) {
    const tiletest::Image image = tiletest::randomImage(c.rows, c.cols, seed++);
    const tiles::ColourImage colour{image.values.data(), {c.rows, c.cols}};
    const std::vector<Level> expected = chain(image, c.t, c.u, 0);
    const std::size_t plane = static_cast<std::size_t>(c.rows) * c.cols;
    for (std::int32_t count = 1; count <= 4; ++count) {
      for (int maps = 0; maps < 3; ++maps) {
        for (tiles::LevelSums pass :
             {tiles::LevelSums::kChosen, tiles::LevelSums::kOnePass, tiles::LevelSums::kLevelByLevel}) {
          SCOPED_TRACE(testing::Message() << c.rows << " x " << c.cols << ", " << count << " levels, maps " << maps
                                          << ", pass " << static_cast<int>(pass));
          std::vector<Level> levels;
          std::vector<tiles::SplitOutputs> outs;
          levels.reserve(static_cast<std::size_t>(count));
          for (std::int32_t k = 0; k < count; ++k) {
            const Level& like = expected[static_cast<std::size_t>(k) + 1];
            const bool withMap = maps == 1 || k + 1 == count;
            levels.emplace_back(like.t, like.u, withMap || maps == 2 ? 2 * plane : 0);
          }
          for (std::int32_t k = 0; k < count; ++k) {
            outs.push_back(levels[static_cast<std::size_t>(k)].split());
            outs.back().mapEdgesOnly = maps == 2 && k + 1 < count;
          }
          Level parent = expected[0];
          tiles::splitLevels(tiles::asConst(parent.bounds()), colour, outs.data(), count, pass);
          for (std::int32_t k = 0; k < count; ++k) {
            Level want = expected[static_cast<std::size_t>(k) + 1];
            const Level& got = levels[static_cast<std::size_t>(k)];
            if (got.map.empty()) {
              want.map.clear();
            } else if (maps == 2 && k + 1 < count) {
              // Edges only: the first row and column as in the full map.
              for (std::size_t at = 0; at < want.map.size(); ++at) {
                const std::size_t p = at % plane;
                if (p % static_cast<std::size_t>(c.rows) != 0 && p >= static_cast<std::size_t>(c.rows)) {
                  want.map[at] = got.map[at];
                }
              }
            }
            EXPECT_TRUE(sameLevel(got, want)) << "level " << k + 2;
          }
        }
      }
    }
  }
}

// Six level-1 tiles of a 10 x 12 image that overlap and leave pixels
// uncovered: no ordered grid.
Level overlappingParents() {
  Level parent(2, 3, 0);
  parent.firstRow = {1, 3, 2, 1, 5, 1};
  parent.lastRow = {6, 10, 9, 4, 10, 3};
  parent.firstCol = {1, 2, 5, 7, 4, 10};
  parent.lastCol = {5, 6, 9, 12, 8, 12};
  return parent;
}

TEST(TileGridLevels, ParentsThatAreNoOrderedGridAreSplitOneByOne) {
  const tiletest::Image image = tiletest::randomImage(10, 12, 59);
  const tiles::ColourImage colour{image.values.data(), {10, 12}};
  Level parent = overlappingParents();
  const tiles::ConstTileBounds parents = tiles::asConst(parent.bounds());
  Level first(4, 6, 2 * 120), second(8, 12, 2 * 120);
  tiles::splitLevel(parents, colour, first.split());
  tiles::splitLevel(tiles::asConst(first.bounds()), colour, second.split());
  Level a(4, 6, 2 * 120), b(8, 12, 2 * 120);
  const tiles::SplitOutputs outs[2] = {a.split(), b.split()};
  tiles::splitLevels(parents, colour, outs, 2);
  EXPECT_TRUE(sameLevel(a, first));
  EXPECT_TRUE(sameLevel(b, second));
}

TEST(TileGridParallel, OverlappingParentsPaintTheMapInTileOrderAsBefore) {
  // Parents that overlap and leave pixels uncovered: the map is painted
  // after the means, in tile order, on the calling thread.
  const tiletest::Image image = tiletest::randomImage(10, 12, 43);
  const tiles::ColourImage colour{image.values.data(), {10, 12}};
  Level parent = overlappingParents();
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
