// Finer levels of the tile hierarchy, through the built tileGridSplit_mex
// module (and tileGridSetup_mex for level 1 where a chain starts there).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "tests/tiles/TileTestSupport.hpp"

namespace {

using harness::Dims;
using harness::Module;
using tiletest::callSetup;
using tiletest::callSplit;
using tiletest::featureAt;
using tiletest::Image;
using tiletest::LevelArrays;
using tiletest::ModuleLevel;

// GoogleTest builds a fresh fixture for each test, so both modules are members of it. `setup`
// serves just the tests whose chain starts at level 1; the others write their parents by hand with
// `parentLevel` and call `split` alone.
class TileGridSplit : public ::testing::Test {
 protected:
  Module setup{"tileGridSetup_mex"};
  Module split{"tileGridSplit_mex"};
};

// A parent level of pt x pu tiles given by position-ordered bound maps.
LevelArrays parentLevel(std::int32_t pt, std::int32_t pu, std::vector<std::int32_t> firstRow,
                        std::vector<std::int32_t> lastRow, std::vector<std::int32_t> firstCol,
                        std::vector<std::int32_t> lastCol) {
  // Fills in the grid shape and the four bound maps and leaves areas, features and links as they
  // are by default, since a split takes no more than the bounds from its parent. The maps are
  // column-major: in a 2 x 3 level the second element is tile (2, 1), not (1, 2).
  LevelArrays level;
  level.tileRows = pt;
  level.tileCols = pu;
  level.firstRow = std::move(firstRow);
  level.lastRow = std::move(lastRow);
  level.firstCol = std::move(firstCol);
  level.lastCol = std::move(lastCol);
  return level;
}

// One parent span and where its two children meet. Spans are inclusive, so a child whose last lies
// one before its first is empty: 7..7 gives an upper child 7..6 and a lower child 7..7.
struct SpanCase {
  std::int32_t first, last;
  std::int32_t upperLast, lowerFirst;  // upper child first..upperLast, lower lowerFirst..last
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SpanCase; without it a failing case would be shown as raw bytes.
void PrintTo(const SpanCase& c, std::ostream* os) { *os << c.first << ".." << c.last; }

// Adds `GetParam` for the TEST_P below and leaves the plain fixture unparameterised, so the TEST_F
// tests run once each.
class TileGridSplitSpans : public TileGridSplit, public ::testing::WithParamInterface<SpanCase> {};

// The lower child starts at (first + last) / 2 with halves rounded up, and the upper child ends
// one before it: 1..10 has midpoint 5.5 and splits into 1..5 and 6..10, while 1..9 has midpoint 5
// and splits into 1..4 and 5..9.
TEST_P(TileGridSplitSpans, CutAtTheRoundedMidpoint) {
  const SpanCase& c = GetParam();
  const Image image = tiletest::imageOf(100, 100, [](int r, int q, int) { return r + q; });
  // Sizes of inclusive spans. For 7..7 this gives upper = 7 - 7 = 0 and lower = 1, so the area
  // checks need no special case for an empty child.
  const std::int32_t upper = c.upperLast - c.first + 1, lower = c.last - c.lowerFirst + 1;

  // The span as the parent's rows, against columns 1..4 (split 1..2, 3..4).
  const ModuleLevel rows = callSplit(split, parentLevel(1, 1, {c.first}, {c.last}, {1}, {4}), image, 1);
  ASSERT_TRUE(rows.call.ok) << rows.call.message;
  // The 2 x 2 children come column by column: (1,1), (2,1), (1,2), (2,2). Row bounds therefore
  // alternate, while column bounds come in equal pairs.
  EXPECT_EQ(rows.arrays.firstRow, (std::vector<std::int32_t>{c.first, c.lowerFirst, c.first, c.lowerFirst}));
  EXPECT_EQ(rows.arrays.lastRow, (std::vector<std::int32_t>{c.upperLast, c.last, c.upperLast, c.last}));
  EXPECT_EQ(rows.arrays.firstCol, (std::vector<std::int32_t>{1, 1, 3, 3}));
  EXPECT_EQ(rows.arrays.lastCol, (std::vector<std::int32_t>{2, 2, 4, 4}));
  // Areas of a split level are held by position like the bounds, unlike the row-major numbering of
  // level 1. Each child is two columns wide, so 1..9 gives 8, 10, 8, 10.
  EXPECT_EQ(rows.arrays.areas, (std::vector<std::int32_t>{2 * upper, 2 * lower, 2 * upper, 2 * lower}));

  // The same span as the parent's columns, against rows 1..4.
  const ModuleLevel cols = callSplit(split, parentLevel(1, 1, {1}, {4}, {c.first}, {c.last}), image, 1);
  ASSERT_TRUE(cols.call.ok) << cols.call.message;
  // With the axes exchanged the pairs and the alternation change places, so a kernel that mixed up
  // rows and columns could not pass both halves of the test.
  EXPECT_EQ(cols.arrays.firstCol, (std::vector<std::int32_t>{c.first, c.first, c.lowerFirst, c.lowerFirst}));
  EXPECT_EQ(cols.arrays.lastCol, (std::vector<std::int32_t>{c.upperLast, c.upperLast, c.last, c.last}));
  EXPECT_EQ(cols.arrays.firstRow, (std::vector<std::int32_t>{1, 3, 1, 3}));
  EXPECT_EQ(cols.arrays.areas, (std::vector<std::int32_t>{2 * upper, 2 * upper, 2 * lower, 2 * lower}));
}

// Even and odd lengths, starts other than 1, and the two shortest spans: 5..6 gives two children
// of one pixel, and 7..7 leaves the upper one empty.
INSTANTIATE_TEST_SUITE_P(WorkedExamples, TileGridSplitSpans,
                         ::testing::Values(SpanCase{1, 10, 5, 6}, SpanCase{1, 9, 4, 5}, SpanCase{34, 67, 50, 51},
                                           SpanCase{68, 100, 83, 84}, SpanCase{5, 6, 5, 6}, SpanCase{7, 7, 6, 7}));

TEST_F(TileGridSplit, SingleRowParentLeavesItsUpperChildrenEmpty) {
  // Parent rows 4..4, columns 2..5 of a 6 x 6 image; the other pixels lie in
  // no tile and keep 0.
  const Image image = tiletest::imageOf(6, 6, [](int r, int q, int c) { return 10 * r + q + 100 * c; });
  const ModuleLevel level = callSplit(split, parentLevel(1, 1, {4}, {4}, {2}, {5}), image, 1);
  ASSERT_TRUE(level.call.ok) << level.call.message;
  const LevelArrays& a = level.arrays;
  // The midpoint of 4..4 is 4, so the upper children span rows 4..3: no pixels, but bounds that
  // are still written.
  EXPECT_EQ(a.lastRow, (std::vector<std::int32_t>{3, 4, 3, 4}));
  EXPECT_EQ(a.areas, (std::vector<std::int32_t>{0, 2, 0, 2}));
  for (int f = 1; f <= 3; ++f) {
    // The colour means of an empty tile are NaN, and so need isnan: NaN compares unequal even to
    // itself.
    EXPECT_TRUE(std::isnan(featureAt(a, 1, 1, f)));
    EXPECT_TRUE(std::isnan(featureAt(a, 1, 2, f)));
  }
  // The centres come from the bounds and not from pixels, so an empty tile still has one: (4 + 3)
  // / 2 = 3.5.
  EXPECT_EQ(featureAt(a, 1, 1, 4), 3.5);
  // Tile (2, 1) holds row 4, columns 2 and 3: 40 + 2.5 = 42.5. Tile (2, 2) holds columns 4 and 5,
  // and its third channel adds 200: 40 + 4.5 + 200 = 244.5.
  EXPECT_EQ(featureAt(a, 2, 1, 1), 42.5);
  EXPECT_EQ(featureAt(a, 2, 2, 3), 244.5);
  EXPECT_EQ(featureAt(a, 2, 2, 5), 4.5);

  // Two planes of 36 pixels, the first naming the tile row and the second the tile column. Both
  // stay 0 where no tile lies, which is why the map starts from zeros.
  std::vector<std::int32_t> map(2 * 36, 0);
  for (int q = 2; q <= 5; ++q) {
    map[(4 - 1) + (q - 1) * 6] = 2;                  // tile row
    map[(4 - 1) + (q - 1) * 6 + 36] = q <= 3 ? 1 : 2;  // tile column
  }
  EXPECT_EQ(a.links, map);
}

TEST_F(TileGridSplit, SingleColumnParentLeavesItsLeftChildrenEmpty) {
  const Image image = tiletest::imageOf(7, 5, [](int r, int q, int) { return r * q; });
  const ModuleLevel level = callSplit(split, parentLevel(1, 1, {1}, {7}, {3}, {3}), image, 1);
  ASSERT_TRUE(level.call.ok) << level.call.message;
  // Column 3..3 leaves the left children with columns 3..2, hence the two leading zeros. Rows 1..7
  // split into 1..3 and 4..7, so the right children have 3 and 4 pixels.
  EXPECT_EQ(level.arrays.areas, (std::vector<std::int32_t>{0, 0, 3, 4}));
  EXPECT_EQ(featureAt(level.arrays, 2, 1, 5), 2.5);
  EXPECT_TRUE(std::isnan(featureAt(level.arrays, 2, 1, 2)));
  EXPECT_EQ(featureAt(level.arrays, 2, 2, 1), 16.5);  // 3 x mean of rows 4..7
}

TEST_F(TileGridSplit, LevelTwoOfTheHundredByNinetyImage) {
  const Image image = tiletest::randomImage(100, 90, 7);
  const ModuleLevel one = callSetup(setup, 2, 3, image, 50, 30);
  ASSERT_TRUE(one.call.ok) << one.call.message;
  const ModuleLevel two = callSplit(split, one.arrays, image, 1);
  ASSERT_TRUE(two.call.ok) << two.call.message;
  const LevelArrays& a = two.arrays;

  // The shapes differ from those of level 1: areas take the shape of the tile grid, features
  // become tile rows x tile columns x 5, and the last output is a two-plane map over the pixels
  // instead of a map of parents.
  EXPECT_EQ(two.dims, (std::vector<Dims>{{4, 6}, {4, 6}, {4, 6}, {4, 6}, {4, 6}, {4, 6, 5}, {100, 90, 2}}));
  // Parents of 50 x 30 pixels halve evenly into children of 25 x 15 = 375 pixels, which makes the
  // closed forms below possible.
  EXPECT_EQ(a.areas, std::vector<std::int32_t>(24, 375));
  for (std::int32_t i = 1; i <= 4; ++i) {
    for (std::int32_t j = 1; j <= 6; ++j) {
      const std::int32_t at = (i - 1) + (j - 1) * 4;
      EXPECT_EQ(a.firstRow[at], 25 * i - 24);
      EXPECT_EQ(a.lastCol[at], 15 * j);
      // The mean of the first and last row: tile row 1 spans 1..25 and has its centre at 13 = 25 -
      // 12. In the same way tile column 1 spans 1..15, with its centre at 8.
      EXPECT_EQ(featureAt(a, i, j, 4), 25 * i - 12);
      EXPECT_EQ(featureAt(a, i, j, 5), 15 * j - 7);
    }
  }
  for (std::int32_t q = 1; q <= 90; ++q) {
    for (std::int32_t r = 1; r <= 100; ++r) {
      // Integer division rounded up: row 25 gives 49 / 25 = 1 and row 26 gives 50 / 25 = 2. ASSERT
      // stops at the first wrong pixel, where EXPECT could report thousands.
      ASSERT_EQ(a.links[(r - 1) + (q - 1) * 100], (r + 24) / 25) << r << ", " << q;
      ASSERT_EQ(a.links[(r - 1) + (q - 1) * 100 + 9000], (q + 14) / 15) << r << ", " << q;
    }
  }
  // The colour means of a random image have no closed form, so it takes the comparison with the
  // reference to check them.
  tiletest::expectSameLevel(a, tilesref::split(one.arrays, image), "level 2");
}

// Level 1 by setup, then levels 2 to 5 each split from the one above, as a
// host script chains them.
std::vector<ModuleLevel> chainToLevelFive(const Module& setup, const Module& split, const Image& image,
                                          std::int32_t t, std::int32_t u) {
  std::vector<ModuleLevel> levels;
  levels.push_back(callSetup(setup, t, u, image, static_cast<double>(image.rows) / t,
                             static_cast<double>(image.cols) / u));
  // A failed call ends the chain and stays as its last entry. Callers have to check both the
  // length and each `ok`: a failure at level 5 still returns five entries.
  for (std::int32_t level = 1; level < 5 && levels.back().call.ok; ++level) {
    // The number passed is that of the parent level, so the last pass, with 4, makes level 5. The
    // split returns before push_back can move the vector's storage, so the reference to the
    // parent's arrays stays valid during the call.
    levels.push_back(callSplit(split, levels.back().arrays, image, level));
  }
  return levels;
}

// Checks the map and the bounds against each other without a reference: every pixel must name a
// tile whose bounds contain it, and the number of pixels naming a tile must equal its area.
TEST_F(TileGridSplit, ChainToLevelFiveCoversTheImageWithoutGaps) {
  // 37 rows over 3 tile rows reach 48 tile rows at level 5: empty tiles appear.
  const Image image = tiletest::randomImage(37, 53, 11);
  const std::vector<ModuleLevel> levels = chainToLevelFive(setup, split, image, 3, 2);
  ASSERT_EQ(levels.size(), 5u);
  const std::int32_t plane = 37 * 53;
  for (std::size_t k = 1; k < levels.size(); ++k) {
    ASSERT_TRUE(levels[k].call.ok) << levels[k].call.message;
    const LevelArrays& a = levels[k].arrays;
    const std::int32_t t = a.tileRows;
    std::vector<std::int32_t> counted(a.areas.size(), 0);
    for (std::int32_t q = 1; q <= 53; ++q) {
      for (std::int32_t r = 1; r <= 37; ++r) {
        const std::int32_t i = a.links[(r - 1) + (q - 1) * 37];
        const std::int32_t j = a.links[(r - 1) + (q - 1) * 37 + plane];
        // Has to come before the index below: a pixel in no tile holds 0, which would turn into a
        // position before the start of the arrays.
        ASSERT_TRUE(i >= 1 && j >= 1) << "level " << k + 1 << " pixel " << r << ", " << q;
        const std::int32_t at = (i - 1) + (j - 1) * t;
        ASSERT_TRUE(a.firstRow[at] <= r && r <= a.lastRow[at] && a.firstCol[at] <= q && q <= a.lastCol[at])
            << "level " << k + 1 << " pixel " << r << ", " << q << " named tile " << i << ", " << j;
        ++counted[at];
      }
    }
    // Empty tiles must be counted 0 times, so this also ties their stored areas to the map.
    EXPECT_EQ(counted, a.areas) << "level " << k + 1;
  }
  // Four doublings from the 3 x 2 tiles of level 1: 3 x 16 = 48 and 2 x 16 = 32.
  EXPECT_EQ(levels.back().arrays.tileRows, 48);
  EXPECT_EQ(levels.back().arrays.tileCols, 32);
}

TEST_F(TileGridSplit, ChainsMatchTheTileByTileReferenceBitForBit) {
  struct Case {
    std::int32_t rows, cols, t, u, layers;
  };
  // The wide image puts up to 112 narrow tiles in a tile row, summed side by
  // side in runs; the extra layers must be ignored. The 720 x 1000 image is
  // large enough for the read-aheads of large images, with medium strips at
  // level 3 and narrow ones of 7 and 8 columns at level 4.
  const Case cases[] = {{37, 53, 3, 2, 3}, {120, 700, 2, 7, 4}, {61, 45, 5, 4, 3}, {720, 1000, 11, 16, 3}};
  unsigned seed = 21;
  for (const Case& c : cases) {
    const Image image = tiletest::randomImage(c.rows, c.cols, seed++, c.layers);
    const std::vector<ModuleLevel> levels = chainToLevelFive(setup, split, image, c.t, c.u);
    ASSERT_EQ(levels.size(), 5u);
    // The reference runs its own chain from its own level 1 and is never fed the module's results,
    // so an error at one level cannot carry over into the expected values of the next.
    LevelArrays expected = tilesref::setup(c.t, c.u, image, static_cast<double>(c.rows) / c.t,
                                           static_cast<double>(c.cols) / c.u);
    for (std::size_t k = 1; k < levels.size(); ++k) {
      ASSERT_TRUE(levels[k].call.ok) << levels[k].call.message;
      // Advances the reference by one level in step with k; entry 0, level 1, is skipped because
      // this test compares splits.
      expected = tilesref::split(expected, image);
      tiletest::expectSameLevel(levels[k].arrays, expected,
                                std::to_string(c.rows) + " x " + std::to_string(c.cols) + " level " +
                                    std::to_string(k + 1));
    }
  }
}

TEST_F(TileGridSplit, NarrowTilesOfEveryWidthMatchTheReference) {
  // Narrow strips are summed by a loop laid out for each tile width; child
  // widths 1 to 14 (w and w - 1 from parents of 2w and 2w - 1 columns), with
  // tile heights that differ within a strip, single-row parents whose upper
  // children are empty, and an empty parent.
  for (std::int32_t w = 1; w <= 14; ++w) {
    // The left parent has columns 1..2w and splits into w and w. The right one has 2w + 1..4w - 1
    // and midpoint 3w, so its children are w - 1 and w wide. With w = 1 that leaves an empty left
    // child of column 3.
    const std::int32_t cols = 4 * w - 1;
    const Image image = tiletest::randomImage(30, cols, 40 + static_cast<unsigned>(w));
    // The first five entries are the left tile column, top to bottom. Rows 1..9 split into heights
    // 4 and 5, 10..10 into 0 and 1, 11..17 into 3 and 4, 18..17 is empty, and 18..30 gives 6 and
    // 7.
    const LevelArrays parents = parentLevel(5, 2,
                                            /*firstRow*/ {1, 10, 11, 18, 18, 1, 10, 11, 18, 18},
                                            /*lastRow*/ {9, 10, 17, 17, 30, 9, 10, 17, 17, 30},
                                            /*firstCol*/ {1, 1, 1, 1, 1, 2 * w + 1, 2 * w + 1, 2 * w + 1, 2 * w + 1, 2 * w + 1},
                                            /*lastCol*/ {2 * w, 2 * w, 2 * w, 2 * w, 2 * w, cols, cols, cols, cols, cols});
    const ModuleLevel level = callSplit(split, parents, image, 1);
    ASSERT_TRUE(level.call.ok) << level.call.message;
    tiletest::expectSameLevel(level.arrays, tilesref::split(parents, image), "child width " + std::to_string(w));
  }
}

TEST_F(TileGridSplit, ParentsOfAnyShapeFollowTheTileOrder) {
  // Overlapping, unordered and empty parents: where children overlap, the
  // later tile (tile rows outer, tile columns inner) names the pixel; pixels
  // of no child keep 0. Bounds of empty parents may be anything.
  const Image image = tiletest::randomImage(10, 12, 31);
  // Parents (1, 1) and (2, 1) share rows 4..6 and columns 2..6, where the children of (2, 1) win
  // as the later tile row. Parents (1, 3) and (2, 3) end before they start, so even rows -5..-10,
  // outside the image, are accepted.
  const LevelArrays tangled = parentLevel(2, 3,
                                          /*firstRow*/ {1, 4, 1, 9, 5, -5},
                                          /*lastRow*/ {6, 10, 3, 10, 4, -10},
                                          /*firstCol*/ {1, 2, 5, 11, 3, 3},
                                          /*lastCol*/ {7, 6, 12, 12, 9, 4});
  const ModuleLevel level = callSplit(split, tangled, image, 1);
  ASSERT_TRUE(level.call.ok) << level.call.message;
  tiletest::expectSameLevel(level.arrays, tilesref::split(tangled, image), "tangled parents");

  // Empty parents at the ends of the int32 range split without overflow and
  // cover nothing.
  const std::int32_t most = 2147483647, least = -most - 1;
  // The first parent is empty by its rows, the second by its columns. Here last - first would
  // overflow 32 bits.
  const LevelArrays extreme = parentLevel(1, 2, {most, 1}, {least, 10}, {1, most}, {12, least});
  const ModuleLevel far = callSplit(split, extreme, image, 1);
  ASSERT_TRUE(far.call.ok) << far.call.message;
  // The sum of the two extremes is -1, so the midpoint is -0.5, and rounding halves up gives 0;
  // rounding away from zero would give -1. The ordinary rows 1..10 of the other parent still split
  // at 6.
  EXPECT_EQ(far.arrays.firstRow, (std::vector<std::int32_t>{most, 0, most, 0, 1, 6, 1, 6}));
  EXPECT_EQ(far.arrays.firstCol, (std::vector<std::int32_t>{1, 1, 7, 7, most, most, 0, 0}));
  EXPECT_EQ(far.arrays.links, std::vector<std::int32_t>(240, 0));

  // Wide neighbours whose rows differ cannot be summed side by side.
  const Image wide = tiletest::randomImage(30, 100, 32);
  // The children are 25 columns wide on both sides, but the lower ones start at row 16 on the left
  // and at row 13 on the right, so neighbours in a tile row cover different rows.
  const LevelArrays uneven = parentLevel(1, 2, {1, 5}, {30, 20}, {1, 51}, {50, 100});
  const ModuleLevel unevenLevel = callSplit(split, uneven, wide, 1);
  ASSERT_TRUE(unevenLevel.call.ok) << unevenLevel.call.message;
  tiletest::expectSameLevel(unevenLevel.arrays, tilesref::split(uneven, wide), "wide parents with other rows");

  // An orderly grid with gaps between its tiles.
  const LevelArrays gappy = parentLevel(2, 2, {2, 7, 2, 7}, {4, 9, 4, 9}, {1, 1, 8, 8}, {5, 5, 12, 12});
  const ModuleLevel gaps = callSplit(split, gappy, image, 1);
  ASSERT_TRUE(gaps.call.ok) << gaps.call.message;
  tiletest::expectSameLevel(gaps.arrays, tilesref::split(gappy, image), "grid with gaps");
  // Pixel (1, 1) lies above the first parent, which starts at row 2, and stays 0; pixel (2, 1) is
  // in the one-row upper child 2..2, tile row 1.
  EXPECT_EQ(gaps.arrays.links[0], 0);
  EXPECT_EQ(gaps.arrays.links[1], 1);
}

TEST_F(TileGridSplit, NoParentTilesGiveAnUncoveredMap) {
  const Image image = tiletest::randomImage(4, 5, 41);
  for (const auto& shape : {std::pair<int, int>{0, 3}, std::pair<int, int>{2, 0}}) {
    const LevelArrays none = parentLevel(shape.first, shape.second, {}, {}, {}, {});
    const ModuleLevel level = callSplit(split, none, image, 1);
    ASSERT_TRUE(level.call.ok) << level.call.message;
    // The axis that is not empty still doubles: 0 x 3 parents give 0 x 6 arrays. The map keeps the
    // size of the image, 4 x 5 x 2 = 40 zeros.
    const Dims tiles{static_cast<std::size_t>(2 * shape.first), static_cast<std::size_t>(2 * shape.second)};
    EXPECT_EQ(level.dims, (std::vector<Dims>{tiles, tiles, tiles, tiles, tiles,
                                             {tiles[0], tiles[1], 5}, {4, 5, 2}}));
    EXPECT_EQ(level.arrays.links, std::vector<std::int32_t>(40, 0));
  }
}

// `inputs` is a function, so each case builds its arrays as it runs, before the count of live
// arrays is taken.
struct FaultCase {
  const char* what;
  std::function<std::vector<harness::HostArray>()> inputs;
  const char* expectedText;
};

// The inputs of a level-2 split of a 10 x 10 image from 2 x 2 parents of
// 5 x 5 pixels; `change` alters them before the call.
std::vector<harness::HostArray> splitInputs(
    const std::function<void(std::vector<harness::HostArray>&)>& change = {}) {
  // The order is that of the module's inputs, with first columns ahead of last rows, unlike
  // `parentLevel`. The lists hold the tile counts of levels 1 and 2, and the third input, L, is
  // the level to make, not the parent.
  std::vector<harness::HostArray> in;
  in.push_back(harness::doubles({1, 2}, {2, 4}));
  in.push_back(harness::doubles({1, 2}, {2, 4}));
  in.push_back(harness::scalar(2));
  in.push_back(harness::zeros(mxDOUBLE_CLASS, {10, 10, 3}));
  in.push_back(harness::int32s({2, 2}, {1, 6, 1, 6}));     // first rows
  in.push_back(harness::int32s({2, 2}, {1, 1, 6, 6}));     // first columns
  in.push_back(harness::int32s({2, 2}, {5, 10, 5, 10}));   // last rows
  in.push_back(harness::int32s({2, 2}, {5, 5, 10, 10}));   // last columns
  in.push_back(harness::scalar(10));
  in.push_back(harness::scalar(10));
  if (change) change(in);
  return in;
}

TEST_F(TileGridSplit, RejectsInputsThatWouldLeaveItsArrays) {
  using In = std::vector<harness::HostArray>;
  // `in` counts from 0 and the messages from 1, so in[6] is input 7. Bounds are by position: the
  // 11 in second place belongs to parent (2, 1), the 0 in third place to parent (1, 2).
  const std::vector<FaultCase> cases = {
      {"level 1", [] { return splitInputs([](In& in) { in[2] = harness::scalar(1); }); },
       "tileGridSplit_mex: input 3 (L) must be 2 or more, got 1"},
      {"level past the lists", [] { return splitInputs([](In& in) { in[2] = harness::scalar(3); }); },
       "input 1 (tile rows per level) must have at least 3 elements, got 2"},
      {"rows not doubled", [] { return splitInputs([](In& in) { in[0] = harness::doubles({1, 2}, {2, 5}); }); },
       "input 1 (tile rows per level): level 2 has 5, expected twice the 2 of level 1"},
      {"columns not doubled",
       [] { return splitInputs([](In& in) { in[1] = harness::doubles({1, 2}, {3, 4}); }); },
       "input 2 (tile columns per level): level 2 has 4, expected twice the 3 of level 1"},
      {"count not a number",
       [] { return splitInputs([](In& in) { in[0] = harness::doubles({1, 2}, {std::nan(""), 4}); }); },
       "input 1 (tile rows per level) element 1 must be a count from 0 to 2^31 - 1, got nan"},
      {"bounds as doubles",
       [] { return splitInputs([](In& in) { in[4] = harness::doubles({2, 2}, {1, 6, 1, 6}); }); },
       "input 5 (parent first rows) must be int32, got double"},
      {"too few bounds", [] { return splitInputs([](In& in) { in[7] = harness::int32s({1, 3}, {5, 5, 10}); }); },
       "input 8 (parent last columns) must have at least 4 elements, got 3"},
      {"parent past the last row",
       [] { return splitInputs([](In& in) { in[6] = harness::int32s({2, 2}, {5, 11, 5, 10}); }); },
       "inputs 5 to 8 (parent bounds): parent tile (2, 1) spans rows 6..11 and columns 1..5, outside the 10 x 10 "
       "image (inputs 9 and 10)"},
      {"parent before the first column",
       [] { return splitInputs([](In& in) { in[5] = harness::int32s({2, 2}, {1, 1, 0, 6}); }); },
       "parent tile (1, 2) spans rows 1..5 and columns 0..10, outside"},
      {"two layers",
       [] { return splitInputs([](In& in) { in[3] = harness::zeros(mxDOUBLE_CLASS, {10, 10, 2}); }); },
       "input 4 (image) must hold three layers of H x W = 10 x 10 (300 values), got 200 values"},
      {"negative H", [] { return splitInputs([](In& in) { in[8] = harness::scalar(-3); }); },
       "input 9 (H) must be 0 or more, got -3"},
      {"image past the index range", [] {
         // The image stays 10 x 10, so the expected text also fixes the order of the checks: 3 x
         // 40000 x 40000 = 4.8e9 must be refused as out of range before the size of the image is
         // compared.
         return splitInputs([](In& in) {
           in[8] = harness::scalar(40000);
           in[9] = harness::scalar(40000);
         });
       },
       "the image's first three layers (3 x H x W) (4800000000 elements) exceeds the 32-bit index range"},
      {"missing W", [] { return splitInputs([](In& in) { in.pop_back(); }); },
       "input 10 (W) is missing: the call passed 9 inputs"},
  };
  for (const FaultCase& c : cases) {
    const std::vector<harness::HostArray> in = c.inputs();
    std::vector<const mxArray*> raw;
    for (const auto& a : in) raw.push_back(a.get());
    // Taken after the inputs exist, so the count covers just what the call makes. `r` is still
    // alive at the comparison below, so an output left in it would show up as well.
    const long before = harness::liveArrays();
    const harness::CallResult r = split.call(7, raw);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.errorId, "tileGridSplit_mex:badInput") << c.what;
    // A search and not an equality, as many of the expected texts leave out the module name at the
    // front or the end of the message.
    EXPECT_NE(r.message.find(c.expectedText), std::string::npos) << c.what << ": " << r.message;
    for (const auto& out : r.outputs) EXPECT_EQ(out, nullptr) << c.what;
    EXPECT_EQ(harness::liveArrays(), before) << c.what;
  }
  // The unchanged inputs are valid.
  const std::vector<harness::HostArray> in = splitInputs();
  std::vector<const mxArray*> raw;
  for (const auto& a : in) raw.push_back(a.get());
  EXPECT_TRUE(split.call(7, raw).ok);
}

}  // namespace
