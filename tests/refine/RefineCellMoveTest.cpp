// Single-cell moves, worked out by hand. Most cases run at level 3 with only
// the cell under study at CellLevels 3, so no other cell is visited; with
// zero evidence the cost is (0.1 * spatial + colour) + 2 * b + 10 * excess.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "tests/refine/RefineBuilds.hpp"

namespace {

using refinetest::columnMajor;
using refinetest::Outcome;
using refinetest::RefineCase;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A level-3 case in which only the listed cells are refined on their own.
RefineCase onlyCells(std::int32_t h, std::int32_t w, std::int32_t n,
                     std::initializer_list<std::pair<std::int32_t, std::int32_t>> cells) {
  RefineCase c(h, w, n, 3);
  c.cellLevels.assign(c.cellLevels.size(), 2);
  for (const auto& [i, j] : cells) c.cellLevels[c.at(i, j)] = 3;
  return c;
}

using refinetest::RefineBuilds;

// 1 x 3, labels 1 2 3; the middle cell (mass 4) has the colour of region 1
// and sits between the centres of regions 1 and 3.
RefineCase middleCellCase() {
  RefineCase c = onlyCells(1, 3, 3, {{0, 1}});
  c.setLabels({1, 2, 3});
  c.setCellFeatures(0, 0, {10, 0, 0, 1, 1});
  c.setCellFeatures(0, 1, {10, 0, 0, 1, 2});
  c.setCellFeatures(0, 2, {0, 0, 0, 1, 3});
  c.tileMasses = {2, 4, 1};
  c.setRegion(1, 2, {10, 0, 0, 1, 1});
  c.setRegion(2, 4, {10, 0, 0, 1, 2});
  c.setRegion(3, 1, {0, 0, 0, 1, 3});
  return c;
}

TEST_P(RefineBuilds, MovesToTheCheaperRegionAndReweighsBothMeans) {
  // Candidates 3 (right), then 1 (left); b = 4 + 0 - 1 = 3 for both (the
  // neighbour of each candidate has no other neighbour).
  //   cost(3) = (0.1 * 1 + 100) + 6 + 10 * 100 = 1106.1
  //   cost(1) = (0.1 * 1 + 0) + 6 + 10 * 0   = 6.1
  // Region 2 loses its only cell: mass 4 - 4 = 0 and every feature 0 / 0.
  // Region 1 grows to mass 6 with its means moved towards the cell by 4 / 6.
  // The second sweep keeps the label (cost(1) = 8.011 against 1110.1).
  const Outcome out = run(middleCellCase());
  EXPECT_EQ(out.labels, (std::vector<std::int32_t>{1, 1, 3}));
  EXPECT_EQ(out.sizes, (std::vector<double>{6, 0, 1}));
  EXPECT_FALSE(std::signbit(out.sizes[1]));
  const std::vector<double> region1 = {10, 0, 0, 1, (2.0 * 1 + 2.0 * 4) / 6};
  const std::vector<double> region3 = {0, 0, 0, 1, 3};
  for (std::int32_t ch = 0; ch < 5; ++ch) {
    EXPECT_EQ(out.feature(1, ch, 3), region1[ch]) << "channel " << ch;
    EXPECT_TRUE(std::isnan(out.feature(2, ch, 3))) << "channel " << ch;
    EXPECT_EQ(out.feature(3, ch, 3), region3[ch]) << "channel " << ch;
  }
}

TEST(RefineEmptiedRegion, IsNeverChosenAgainAndLeavesTheOtherRegionsAlone) {
  // The emptied region 2 keeps NaN means; a later visit that lists it as a
  // candidate prices it at NaN, which never wins.
  RefineCase c = middleCellCase();
  const Outcome out = refinetest::runKernel(c);
  EXPECT_EQ(out.stats.sweeps, 2);
  EXPECT_EQ(out.stats.cellMoves, 1);
  EXPECT_EQ(out.flags, (std::vector<std::int32_t>{0, 1, 0}));
}

struct ChoiceCase {
  const char* what;
  std::function<RefineCase()> build;
  std::vector<std::int32_t> expected;  // 1 x 3 grids: row and column order agree
};

std::vector<ChoiceCase> choiceCases() {
  return {
      // Zero features: cost = 2 * b. The own label, listed second, ties with
      // 2 (g = 1, s = 1), so the cell moves; the next sweep prices 1 at b = 5.
      {"staying has no advantage in a tie",
       [] {
         RefineCase c = onlyCells(1, 3, 2, {{0, 1}});
         c.setLabels({1, 1, 2});
         c.setRegion(1, 2, {0, 0, 0, 0, 0});
         return c;
       },
       {1, 2, 2}},
      {"the own label listed first keeps a tie",
       [] {
         RefineCase c = onlyCells(1, 3, 2, {{0, 1}});
         c.setLabels({2, 1, 1});
         c.setRegion(1, 2, {0, 0, 0, 0, 0});
         return c;
       },
       {2, 1, 1}},
      // Candidates 3 (right) and 1 (left) both cost 0.1 * 1 + 2 * 3 = 6.1.
      {"of two tied candidates the one listed first wins",
       [] {
         RefineCase c = onlyCells(1, 3, 3, {{0, 1}});
         c.setLabels({1, 2, 3});
         c.setCellFeatures(0, 1, {0, 0, 0, 1, 2});
         c.setRegion(1, 1, {0, 0, 0, 1, 1});
         c.setRegion(2, 1, {0, 0, 0, 1, 2});
         c.setRegion(3, 1, {0, 0, 0, 1, 3});
         return c;
       },
       {1, 3, 3}},
      // The same, with evidence 1 on the link towards 3, read at the cell:
      // cost(3) = exp(3) * 6.1 = 122.5 against cost(1) = 6.1.
      {"evidence multiplies the cost by exp(3 e)",
       [] {
         RefineCase c = onlyCells(1, 3, 3, {{0, 1}});
         c.setLabels({1, 2, 3});
         c.setCellFeatures(0, 1, {0, 0, 0, 1, 2});
         c.setRegion(1, 1, {0, 0, 0, 1, 1});
         c.setRegion(2, 1, {0, 0, 0, 1, 2});
         c.setRegion(3, 1, {0, 0, 0, 1, 3});
         c.setEvidence(0, 1, 1, 1.0);
         c.setEvidence(0, 2, 3, 5.0);  // the neighbour's side of the link is not read
         return c;
       },
       {1, 1, 3}},
  };
}

TEST_P(RefineBuilds, ChoosesByCostWithTiesToTheFirstListed) {
  for (const ChoiceCase& k : choiceCases()) {
    const RefineCase c = k.build();
    const Outcome out = run(c);
    EXPECT_EQ(out.labels, k.expected) << k.what;
  }
}

// 2 x 3 around cell (0, 1), label 1:   2 1 2
//                                      2 3 2
// Candidates 3 (down) and 2 (right and left). b(3) = 4 (cell (1, 1) still
// touches 2 besides the cell); b(2) = 4 - 2 = 2 (both 2-neighbours touch only
// 2 otherwise). Evidence 0.5 towards 3: cost(3) = exp(1.5) * 8 = 35.9.
struct TwoLinkCase {
  const char* what;
  double rightValue, leftValue;  // on the two links of candidate 2
  bool asEvidence;               // else as the neighbours' colours
};

TEST_P(RefineBuilds, ACandidateOfTwoLinksTakesTheSmallerEvidenceAndContrast) {
  const TwoLinkCase cases[] = {
      // exp(3 * 0.4) * 4 = 13.3 wins; exp(3 * 1) * 4 = 80.3 would lose.
      {"smaller evidence on the first link", 0.4, 1.0, true},
      {"smaller evidence on the second link", 1.0, 0.4, true},
      // Without evidence: cost(3) = 8 + 10 * 1.5^2 = 30.5; cost(2) =
      // 4 + 10 * min(1, 9) = 14 wins; 4 + 10 * 9 = 94 would lose.
      {"smaller contrast on the first link", 1.0, 3.0, false},
      {"smaller contrast on the second link", 3.0, 1.0, false},
  };
  for (const TwoLinkCase& k : cases) {
    RefineCase c = onlyCells(2, 3, 3, {{0, 1}});
    c.setLabels({2, 1, 2,  //
                 2, 3, 2});
    if (k.asEvidence) {
      c.setEvidence(0, 1, 0, 0.5);
      c.setEvidence(0, 1, 1, k.rightValue);
      c.setEvidence(0, 1, 3, k.leftValue);
    } else {
      c.setCellFeatures(1, 1, {1.5, 0, 0, 0, 0});
      c.setCellFeatures(0, 2, {k.rightValue, 0, 0, 0, 0});
      c.setCellFeatures(0, 0, {k.leftValue, 0, 0, 0, 0});
    }
    c.setRegion(2, 4, {0, 0, 0, 0, 0});
    const Outcome out = run(c);
    EXPECT_EQ(out.labels, columnMajor<std::int32_t>(2, 3, {2, 2, 2, 2, 3, 2})) << k.what;
  }
}

// 2 x 3 around cell (0, 1), label 1:   1 1 2
//                                      1 3 X
// Region 3 is far in colour (cost >= 100), so 2 (right) competes with
// staying (left, cost 8). g = 1: cell (0, 0) would start to touch another
// region. With X = 3 cell (0, 2) keeps touching 3, s = 0 and b = 5: cost 10,
// the cell stays. With X = 2, s = 1 and b = 4: a tie, 2 is listed first.
TEST_P(RefineBuilds, BoundaryTermCountsCellsThatStartAndStopTouching) {
  for (std::int32_t x : {3, 2}) {
    RefineCase c = onlyCells(2, 3, 3, {{0, 1}});
    c.setLabels({1, 1, 2,  //
                 1, 3, x});
    c.setRegion(1, 3, {0, 0, 0, 0, 0});
    c.setRegion(2, x == 2 ? 2 : 1, {0, 0, 0, 0, 0});
    c.setRegion(3, x == 3 ? 2 : 1, {10, 0, 0, 0, 0});
    const Outcome out = run(c);
    const std::vector<std::int32_t> expected =
        x == 3 ? columnMajor<std::int32_t>(2, 3, {1, 1, 2, 1, 3, 3}) : columnMajor<std::int32_t>(2, 3, {1, 2, 2, 1, 3, 2});
    EXPECT_EQ(out.labels, expected) << "X = " << x;
  }
}

TEST(RefineCellCommit, KeepsTheFlagsAroundTheMovedCellCurrent) {
  // Old-label neighbour (0, 0) becomes a boundary cell; new-label neighbour
  // (0, 2) now sees only the new label and clears; the third-label
  // neighbour (1, 1) still touches 1 and keeps its flag; the moved cell keeps 1.
  RefineCase c = onlyCells(2, 3, 3, {{0, 1}});
  c.setLabels({1, 1, 2,  //
               1, 3, 2});
  c.setRegion(1, 3, {0, 0, 0, 0, 0});
  c.setRegion(2, 2, {0, 0, 0, 0, 0});
  c.setRegion(3, 1, {10, 0, 0, 0, 0});
  Outcome out = refinetest::runKernel(c);
  EXPECT_EQ(out.labels, columnMajor<std::int32_t>(2, 3, {1, 2, 2, 1, 3, 2}));
  EXPECT_EQ(out.flags, columnMajor<std::int32_t>(2, 3, {1, 1, 0,  //
                                                        1, 1, 1}));

  // An old-label neighbour whose only neighbour is the moved cell ends at 0.
  RefineCase line = onlyCells(1, 3, 2, {{0, 1}});
  line.setLabels({2, 1, 1});
  line.setRegion(1, 2, {1, 0, 0, 0, 0});  // staying costs 1 more in colour
  line.setRegion(2, 1, {0, 0, 0, 0, 0});
  out = refinetest::runKernel(line);
  EXPECT_EQ(out.labels, (std::vector<std::int32_t>{2, 2, 1}));
  EXPECT_EQ(out.flags, (std::vector<std::int32_t>{0, 1, 0}));
  EXPECT_EQ(out.sizes, (std::vector<double>{1, 2}));
  EXPECT_EQ(out.feature(1, 0, 2), 2.0);  // (2 * 1 - 0 * 1) / 1
  EXPECT_EQ(out.feature(2, 0, 2), 0.0);
}

TEST(RefineDriver, StopsAfterTheFirstSweepWithoutChange) {
  RefineCase still(3, 4, 1);
  Outcome out = refinetest::runKernel(still);
  EXPECT_EQ(out.stats.sweeps, 1);
  EXPECT_EQ(out.stats.cellVisits, 12);
  EXPECT_EQ(out.stats.boundaryCellVisits, 0);

  RefineCase noColumns(3, 0, 1);
  out = refinetest::runKernel(noColumns);
  EXPECT_EQ(out.stats.sweeps, 1);
  EXPECT_EQ(out.stats.cellVisits, 0);

  RefineCase noRows(0, 3, 1);
  out = refinetest::runKernel(noRows);
  EXPECT_EQ(out.stats.sweeps, 0);
}

TEST(RefineDriver, InternalMaximumTakesLinksThatFallBetweenFloats) {
  // A 3 x 3 map of one label: one sweep, no boundary. The sweep skips the
  // links of a cell whose float bound lies below the region's maximum, so a
  // bound rounded to the nearest float, not up, would lose `larger` behind
  // `smaller` whenever both round to the same float. Direction 1 (right) is
  // read by the rebuild before the sweep, direction 3 (left) only by the
  // visit of the inner cell (1, 1).
  const double one = 1.0;
  const struct {
    double smaller, larger;
  } kPairs[] = {
      {one + std::ldexp(1.0, -41), one + std::ldexp(1.0, -40)},   // both round to 1.0f
      {100.0 + std::ldexp(1.0, -30), 100.0 + std::ldexp(1.0, -29)},
      {std::ldexp(1.0, -1070), std::ldexp(1.0, -1060)},          // below every float but 0
      {1e300, 2e300},                                              // above every float
  };
  for (const auto& pair : kPairs) {
    for (const std::int32_t k : {1, 3}) {
      SCOPED_TRACE(testing::Message() << pair.larger << " in direction " << k);
      RefineCase c(3, 3, 1, 5);
      c.setDissimilarity(1, 0, 1, pair.smaller);  // rebuilt before cell (1, 1)
      c.setDissimilarity(1, 1, k, pair.larger);
      for (const bool replaceNan : {false, true}) {
        const Outcome out = refinetest::runKernel(c, replaceNan);
        EXPECT_EQ(out.stats.sweeps, 1);
        EXPECT_EQ(out.internalMax, std::vector<double>{pair.larger});
      }
    }
  }
}

TEST(RefineDriver, StopsAfterTheTenthSweepOfAMapThatKeepsChanging) {
  // Cells (0, 1) and (1, 1) swap their labels 1 and 2 in every sweep (region
  // 3 empties in the first): two moves in each of the 10 sweeps.
  RefineCase c = onlyCells(2, 4, 3, {{0, 1}, {1, 1}});
  c.setLabels({2, 3, 1, 1,  //
               2, 1, 1, 1});
  c.tileFeatures = {0, 0, 2, 0, 0, 0, 0, 0,  //
                    2, 1, 1, 2, 2, 1, 2, 2,  //
                    2, 0, 0, 1, 2, 2, 1, 1,  //
                    1, 2, 1, 2, 1, 2, 1, 2,  //
                    1, 1, 2, 2, 3, 3, 4, 4};
  c.tileMasses = {1, 1, 3, 1, 3, 3, 3, 3};
  // Region statistics consistent with the cells.
  c.regionSizes.assign(3, 0.0);
  c.regionFeatures.assign(15, 0.0);
  for (std::int32_t p = 0; p < c.hw; ++p) {
    const std::int32_t r = c.labels[static_cast<std::size_t>(p)] - 1;
    c.regionSizes[static_cast<std::size_t>(r)] += c.tileMasses[static_cast<std::size_t>(p)];
    for (std::int32_t ch = 0; ch < 5; ++ch) {
      c.regionFeatures[static_cast<std::size_t>(r + 3 * ch)] +=
          c.tileMasses[static_cast<std::size_t>(p)] * c.tileFeatures[static_cast<std::size_t>(ch * c.hw + p)];
    }
  }
  for (std::int32_t r = 0; r < 3; ++r) {
    for (std::int32_t ch = 0; ch < 5; ++ch) c.regionFeatures[static_cast<std::size_t>(r + 3 * ch)] /= c.regionSizes[static_cast<std::size_t>(r)];
  }
  const Outcome out = refinetest::runKernel(c);
  EXPECT_EQ(out.stats.sweeps, 10);
  EXPECT_EQ(out.stats.cellMoves, 20);
  EXPECT_EQ(out.labels, columnMajor<std::int32_t>(2, 4, {2, 2, 1, 1,  //
                                                         2, 1, 1, 1}));
}

TEST_P(RefineBuilds, LevelFiveRefinesEveryCellWhateverItsLevel) {
  // 1 1 2: the middle cell moves to 2 on a tie, then the first cell (a
  // single-cell region now, code 0, allowed by the permissive table) joins 2.
  RefineCase c(1, 3, 2, 5);
  c.setLabels({1, 1, 2});
  c.cellLevels.assign(3, 2);
  c.setRegion(1, 2, {0, 0, 0, 0, 0});
  EXPECT_EQ(run(c).labels, (std::vector<std::int32_t>{2, 2, 2}));

  // At level 3 the same cells, at level 2 with no anchor, are left alone.
  RefineCase skipped(1, 3, 2, 3);
  skipped.setLabels({1, 1, 2});
  skipped.cellLevels.assign(3, 2);
  EXPECT_EQ(run(skipped).labels, (std::vector<std::int32_t>{1, 1, 2}));
}

TEST_P(RefineBuilds, TopologyTableDecidesWhetherABoundaryCellMayMove) {
  // The middle cell of 1 1 2 has code 8 (left only). Forbidding that code keeps it.
  RefineCase c = onlyCells(1, 3, 2, {{0, 1}});
  c.setLabels({1, 1, 2});
  c.setRegion(1, 2, {0, 0, 0, 0, 0});
  c.topology[8] = 0;
  EXPECT_EQ(run(c).labels, (std::vector<std::int32_t>{1, 1, 2}));
}

// ---- the two NaN policies ----

TEST(RefineNanPolicies, NaNDissimilarityIsIgnoredByOneBuildAndPoisonsTheOther) {
  // 1 2 2, only the first cell visited. The 2-2 link has dissimilarity NaN.
  // Linux: the internal maximum of 2 stays 0, excess = 1, the cell joins 2.
  // Windows: the maximum becomes NaN, so does the excess, and the cost.
  RefineCase c = onlyCells(1, 3, 2, {{0, 0}});
  c.setLabels({1, 2, 2});
  c.setCellFeatures(0, 0, {1, 0, 0, 0, 0});
  c.setRegion(1, 1, {1, 0, 0, 0, 0});
  c.setRegion(2, 2, {0, 0, 0, 0, 0});
  c.setDissimilarity(0, 1, 1, kNaN);
  const Outcome linux = refinetest::runModule(harness::Module("refineSegmentMap_mex"), c);
  const Outcome windows = refinetest::runModule(harness::Module("refineSegmentMapAlt_mex"), c);
  ASSERT_TRUE(linux.ok && windows.ok);
  EXPECT_EQ(linux.labels, (std::vector<std::int32_t>{2, 2, 2}));
  EXPECT_EQ(windows.labels, (std::vector<std::int32_t>{1, 2, 2}));
}

TEST(RefineNanPolicies, NaNEvidenceAfterANumberPoisonsOnlyTheReplacingMinimum) {
  // 2 1 2, candidate 2 on the right link (k = 1) and then the left (k = 3).
  for (const bool nanFirst : {false, true}) {
    RefineCase c = onlyCells(1, 3, 2, {{0, 1}});
    c.setLabels({2, 1, 2});
    c.setRegion(1, 1, {0, 0, 0, 0, 0});
    c.setRegion(2, 2, {0, 0, 0, 0, 0});
    c.setEvidence(0, 1, 1, nanFirst ? kNaN : 0.2);
    c.setEvidence(0, 1, 3, nanFirst ? 0.2 : kNaN);
    const Outcome linux = refinetest::runModule(harness::Module("refineSegmentMap_mex"), c);
    const Outcome windows = refinetest::runModule(harness::Module("refineSegmentMapAlt_mex"), c);
    ASSERT_TRUE(linux.ok && windows.ok);
    EXPECT_EQ(linux.labels, (std::vector<std::int32_t>{2, 2, 2})) << "NaN first " << nanFirst;
    // A NaN replaces the running minimum and the next number replaces it.
    EXPECT_EQ(windows.labels, nanFirst ? (std::vector<std::int32_t>{2, 2, 2}) : (std::vector<std::int32_t>{2, 1, 2}))
        << "NaN first " << nanFirst;
  }
}

}  // namespace
