// Whole-tile moves, worked out by hand. Each case runs at level 3 with one
// level-2 tile anchored at its top-left cell; every other cell is at level 1
// without an anchor, so nothing else is visited. With zero evidence the cost
// is (0.1 * spatial + colour) + 2 * b + 10 * excess, b based at 4 * P.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "tests/refine/RefineBuilds.hpp"

namespace {

using refinetest::columnMajor;
using refinetest::Outcome;
using refinetest::RefineCase;

// Bounds 1-based and inclusive; the coarse tile is tile (1, 1) of a 1 x 1
// level 2, found through the one-position map.
RefineCase tileCase(std::int32_t h, std::int32_t w, std::int32_t n, std::int32_t r0, std::int32_t r1,
                    std::int32_t c0, std::int32_t c1) {
  RefineCase c(h, w, n, 3);
  c.cellLevels.assign(c.cellLevels.size(), 1);
  for (std::int32_t i = r0 - 1; i < r1; ++i) {
    for (std::int32_t j = c0 - 1; j < c1; ++j) {
      c.cellLevels[c.at(i, j)] = 2;
      c.setTile(i, j, r0, r1, c0, c1);
    }
  }
  c.anchors[c.at(r0 - 1, c0 - 1)] = 1;
  c.levelRows[1] = 1;
  c.levelCols[1] = 1;
  c.pixelTileMaps[1] = {1, 1};
  c.levelTileFeatures[1] = {0, 0, 0, 0, 0};
  c.levelTileMasses[1] = {1};
  return c;
}

using refinetest::RefineBuilds;

// A 2 x 2 tile in the top-left corner of   1 1 2 2
//                                          1 1 1 2
//                                          2 1 2 2
//                                          2 2 2 2
// Ring cells of row 0 and column 0 lie outside the grid. Walking the ring
// from below the top-left corner: bits 0-2 outside, (3,1) = grid (2,0) is 2,
// (3,2) = grid (2,1) is 1 (bit 4), (3,3) is 2, (2,3) = grid (1,2) is 1
// (bit 6), the rest 0 or outside: code 16 + 64 = 80. Pairs: 2 bottom, 2
// right (top and left on the border), candidates 2 then 1 at equal cost 32
// (g = s = 0 for 2), so an allowed tile moves to 2.
RefineCase cornerTile() {
  RefineCase c = tileCase(4, 4, 2, 1, 2, 1, 2);
  c.setLabels({1, 1, 2, 2,  //
               1, 1, 1, 2,  //
               2, 1, 2, 2,  //
               2, 2, 2, 2});
  c.setRegion(1, 6, {0, 0, 0, 0, 0});
  c.setRegion(2, 10, {0, 0, 0, 0, 0});
  return c;
}

TEST_P(RefineBuilds, RingCodeOfACornerTileIndexesTheTwelveBitTable) {
  RefineCase allowed = cornerTile();
  allowed.ring12.assign(4096, 0);
  allowed.ring12[80] = 1;
  allowed.ring20.assign(allowed.ring20.size(), 0);
  EXPECT_EQ(run(allowed).labels, columnMajor<std::int32_t>(4, 4, {2, 2, 2, 2,  //
                                                                  2, 2, 1, 2,  //
                                                                  2, 1, 2, 2,  //
                                                                  2, 2, 2, 2}));
  RefineCase forbidden = cornerTile();
  forbidden.ring12[80] = 0;
  EXPECT_EQ(run(forbidden).labels, forbidden.labels);
}

TEST_P(RefineBuilds, RingCodeOfAFourByFourTileIndexesTheTwentyBitTable) {
  // The tile fills rows and columns 2-5 of a 6 x 6 grid, so the ring is the
  // grid border: ring cell (x, y) is grid cell (x, y). Label 1 on the ring at
  // (2, 0) (bit 1), (5, 3) (bit 7) and (0, 0) (bit 19). Candidates 2, 1:
  // b(2) = 64 - 9 (nine label-2 border cells would see only 2) against 64.
  auto build = [] {
    RefineCase c = tileCase(6, 6, 2, 2, 5, 2, 5);
    c.setLabels({1, 2, 2, 2, 2, 2,  //
                 2, 1, 1, 1, 1, 2,  //
                 1, 1, 1, 1, 1, 2,  //
                 2, 1, 1, 1, 1, 2,  //
                 2, 1, 1, 1, 1, 2,  //
                 2, 2, 2, 1, 2, 2});
    c.setRegion(1, 19, {0, 0, 0, 0, 0});
    c.setRegion(2, 17, {0, 0, 0, 0, 0});
    c.ring12.assign(4096, 0);
    return c;
  };
  const std::int32_t code = 2 + 128 + (1 << 19);
  RefineCase allowed = build();
  allowed.ring20.assign(allowed.ring20.size(), 0);
  allowed.ring20[code] = 1;
  const Outcome moved = run(allowed);
  for (std::int32_t i = 1; i <= 4; ++i) {
    for (std::int32_t j = 1; j <= 4; ++j) EXPECT_EQ(moved.labels[allowed.at(i, j)], 2) << i << "," << j;
  }
  RefineCase forbidden = build();
  forbidden.ring20[code] = 0;
  EXPECT_EQ(run(forbidden).labels, forbidden.labels);
}

TEST_P(RefineBuilds, CandidatesFollowTheBorderPairsTopBottomLeftRight) {
  // Own label 4 on top (far in colour), 9 below, 6 left and right. 9 and 6
  // tie at b = 16 + 2 - 0: the bottom pairs come before the left ones, so 9
  // wins. Evidence on the bottom links (read at the outside cells, towards
  // the tile: direction up) hands the move to 6.
  for (const bool bottomEvidence : {false, true}) {
    RefineCase c = tileCase(4, 4, 9, 2, 3, 2, 3);
    c.setLabels({4, 4, 4, 4,  //
                 6, 4, 4, 6,  //
                 6, 4, 4, 6,  //
                 4, 9, 9, 4});
    c.setRegion(4, 10, {10, 0, 0, 0, 0});
    if (bottomEvidence) {
      c.setEvidence(3, 1, 2, 0.5);
      c.setEvidence(3, 2, 2, 0.5);
      c.setEvidence(2, 1, 0, 9.0);  // the tile's side of the link is not read
    }
    const std::int32_t winner = bottomEvidence ? 6 : 9;
    const Outcome out = run(c);
    for (std::int32_t i = 1; i <= 2; ++i) {
      for (std::int32_t j = 1; j <= 2; ++j) EXPECT_EQ(out.labels[c.at(i, j)], winner) << bottomEvidence;
    }
  }
}

// A tile labelled 4 that moves to 6:
//   6 6 6 6
//   6 4 4 9
//   4 4 4 9
//   6 6 6 9
// Every cell has colour 8; the coarse tile has colour 8, centre (2.5, 2.5)
// and mass 4. cost(6) = 0 + 2 * (16 - 3) = 26 beats staying (4.05 + 32)
// and 9 (2 * 15 = 30).
RefineCase exampleTile() {
  RefineCase c = tileCase(4, 4, 9, 2, 3, 2, 3);
  c.setLabels({6, 6, 6, 6,  //
               6, 4, 4, 9,  //
               4, 4, 4, 9,  //
               6, 6, 6, 9});
  for (std::int32_t i = 0; i < 4; ++i) {
    for (std::int32_t j = 0; j < 4; ++j) c.setCellFeatures(i, j, {8, 0, 0, 0, 0});
  }
  c.levelTileFeatures[1] = {8, 0, 0, 2.5, 2.5};
  c.levelTileMasses[1] = {4};
  c.setRegion(4, 6, {6, 0, 0, 2, 2});
  c.setRegion(6, 9, {8, 0, 0, 2.5, 2.5});
  c.setRegion(9, 3, {8, 0, 0, 2.5, 2.5});
  return c;
}

TEST_P(RefineBuilds, MovesTheCoarseTilesMassAndFeaturesAsOneBlock) {
  const Outcome out = run(exampleTile());
  EXPECT_EQ(out.labels, columnMajor<std::int32_t>(4, 4, {6, 6, 6, 6,  //
                                                         6, 6, 6, 9,  //
                                                         4, 6, 6, 9,  //
                                                         6, 6, 6, 9}));
  // Region 4: mass 6 - 4 = 2, means (6 * 6 - 4 * 8) / 2 and (6 * 2 - 4 * 2.5) / 2.
  // Region 6: mass 9 + 4 = 13, means (9 * 8 + 4 * 8) / 13 and (9 * 2.5 + 4 * 2.5) / 13.
  EXPECT_EQ(out.sizes[3], 2.0);
  EXPECT_EQ(out.sizes[5], 13.0);
  EXPECT_EQ(out.sizes[8], 3.0);
  const double region4[5] = {2, 0, 0, 1, 1};
  const double region6[5] = {8, 0, 0, 2.5, 2.5};
  for (std::int32_t ch = 0; ch < 5; ++ch) {
    EXPECT_EQ(out.feature(4, ch, 9), region4[ch]) << ch;
    EXPECT_EQ(out.feature(6, ch, 9), region6[ch]) << ch;
  }
}

TEST(RefineTileCommit, WalksTheEdgesToKeepTheFlagsCurrent) {
  // Outside: (2,0) of the old label 4 -> 1; (0,1), (0,2), (3,1) of the new
  // label 6 that now see only 6 -> 0; (1,0), (3,2) of label 6 still touch
  // another label and keep 1; (1,3), (2,3) of the third label 9 keep 1.
  // Tile: (1,1) sees only 6 -> 0; the other three touch 4 or 9 -> 1.
  // Corner cells (0,0), (0,3), (3,0), (3,3) are not walked.
  const Outcome out = refinetest::runKernel(exampleTile());
  EXPECT_EQ(out.stats.sweeps, 2);
  EXPECT_EQ(out.stats.tileVisits, 2);
  EXPECT_EQ(out.stats.tileMoves, 1);
  EXPECT_EQ(out.flags, columnMajor<std::int32_t>(4, 4, {0, 0, 0, 1,  //
                                                        1, 0, 1, 1,  //
                                                        1, 1, 1, 1,  //
                                                        1, 0, 1, 1}));
}

TEST(RefineTileCommit, InnerCellsOfAFourByFourTileKeepTheirFlags) {
  // A tile of label 1 alone in a field of 2 (ring code 0, allowed by the
  // permissive table) joins 2. Every walked cell now sees only 2 and
  // clears; the four inner cells are on no walked edge and keep the flags
  // they had, here seeded to 1.
  RefineCase c = tileCase(6, 6, 2, 2, 5, 2, 5);
  c.setLabels({2, 2, 2, 2, 2, 2,  //
               2, 1, 1, 1, 1, 2,  //
               2, 1, 1, 1, 1, 2,  //
               2, 1, 1, 1, 1, 2,  //
               2, 1, 1, 1, 1, 2,  //
               2, 2, 2, 2, 2, 2});
  c.setRegion(1, 16, {0, 0, 0, 0, 0});
  c.setRegion(2, 20, {0, 0, 0, 0, 0});
  c.levelTileMasses[1] = {16};
  const auto inner = {c.at(2, 2), c.at(2, 3), c.at(3, 2), c.at(3, 3)};
  const Outcome out = refinetest::runKernel(c, false, [&](std::vector<std::int32_t>& flags) {
    for (std::size_t p : inner) flags[p] = 1;
  });
  EXPECT_EQ(out.labels, std::vector<std::int32_t>(36, 2));
  std::vector<std::int32_t> expected(36, 0);
  for (std::size_t p : inner) expected[p] = 1;
  EXPECT_EQ(out.flags, expected);
  EXPECT_EQ(out.sizes, (std::vector<double>{0, 36}));
  EXPECT_EQ(out.stats.tileMoves, 1);
}

TEST_P(RefineBuilds, ATileThatStayedSeesTheInternalMaximumTheNextSweepRebuilds) {
  // Level 3: the tile of label 1 at rows 2-3, columns 1-2 and the single
  // cell x = (0, 1) at level 3 are the only visits; x comes first.
  //   2 x 2 2      x is region 3 alone, so it joins 2 in sweep 1 (region 2:
  //   2 2 2 2      mass 2 + 1, colour (0 + 3) / 3 = 1). Its link to the
  //   1 T T 2      left carries dissimilarity 9, but no visit after x looks
  //   2 T T 2      at it: only the rebuild of sweep 2 counts it, and takes
  //   2 2 2 2      the internal maximum of 2 from 0 to 9.
  // Every label-2 cell has colour 3, so the tile's contrast towards 2 is 9.
  // Candidates 2 (listed first), then 1 (from (2, 0), contrast 0):
  //   cost(1) = 2 * 16 = 32
  //   cost(2) = colour 1 + 2 * (16 - s) + 10 * excess, with s = 6 cells of 2
  //             that would see only 2: 1 + 20 + 10 * (9 - 0) = 111 in sweep
  //             1, then 1 + 20 + 10 * 0 = 21 in sweep 2.
  // So the tile stays in sweep 1 and joins 2 in sweep 2, although no label
  // and no region mean around it changed in between.
  RefineCase c = tileCase(5, 4, 3, 3, 4, 2, 3);
  c.setLabels({2, 3, 2, 2,  //
               2, 2, 2, 2,  //
               1, 1, 1, 2,  //
               2, 1, 1, 2,  //
               2, 2, 2, 2});
  for (std::int32_t i = 0; i < 5; ++i) {
    for (std::int32_t j = 0; j < 4; ++j) {
      if (c.labels[c.at(i, j)] != 1) c.setCellFeatures(i, j, {3, 0, 0, 0, 0});
    }
  }
  c.cellLevels[c.at(0, 1)] = 3;
  c.setDissimilarity(0, 0, 1, 9.0);
  c.setRegion(1, 5, {0, 0, 0, 0, 0});
  c.setRegion(2, 2, {0, 0, 0, 0, 0});
  c.setRegion(3, 2, {0, 0, 0, 0, 0});
  c.levelTileMasses[1] = {4};
  const Outcome out = run(c);
  EXPECT_EQ(out.labels, columnMajor<std::int32_t>(5, 4, {2, 2, 2, 2,  //
                                                         2, 2, 2, 2,  //
                                                         1, 2, 2, 2,  //
                                                         2, 2, 2, 2,  //
                                                         2, 2, 2, 2}));
  const Outcome kernel = refinetest::runKernel(c);
  EXPECT_EQ(kernel.stats.tileMoves, 1);
  EXPECT_EQ(kernel.stats.cellMoves, 1);
}

// ---- entry checks on the anchors a sweep reaches ----

struct AnchorFault {
  const char* what;
  std::function<void(RefineCase&)> edit;
  const char* expectedText;
};

TEST_P(RefineBuilds, AnchorsThatWouldLeadOutOfBoundsStopTheCall) {
  const std::vector<AnchorFault> faults = {
      {"level outside 1..5", [](RefineCase& c) { c.cellLevels[c.at(1, 1)] = 7; },
       "anchor cell (2, 2) of input 10 (TileAnchors): its CellLevels value 7 lies outside 1..5"},
      {"tile past the grid", [](RefineCase& c) { c.setTile(1, 1, 2, 5, 2, 3); },
       "anchor cell (2, 2): its tile rows 2..5, columns 2..3 (input 1 (CellTileBounds)) do not lie inside the 4 x 4 grid"},
      {"empty tile", [](RefineCase& c) { c.setTile(1, 1, 3, 2, 2, 3); },
       "anchor cell (2, 2): its tile rows 3..2, columns 2..3"},
      {"not square", [](RefineCase& c) { c.setTile(1, 1, 2, 3, 1, 4); },
       "anchor cell (2, 2): its tile (input 1 (CellTileBounds)) is 2 x 4 cells; a tile move needs a square 2 x 2 or "
       "4 x 4 tile"},
      {"3 x 3", [](RefineCase& c) { c.setTile(1, 1, 2, 4, 2, 4); }, "is 3 x 3 cells"},
      {"map row outside the map", [](RefineCase& c) { c.cellMapRows[c.at(1, 1)] = 2; },
       "anchor cell (2, 2): its map position (2, 1) (inputs 3 and 4) lies outside the 1 x 1 map"},
      {"map column 0", [](RefineCase& c) { c.cellMapCols[c.at(1, 1)] = 0; }, "its map position (1, 0)"},
      {"tile row outside the level", [](RefineCase& c) { c.pixelTileMaps[1] = {2, 1}; },
       "anchor cell (2, 2): input 2 (PixelTileMaps) element 2 gives tile (2, 1) at map position (1, 1), outside level "
       "2's 1 x 1 tiles"},
      {"tile column 0", [](RefineCase& c) { c.pixelTileMaps[1] = {1, 0}; }, "gives tile (1, 0)"},
      {"map element too short for two layers", [](RefineCase& c) { c.pixelTileMaps[1] = {1}; },
       "input 2 (PixelTileMaps) element 2 must have at least 2 elements, got 1"},
      {"level features too short", [](RefineCase& c) { c.levelTileFeatures[1] = {0, 0, 0, 0}; },
       "input 17 (LevelTileFeatures) element 2 must have at least 5 elements, got 4"},
      {"level masses too short for the level's tiles",
       [](RefineCase& c) {
         c.levelRows[1] = 2;
         c.levelTileFeatures[1].assign(10, 0.0);
       },
       "input 22 (LevelTileMasses) element 2 must have at least 2 elements, got 1"},
      {"NaN tile count of the anchor's level", [](RefineCase& c) { c.levelCols[1] = std::nan(""); },
       "input 6 (LevelTileColumns) element 2 must be a count from 0 to 2^31 - 1, got nan"},
  };
  for (const AnchorFault& fault : faults) {
    RefineCase c = tileCase(4, 4, 2, 2, 3, 2, 3);
    c.setLabels({2, 2, 2, 2,  //
                 2, 1, 1, 2,  //
                 2, 1, 1, 2,  //
                 2, 2, 2, 2});
    fault.edit(c);
    const Outcome out = refinetest::runModule(module, c);
    EXPECT_FALSE(out.ok) << fault.what;
    EXPECT_NE(out.message.find(fault.expectedText), std::string::npos) << fault.what << ": " << out.message;
  }
}

TEST_P(RefineBuilds, AnchorsNoSweepReachesAreNotChecked) {
  // Level 5 never reads anchors; a cell at the current level is refined on
  // its own even when anchored; tile cells of another label are the
  // caller's guarantee, not a memory fault.
  RefineCase level5(4, 4, 2, 5);
  level5.anchors[level5.at(1, 1)] = 1;
  level5.setTile(1, 1, 1, 9, 1, 1);
  EXPECT_TRUE(run(level5).ok);

  RefineCase sameLevel = tileCase(4, 4, 2, 2, 3, 2, 3);
  sameLevel.cellLevels[sameLevel.at(1, 1)] = 3;
  sameLevel.setTile(1, 1, 0, 7, 2, 3);
  EXPECT_TRUE(run(sameLevel).ok);

  RefineCase mixed = tileCase(4, 4, 2, 2, 3, 2, 3);
  mixed.setLabels({2, 2, 2, 2,  //
                   2, 1, 2, 2,  //
                   2, 1, 1, 2,  //
                   2, 2, 2, 2});
  EXPECT_TRUE(run(mixed).ok);
}

}  // namespace
