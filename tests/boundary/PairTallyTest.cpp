// tilePairTally_mex, loaded from its built module file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <tuple>

#include "BoundaryFixtures.hpp"
#include "tests/support/ModuleHarness.hpp"

namespace {

using boundarytest::SparseOffsets;
using harness::CallResult;
using harness::HostArray;

using boundarytest::TallyCall;

// K is passed apart from the patches so that a test can make the two disagree. The arrays from
// hostInputs are temporaries that live to the end of the call expression, so the views stay valid
// while the module runs.
CallResult callTally(const TallyCall& c, double patchCount) {
  // Static, so the module is loaded on the first call and then shared by the later calls through
  // this helper.
  static const harness::Module module("tilePairTally_mex");
  return module.call(2, harness::views(c.hostInputs(patchCount)));
}

// The ordinary case, in which K matches the number of patches given.
CallResult callTally(const TallyCall& c) { return callTally(c, static_cast<double>(c.patches.size())); }

// Expected tallies as a sparse map from (row, column, slot), 1-based, to a
// count; every element not listed is 0.
using Entries = std::map<std::tuple<int, int, int>, double>;

// Spreads the sparse entries over a column-major rows x cols x 48 array, 24 slots for the offsets
// and 24 for their mirrors. With 4 rows and 5 columns, the key (3, 4, 17) lands at 2 + 4 * 3 + 20
// * 16 = 334.
std::vector<double> dense(const Entries& entries, int rows, int cols) {
  std::vector<double> values(static_cast<std::size_t>(rows) * cols * 48, 0.0);
  for (const auto& [key, count] : entries) {
    const auto [r, c, m] = key;
    values[(r - 1) + rows * (c - 1) + rows * cols * (m - 1)] = count;
  }
  return values;
}

// Compares both outputs in full, so a stray count in an unlisted element fails as well. The counts
// are whole numbers, which doubles hold exactly, so plain equality is enough. The dimensions are
// checked apart because the flat values can't tell 4 x 5 from 5 x 4.
void expectTallies(const CallResult& r, const TallyCall& c, const Entries& split, const Entries& pairs) {
  // A failed call ends this helper before its outputs are read; the test that called it goes on.
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(harness::dimsOf(r.outputs[0].get()), (harness::Dims{std::size_t(c.rows), std::size_t(c.cols), 48}));
  EXPECT_EQ(harness::dimsOf(r.outputs[1].get()), (harness::Dims{std::size_t(c.rows), std::size_t(c.cols), 48}));
  EXPECT_EQ(harness::doubleValues(r.outputs[0].get()), dense(split, c.rows, c.cols)) << "PairSplitCounts";
  EXPECT_EQ(harness::doubleValues(r.outputs[1].get()), dense(pairs, c.rows, c.cols)) << "PairCounts";
}

// Standard-table slots of the offsets a 2 x 2 patch holds:
// (-1,-1) 17, (-1,0) 18, (-1,1) 19, (0,-1) 24; mirrored 32, 31, 30, 25.
TEST(PairTally, TwoPatchesLabellingAPairAlikeAndOneSeparatingItGiveThreeAndOne) {
  TallyCall c;
  c.rows = 4;
  c.cols = 5;
  // Patches are column-major: {(0,0), (1,0), (0,1), (1,1)}.
  c.patches = {{1, 1, 1, 1}, {4, 4, 4, 4}, {2, 1, 1, 1}};
  c.originRows = {2, 2, 2};
  c.originCols = {3, 3, 3};
  // Patch element (a, b) covers pixel (2 + a, 3 + b). Six pairs per patch;
  // the third patch separates element (0, 0) from the other three.
  const Entries pairs = {
      {{3, 4, 17}, 3}, {{2, 3, 32}, 3},  // (1,1) - (0,0)
      {{3, 3, 18}, 3}, {{2, 3, 31}, 3},  // (1,0) - (0,0)
      {{3, 4, 18}, 3}, {{2, 4, 31}, 3},  // (1,1) - (0,1)
      {{3, 3, 19}, 3}, {{2, 4, 30}, 3},  // (1,0) - (0,1)
      {{2, 4, 24}, 3}, {{2, 3, 25}, 3},  // (0,1) - (0,0)
      {{3, 4, 24}, 3}, {{3, 3, 25}, 3},  // (1,1) - (1,0)
  };
  // Labels are compared within one patch, so the 1s of the first patch and the 4s of the second
  // are both uniform and split nothing. The third patch splits the three pairs that contain its
  // element (0, 0); its pair (1, 0) - (0, 1) is 1 against 1 and stays out.
  const Entries split = {
      {{3, 4, 17}, 1}, {{2, 3, 32}, 1},
      {{3, 3, 18}, 1}, {{2, 3, 31}, 1},
      {{2, 4, 24}, 1}, {{2, 3, 25}, 1},
  };
  expectTallies(callTally(c), c, split, pairs);
}

TEST(PairTally, StandardTableOnAFullPatchCountsEveryWindowSlotOnceAtTheCentre) {
  TallyCall c;
  c.side = 7;
  c.rows = 9;
  c.cols = 11;
  // Labels split between patch columns 2 and 3: 1 on the left, 2 on the right.
  std::vector<std::uint8_t> patch(49);
  for (int b = 0; b < 7; ++b)
    for (int a = 0; a < 7; ++a) patch[a + 7 * b] = b < 3 ? 1 : 2;
  c.patches = {patch};
  // With origin (2, 3) the patch covers rows 2 to 8 and columns 3 to 9 of the 9 x 11 image, which
  // leaves uncovered pixels on every side for the check further down.
  c.originRows = {2};
  c.originCols = {3};
  const CallResult r = callTally(c);
  ASSERT_TRUE(r.ok) << r.message;
  const std::vector<double> split = harness::doubleValues(r.outputs[0].get());
  const std::vector<double> pairs = harness::doubleValues(r.outputs[1].get());
  // Reads a tally at a 1-based pixel and slot; a slot's plane holds 9 * 11 = 99 elements.
  auto at = [&](const std::vector<double>& v, int row, int col, int slot) {
    return v[(row - 1) + 9 * (col - 1) + 99 * (slot - 1)];
  };

  // Patch centre (3, 3) is pixel (5, 6): all 48 neighbours lie in the patch;
  // those to its left (column offsets -3..-1) carry the other label.
  const std::vector<int> leftSlots = {1, 2, 3, 8, 9, 10, 15, 16, 17, 22, 23, 24, 28, 29, 30, 35, 36, 37, 42, 43, 44};
  // Slot 49 - m holds the negated offset of slot m. Slot 28, for example, mirrors slot 21, (-1,
  // 3), and so points to (1, -3), which is on the left. The centre is in patch column 3 with label
  // 2, so just the neighbours in columns 0 to 2 differ.
  for (int m = 1; m <= 48; ++m) {
    EXPECT_EQ(at(pairs, 5, 6, m), 1.0) << "slot " << m;
    const bool left = std::find(leftSlots.begin(), leftSlots.end(), m) != leftSlots.end();
    EXPECT_EQ(at(split, 5, 6, m), left ? 1.0 : 0.0) << "slot " << m;
  }
  // Patch element (0, 0), pixel (2, 3): every offset of slots 1..24 leaves
  // the patch upwards or to the left; of the mirrored slots those pointing
  // down or right with a column offset of 0 or more stay inside.
  const std::vector<int> cornerSlots = {25, 26, 27, 31, 32, 33, 34, 38, 39, 40, 41, 45, 46, 47, 48};
  // From the corner an offset can reach 3 rows down and 3 columns right, a block of 4 x 4
  // elements; without the corner itself that leaves the 15 slots listed.
  for (int m = 1; m <= 48; ++m) {
    const bool inside = std::find(cornerSlots.begin(), cornerSlots.end(), m) != cornerSlots.end();
    EXPECT_EQ(at(pairs, 2, 3, m), inside ? 1.0 : 0.0) << "slot " << m;
  }
  // Pixels outside the patch get nothing, in any slot.
  for (int row = 1; row <= 9; ++row)
    for (int col = 1; col <= 11; ++col) {
      if (row >= 2 && row <= 8 && col >= 3 && col <= 9) continue;
      // ASSERT stops at the first stray count instead of reporting up to 48 for each pixel.
      for (int m = 1; m <= 48; ++m) ASSERT_EQ(at(pairs, row, col, m), 0.0) << row << "," << col << " slot " << m;
    }
  // The standard table holds 660 pairs of a 7 x 7 patch, each counted twice.
  double total = 0;
  // An offset (dr, dc) fits (7 - |dr|) * (7 - |dc|) times. The three upper rows give (4 + 5 + 6) *
  // (4 + 5 + 6 + 7 + 6 + 5 + 4) = 15 * 37 = 555 pairs and row offset 0 gives 7 * (4 + 5 + 6) =
  // 105, together 660.
  for (double v : pairs) total += v;
  EXPECT_EQ(total, 1320.0);
}

TEST(PairTally, SideFiveReadsTheFirstTwentyFiveBytesOfEachBlockWithStrideFive) {
  TallyCall c;
  c.side = 5;
  c.rows = 6;
  c.cols = 7;
  SparseOffsets left;
  // Entry 24 alone takes part, so each counted pair is an element and its left neighbour, seen in
  // slot 24 from the right pixel and in slot 25 from the left one.
  left.set(24, 0, -1);
  c.rowOffsets = left.rows;
  c.colOffsets = left.cols;
  std::vector<std::uint8_t> block(49, 9);  // bytes 25..48 must not be read
  for (int e = 0; e < 25; ++e) block[e] = 1;
  block[5] = 2;  // element (0, 1) with stride 5; with stride 7 it would be (5, 0)
  c.patches = {block};
  c.originRows = {2};
  c.originCols = {2};
  Entries pairs, split;
  // Column 0 has no left neighbour inside the patch, so b starts at 1, which gives 5 * 4 = 20
  // pairs. Element (a, b) is pixel (2 + a, 2 + b) and its neighbour is one column less.
  for (int a = 0; a < 5; ++a)
    for (int b = 1; b < 5; ++b) {
      pairs[{2 + a, 2 + b, 24}] = 1;
      pairs[{2 + a, 1 + b, 25}] = 1;
    }
  // Element (0, 1) differs from (0, 0) and from (0, 2).
  split[{2, 3, 24}] = 1;
  // Pixel (2, 3) takes part in both split pairs: as the right end against (2, 2) in slot 24, and
  // as the left end against (2, 4) in slot 25.
  split[{2, 2, 25}] = 1;
  split[{2, 4, 24}] = 1;
  split[{2, 3, 25}] = 1;
  expectTallies(callTally(c), c, split, pairs);
}

TEST(PairTally, AnOffsetListedTwiceIsCountedInEachOfItsSlotPairs) {
  TallyCall c;
  c.rows = 2;
  c.cols = 3;
  SparseOffsets twice;
  // The mirrors of entries 1 and 24 are slots 48 and 25, so one pair of elements must show up in
  // four places.
  twice.set(1, 0, -1).set(24, 0, -1);
  c.rowOffsets = twice.rows;
  c.colOffsets = twice.cols;
  c.patches = {{1, 1, 2, 1}};  // element (0, 1) differs from (0, 0)
  c.originRows = {1};
  c.originCols = {1};
  const Entries pairs = {
      {{1, 2, 1}, 1}, {{1, 1, 48}, 1}, {{1, 2, 24}, 1}, {{1, 1, 25}, 1},
      {{2, 2, 1}, 1}, {{2, 1, 48}, 1}, {{2, 2, 24}, 1}, {{2, 1, 25}, 1},
  };
  // Column-major, the patch has 1 and 2 in its first row but 1 and 1 in its second, so the second
  // row adds pairs and no split.
  const Entries split = {{{1, 2, 1}, 1}, {{1, 1, 48}, 1}, {{1, 2, 24}, 1}, {{1, 1, 25}, 1}};
  expectTallies(callTally(c), c, split, pairs);
}

TEST(PairTally, OverlappingPatchesAddUpAndUncoveredPixelsKeepZero) {
  TallyCall c;
  c.rows = 4;
  c.cols = 3;
  SparseOffsets left;
  left.set(24, 0, -1);
  c.rowOffsets = left.rows;
  c.colOffsets = left.cols;
  // Rows 1-2 and rows 2-3 of columns 1-2: the pair in row 2 lies in both.
  c.patches = {{1, 1, 1, 1}, {1, 1, 1, 1}};
  c.originRows = {1, 2};
  c.originCols = {1, 1};
  // Row 2 is counted by both patches and gets 2. Row 4 and column 3 are in neither patch, so they
  // are absent here and must be 0.
  const Entries pairs = {
      {{1, 2, 24}, 1}, {{1, 1, 25}, 1},
      {{2, 2, 24}, 2}, {{2, 1, 25}, 2},
      {{3, 2, 24}, 1}, {{3, 1, 25}, 1},
  };
  // Both patches are uniform, hence the empty split map.
  expectTallies(callTally(c), c, {}, pairs);
}

TEST(PairTally, NoPatchAnEmptyPatchOrASideOfOneLeavesBothTalliesZero) {
  // Each case gives valid arrays but a side or patch count that leaves no pair to count; the
  // module must accept it and return zeros, not an error.
  struct Case {
    const char* what;
    double side;
    double count;
  };
  for (const Case& k : {Case{"K = 0", 7, 0}, Case{"K < 0", 7, -3}, Case{"s = 0", 0, 2}, Case{"s < 0", -4, 2},
                        Case{"s = 1, no (0, 0) offset", 1, 2}}) {
    TallyCall c;
    c.side = k.side;
    c.rows = 3;
    c.cols = 5;
    // Full blocks of 49 bytes with two different labels, so that a pair counted by mistake could
    // show as a split too.
    c.patches = {std::vector<std::uint8_t>(49, 1), std::vector<std::uint8_t>(49, 2)};
    // For side 1 these origins are two opposite corners of the 3 x 5 image and so are valid. With
    // K = 0 the side of 7 exceeds the image, which must not matter when no patch is used.
    c.originRows = {1, 3};
    c.originCols = {1, 5};
    SCOPED_TRACE(k.what);
    expectTallies(callTally(c, k.count), c, {}, {});
  }
}

TEST(PairTally, AnEmptyImageGivesEmptyTalliesWhenNothingIsCounted) {
  TallyCall c;
  c.rows = 0;
  c.cols = 4;
  // No row exists for the default side of 2 to fit in, yet with K = 0 the call must succeed and
  // keep the other dimensions, 0 x 4 x 48.
  const CallResult r = callTally(c, 0);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(harness::dimsOf(r.outputs[0].get()), (harness::Dims{0, 4, 48}));
}

// Recount with the obvious loops: every pair of patch elements at offset n.
TEST(PairTally, OverlappingRandomPatchesMatchARecountAndMirrorEverySlotPair) {
  boundarytest::Lcg random(7);
  TallyCall c;
  c.side = 7;
  c.rows = 13;
  c.cols = 10;
  for (int k = 0; k < 12; ++k) {
    std::vector<std::uint8_t> patch(49);
    for (auto& label : patch) label = static_cast<std::uint8_t>(random.below(3));
    c.patches.push_back(patch);
    // A patch of side 7 fits from row 1 to 13 - 6 = 7 and from column 1 to 10 - 6 = 4. Wherever
    // they start in these ranges, all patches share row 7, columns 4 to 7, so overlap is certain.
    c.originRows.push_back(1 + random.below(c.rows - 6));
    c.originCols.push_back(1 + random.below(c.cols - 6));
  }
  const CallResult r = callTally(c);
  ASSERT_TRUE(r.ok) << r.message;
  const std::vector<double> split = harness::doubleValues(r.outputs[0].get());
  const std::vector<double> pairs = harness::doubleValues(r.outputs[1].get());

  const int plane = c.rows * c.cols;
  std::vector<double> expectSplit(split.size(), 0.0), expectPairs(pairs.size(), 0.0);
  for (std::size_t k = 0; k < c.patches.size(); ++k)
    for (int n = 0; n < 24; ++n)
      for (int a = 0; a < 7; ++a)
        for (int b = 0; b < 7; ++b) {
          // The partner of element (a, b) at offset n; a pair counts just when the partner is in
          // the same patch, even if its pixel is elsewhere in the image.
          const int a2 = a + static_cast<int>(c.rowOffsets[n]), b2 = b + static_cast<int>(c.colOffsets[n]);
          if (a2 < 0 || a2 >= 7 || b2 < 0 || b2 >= 7) continue;
          const int r1 = static_cast<int>(c.originRows[k]) - 1 + a, c1 = static_cast<int>(c.originCols[k]) - 1 + b;
          // Zero-based column-major pixels of the two elements; q is p moved by the same offset.
          const int p = r1 + c.rows * c1, q = (r1 + a2 - a) + c.rows * (c1 + b2 - b);
          const bool differ = c.patches[k][a + 7 * b] != c.patches[k][a2 + 7 * b2];
          expectPairs[p + plane * n] += 1;
          // With n counted from 0 the mirror of plane n is 47 - n: n = 23 is slot 24 and its
          // mirror, plane 24, is slot 25.
          expectPairs[q + plane * (47 - n)] += 1;
          // The bool adds 1 for a differing pair and 0 for an equal one.
          expectSplit[p + plane * n] += differ;
          expectSplit[q + plane * (47 - n)] += differ;
        }
  EXPECT_EQ(pairs, expectPairs);
  EXPECT_EQ(split, expectSplit);
  // Slot n at p equals slot 49 - n at p + o_n wherever both lie in the image.
  for (int n = 0; n < 24; ++n)
    for (int col = 0; col < c.cols; ++col)
      for (int row = 0; row < c.rows; ++row) {
        const int row2 = row + static_cast<int>(c.rowOffsets[n]), col2 = col + static_cast<int>(c.colOffsets[n]);
        // No test against the last row is needed: row offsets run from -3 to 0, so row2 is never
        // below row.
        if (row2 < 0 || col2 < 0 || col2 >= c.cols) continue;
        const int p = row + c.rows * col, q = row2 + c.rows * col2;
        ASSERT_EQ(pairs[p + plane * n], pairs[q + plane * (47 - n)]);
        ASSERT_EQ(split[p + plane * n], split[q + plane * (47 - n)]);
        // A split is one of the counted pairs, so it can't outnumber them.
        ASSERT_LE(split[p + plane * n], pairs[p + plane * n]);
      }
}

TEST(PairTally, LogicalPatchesAreReadAsBytes) {
  static const harness::Module module("tilePairTally_mex");
  std::vector<std::uint8_t> block(49, 0);
  block[2] = 1;  // side 2: element (0, 1) true, the rest false
  // A single patch as a plain 7 x 7 array, without a third dimension.
  HostArray patches = harness::logicals({7, 7}, block);
  SparseOffsets left;
  left.set(24, 0, -1);
  HostArray dr = harness::doubles({1, 24}, left.rows), dc = harness::doubles({1, 24}, left.cols);
  HostArray one = harness::scalar(1), two = harness::scalar(2);
  // The scalar 1 serves as both origins and as K, and the scalar 2 as side, rows and columns, so
  // the patch fills a 2 x 2 image exactly.
  const CallResult r = module.call(2, {two.get(), patches.get(), dr.get(), dc.get(), one.get(), one.get(), two.get(),
                                       two.get(), one.get()});
  ASSERT_TRUE(r.ok) << r.message;
  const std::vector<double> split = harness::doubleValues(r.outputs[0].get());
  // The planes hold 4 elements; pixel (1, 2) is element 0 + 2 * 1 = 2 and slot 24 is plane 23.
  EXPECT_EQ(split[2 + 4 * 23], 1.0);  // pixel (1, 2), slot 24
  EXPECT_EQ(split[0 + 4 * 24], 1.0);  // pixel (1, 1), slot 25
  EXPECT_EQ(split[3 + 4 * 23], 0.0);  // pixel (2, 2): both false
}

// Input the kernel would read or write out of bounds is refused by name.
TEST(PairTally, InputOutsideTheGuaranteesRaisesAnErrorNamingIt) {
  // One change to a valid call, which may alter the inputs or K, and the part of the message it
  // must bring up.
  struct Fault {
    const char* what;
    void (*change)(TallyCall&, double&);
    const char* expected;
  };
  // Messages number elements from 1, so originRows[1] is reported as element 2. Three blocks need
  // 3 * 49 = 147 bytes where two give 98, and 10000 * 5000 * 48 = 2400000000 is above the largest
  // signed 32-bit value, 2147483647.
  const std::vector<Fault> faults = {
      {"patch above the image", [](TallyCall& c, double&) { c.originRows[1] = 0; },
       "input 5 (patch origin rows) element 2 is 0: a patch of side 2 lies inside the image's 4 rows only from 1 to 3"},
      {"patch below the image", [](TallyCall& c, double&) { c.originRows[0] = 4; },
       "input 5 (patch origin rows) element 1 is 4"},
      {"patch right of the image", [](TallyCall& c, double&) { c.originCols[0] = 5; },
       "input 6 (patch origin columns) element 1 is 5: a patch of side 2 lies inside the image's 5 columns only from 1 to 4"},
      {"patch larger than the image", [](TallyCall& c, double&) { c.rows = 1; },
       "input 5 (patch origin rows) element 1: a patch of side 2 does not fit in the image's 1 rows"},
      {"side above 7", [](TallyCall& c, double&) { c.side = 8; }, "input 1 (patch side s) must be at most 7, got 8"},
      {"fractional origin", [](TallyCall& c, double&) { c.originCols[1] = 1.5; },
       "input 6 (patch origin columns) element 2 must be a whole number, got 1.5"},
      {"NaN origin", [](TallyCall& c, double&) { c.originRows[0] = std::nan(""); },
       "input 5 (patch origin rows) element 1 must be a whole number, got nan"},
      {"fractional offset", [](TallyCall& c, double&) { c.colOffsets[4] = -0.5; },
       "input 4 (column offsets) element 5 must be a whole number, got -0.5"},
      {"infinite offset", [](TallyCall& c, double&) { c.rowOffsets[0] = -INFINITY; },
       "input 3 (row offsets) element 1 must be a whole number, got -inf"},
      {"short offset table", [](TallyCall& c, double&) { c.rowOffsets.resize(23); },
       "input 3 (row offsets) must have at least 24 elements, got 23"},
      {"fewer origins than patches", [](TallyCall& c, double&) { c.originCols.resize(1); },
       "input 6 (patch origin columns) must have at least 2 elements, got 1"},
      {"fewer patch blocks than K", [](TallyCall&, double& count) { count = 3; },
       "input 2 (LabelPatches) must have at least 147 elements, got 98"},
      {"negative rows", [](TallyCall& c, double&) { c.rows = -1; }, "input 7 (image rows H) must be 0 or more, got -1"},
      {"outputs past 32-bit indices", [](TallyCall& c, double&) { c.rows = 10000, c.cols = 5000; },
       "each H x W x 48 output (2400000000 elements) exceeds the 32-bit index range"},
  };
  for (const Fault& f : faults) {
    TallyCall c;
    c.patches = {{1, 1, 2, 2}, {1, 2, 1, 2}};
    // Before the change the call is valid and at its limits: side 2 allows rows 1 to 3 and columns
    // 1 to 4 in the 4 x 5 image, and the patches start at (1, 4) and (3, 1).
    c.originRows = {1, 3};
    c.originCols = {4, 1};
    double count = 2;
    f.change(c, count);
    // The count must be back at this value after the refusal, so neither the inputs nor outputs
    // begun before the error may stay allocated.
    const long before = harness::liveArrays();
    const CallResult r = callTally(c, count);
    EXPECT_FALSE(r.ok) << f.what;
    EXPECT_EQ(r.errorId, "tilePairTally_mex:badInput") << f.what;
    // A search, not a comparison, because several expected texts are just the beginning of the
    // message.
    EXPECT_NE(r.message.find(std::string("tilePairTally_mex: ") + f.expected), std::string::npos)
        << f.what << ": " << r.message;
    EXPECT_EQ(harness::liveArrays(), before) << f.what;
  }
}

TEST(PairTally, PatchesOfAnotherClassAreRefused) {
  static const harness::Module module("tilePairTally_mex");
  // All 49 elements are there and the other inputs describe a valid patch of side 7 in a 7 x 7
  // image, so the class is the sole reason to refuse.
  HostArray patches = harness::doubles({1, 49}, std::vector<double>(49, 1.0));
  HostArray dr = harness::doubles({1, 24}, boundarytest::standardRowOffsets());
  HostArray dc = harness::doubles({1, 24}, boundarytest::standardColOffsets());
  HostArray one = harness::scalar(1), seven = harness::scalar(7);
  const CallResult r = module.call(2, {seven.get(), patches.get(), dr.get(), dc.get(), one.get(), one.get(),
                                       seven.get(), seven.get(), one.get()});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("input 2 (LabelPatches) must be uint8, int8 or logical, got double"), std::string::npos)
      << r.message;
}

}  // namespace
