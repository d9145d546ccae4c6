// The refinement modules' entry: copies, sizes, initial flags, output slots
// and the checks that keep a bad call from touching memory out of bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "tests/refine/RefineBuilds.hpp"

namespace {

using refinetest::columnMajor;
using refinetest::Outcome;
using refinetest::RefineCase;

using refinetest::RefineBuilds;

// The fixture of every module test of this program (here and in the other
// Refine*Test files).
INSTANTIATE_TEST_SUITE_P(Refine, RefineBuilds, harness::bothBuildsOf("refineSegmentMap_mex"), harness::moduleName);

// With no label change anywhere, no cell is a boundary cell and nothing moves, so the outputs must
// equal the inputs exactly. The map comes back as H x W, the means as N x 5 and the masses as 1 x
// N.
TEST_P(RefineBuilds, OneLabelEverywhereReturnsExactCopies) {
  RefineCase c(2, 3, 2);
  c.setRegion(1, 6.0, {0.5, 0.25, 0.125, 1.5, 2.0});
  c.setRegion(2, 0.0, {9.0, 8.0, 7.0, 6.0, 5.0});  // no cell carries it
  // This cell's colour is deliberately out of line with the means of region 1: a module that
  // recomputed the means from the cells, rather than copying them, would fail the comparison
  // below.
  c.setCellFeatures(0, 1, {3.0, 0.0, 0.0, 1.0, 2.0});
  const std::vector<harness::HostArray> inputs = c.hostInputs();
  // raw only borrows the pointers held by inputs, so inputs has to outlive the call.
  std::vector<const mxArray*> raw;
  for (const auto& a : inputs) raw.push_back(a.get());
  const harness::CallResult r = module.call(3, raw);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(harness::dimsOf(r.outputs[0].get()), (harness::Dims{2, 3}));
  EXPECT_EQ(harness::dimsOf(r.outputs[1].get()), (harness::Dims{2, 5}));
  EXPECT_EQ(harness::dimsOf(r.outputs[2].get()), (harness::Dims{1, 2}));
  EXPECT_EQ(harness::int32Values(r.outputs[0].get()), c.labels);
  EXPECT_EQ(harness::doubleValues(r.outputs[1].get()), c.regionFeatures);
  EXPECT_EQ(harness::doubleValues(r.outputs[2].get()), c.regionSizes);
  // The inputs are the sources of the copies and stay as they were.
  EXPECT_EQ(harness::int32Values(inputs[6].get()), c.labels);
  // Slots count from 0 here but from 1 in the error texts: inputs[14] is input 15
  // (RegionFeatures).
  EXPECT_EQ(harness::doubleValues(inputs[14].get()), c.regionFeatures);
  EXPECT_EQ(harness::doubleValues(inputs[12].get()), c.regionSizes);
}

TEST_P(RefineBuilds, AGridWithNoRowsReturnsAnEmptyMapAndTheCopies) {
  RefineCase c(0, 3, 2);
  // Element 4 belongs to level 5, whose tile counts give the H x W of the grid.
  c.levelRows[4] = 0.6;  // truncates to H = 0
  c.setRegion(1, 2.0, {1, 2, 3, 4, 5});
  const Outcome out = refinetest::runModule(module, c);
  ASSERT_TRUE(out.ok) << out.message;
  EXPECT_TRUE(out.labels.empty());
  // Means and masses are sized by N, not by the grid, so they come back in full although the map
  // is empty.
  EXPECT_EQ(out.features, c.regionFeatures);
  EXPECT_EQ(out.sizes, c.regionSizes);
}

TEST_P(RefineBuilds, TruncatesFractionalScalarsAndCounts) {
  // Level 5.7 reads as 5, its tile counts 2.9 and 3.2 as 2 and 3, N 2.9 as 2.
  RefineCase c(2, 3, 2);
  // Rounding to nearest would be refused: 2.9 rows would become 3, and a 3 x 3 grid needs 45 cell
  // features where the case holds 30. Likewise level 5.7 would become 6, past the last level, and
  // N 2.9 would ask for 15 region features out of 10.
  c.levelRows[4] = 2.9;
  c.levelCols[4] = 3.2;
  const std::vector<harness::HostArray> base = c.hostInputs();
  std::vector<const mxArray*> raw;
  for (const auto& a : base) raw.push_back(a.get());
  const harness::HostArray level = harness::scalar(5.7);
  const harness::HostArray regions = harness::scalar(2.9);
  // Only the borrowed pointers are swapped, for level (input 16) and N (input 18); both
  // replacement arrays are locals that live until the call is over.
  raw[15] = level.get();
  raw[17] = regions.get();
  const harness::CallResult r = module.call(3, raw);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(harness::dimsOf(r.outputs[0].get()), (harness::Dims{2, 3}));
  EXPECT_EQ(harness::dimsOf(r.outputs[2].get()), (harness::Dims{1, 2}));
}

TEST_P(RefineBuilds, FillsOnlyTheOutputSlotsTheCallerHasRoomFor) {
  RefineCase c(1, 2, 2);
  c.setLabels({1, 2});
  // A MEX function may set its first output even when nlhs is 0, so both 0 and 1 expect one array.
  for (int nlhs : {0, 1, 2, 3}) {
    // Counted before the inner block builds its inputs. The block's end releases inputs and
    // results, so any surplus afterwards is an array the call created and did not hand back, such
    // as a copy for a slot the caller did not ask for.
    const long before = harness::liveArrays();
    {
      const std::vector<harness::HostArray> inputs = c.hostInputs();
      std::vector<const mxArray*> raw;
      for (const auto& a : inputs) raw.push_back(a.get());
      const harness::CallResult r = module.call(nlhs, raw);
      ASSERT_TRUE(r.ok) << r.message;
      ASSERT_EQ(r.outputs.size(), static_cast<std::size_t>(nlhs < 1 ? 1 : nlhs));
      for (const auto& out : r.outputs) EXPECT_NE(out, nullptr) << "nlhs " << nlhs;
    }
    EXPECT_EQ(harness::liveArrays(), before) << "nlhs " << nlhs;
  }
}

TEST(RefineFlags, MarkEveryCellWithAnInGridNeighbourOfAnotherLabel) {
  // Border cells are judged by their in-grid neighbours only; diagonals do not count.
  const std::vector<std::int32_t> labels = columnMajor<std::int32_t>(3, 4, {1, 1, 1, 2,  //
                                                                              1, 1, 1, 2,  //
                                                                              3, 1, 1, 1});
  // The filler 7 is neither of the two flag values, so a cell that is skipped shows up; zeros must
  // be written, not assumed.
  std::vector<std::int32_t> flags(12, 7);
  refine::initRefineFlags({labels.data(), labels.size()}, {3, 4}, {flags.data(), flags.size()});
  // Cell (1, 1) shows the diagonal rule: its four direct neighbours are all 1 and only the
  // diagonal (2, 0) holds 3, so its flag is 0. Cell (0, 2) has a 2 on its right and gets 1.
  EXPECT_EQ(flags, columnMajor<std::int32_t>(3, 4, {0, 0, 1, 1,  //
                                                    1, 0, 1, 1,  //
                                                    1, 1, 0, 1}));
  // A lone cell has no in-grid neighbour at all, so its flag must be overwritten with 0.
  std::vector<std::int32_t> single = {4};
  std::vector<std::int32_t> singleFlag = {9};
  refine::initRefineFlags({single.data(), 1}, {1, 1}, {singleFlag.data(), 1});
  EXPECT_EQ(singleFlag[0], 0);
}

TEST(RefineFlags, GridsOfOneOrTwoRowsOrOneColumn) {
  // Shapes where the first and last row, or the first and last column, are
  // the same or adjacent: each cell still looks at its in-grid neighbours only.
  struct Shape {
    std::int32_t rows, cols;
    std::vector<std::int32_t> labels, flags;  // row by row
  };
  // In the 2 x 3 shape only (0, 2) carries label 2, so it is flagged together with its left
  // neighbour (0, 1) and the cell below, (1, 2). The 1 x 5 and 5 x 1 shapes share their values,
  // which checks both directions alike.
  const Shape shapes[] = {
      {1, 5, {2, 2, 3, 3, 3}, {0, 1, 1, 0, 0}},
      {5, 1, {2, 2, 3, 3, 3}, {0, 1, 1, 0, 0}},
      {2, 3, {1, 1, 2,  //
              1, 1, 1},
       {0, 1, 1,  //
        0, 0, 1}},
      {2, 1, {4, 5}, {1, 1}},
  };
  for (const Shape& shape : shapes) {
    // Turns the readable row-by-row lists into the column-major order of the kernel. In the 2 x 3
    // shape, cell (0, 2) moves from index 2 to index 0 + 2 * 2 = 4.
    auto columns = [&](const std::vector<std::int32_t>& rowMajor) {
      std::vector<std::int32_t> v(rowMajor.size());
      for (std::int32_t i = 0; i < shape.rows; ++i) {
        for (std::int32_t j = 0; j < shape.cols; ++j) v[i + shape.rows * j] = rowMajor[i * shape.cols + j];
      }
      return v;
    };
    const std::vector<std::int32_t> labels = columns(shape.labels);
    std::vector<std::int32_t> flags(labels.size(), 7);
    refine::initRefineFlags({labels.data(), labels.size()}, {shape.rows, shape.cols}, {flags.data(), flags.size()});
    EXPECT_EQ(flags, columns(shape.flags)) << shape.rows << " x " << shape.cols;
  }
}

// ---- faults ----

struct EntryFault {
  const char* what;
  // Runs before the input arrays are built and suits wrong values; replace runs afterwards and
  // suits wrong classes, shapes or counts. Each entry uses one of the two, so a case has a single
  // fault.
  std::function<void(RefineCase&)> edit;                         // on the case
  std::function<void(std::vector<harness::HostArray>&)> replace;  // on the built inputs
  // Looked up as a part of the message, so the module name in front of it is left out.
  const char* expectedText;
};

// The texts assume the 2 x 3 grid with N = 2 of the test below: 5 * 6 = 30 cell features, 4 * 6 =
// 24 evidence values and 5 * 2 = 10 region features. Cells are reported from 1 and labels are
// column-major, so labels[3] is cell (2, 2) and labels[4] is cell (1, 3).
std::vector<EntryFault> entryFaults() {
  using Inputs = std::vector<harness::HostArray>;
  auto none = [](RefineCase&) {};
  auto keep = [](Inputs&) {};
  return {
      {"missing input", none, [](Inputs& in) { in.pop_back(); },
       "input 24 (map columns) is missing: the call passed 23 inputs"},
      {"labels of another class", none,
       [](Inputs& in) { in[6] = harness::doubles({2, 3}, std::vector<double>(6, 1.0)); },
       "input 7 (LabelMap) must be int32, got double"},
      {"ring table of another class", none,
       [](Inputs& in) { in[19] = harness::uint8s({4096, 1}, std::vector<std::uint8_t>(4096, 1)); },
       "input 20 (RingLookup12) must be int32, got uint8"},
      {"too few cell features for H x W", none,
       [](Inputs& in) { in[8] = harness::doubles({2, 3, 4}, std::vector<double>(24, 0.0)); },
       "input 9 (TileFeatures) must have at least 30 elements, got 24"},
      {"too few evidence values", none,
       [](Inputs& in) { in[11] = harness::doubles({2, 3}, std::vector<double>(6, 0.0)); },
       "input 12 (NeighbourEvidence4) must have at least 24 elements, got 6"},
      {"too few region features for N", none,
       [](Inputs& in) { in[14] = harness::doubles({1, 9}, std::vector<double>(9, 0.0)); },
       "input 15 (RegionFeatures) must have at least 10 elements, got 9"},
      {"short topology table", none,
       [](Inputs& in) { in[18] = harness::int32s({255, 1}, std::vector<std::int32_t>(255, 1)); },
       "input 19 (TopologyLookup) must have at least 256 elements, got 255"},
      {"label 0", [](RefineCase& c) { c.labels[3] = 0; }, keep,
       "input 7 (LabelMap) holds 0 at cell (2, 2); labels must lie in 1..N = 2"},
      {"label above N", [](RefineCase& c) { c.labels[4] = 3; }, keep,
       "input 7 (LabelMap) holds 3 at cell (1, 3); labels must lie in 1..N = 2"},
      {"level 0", none, [](Inputs& in) { in[15] = harness::scalar(0.9); }, "input 16 (level) must lie in 1..5, got 0"},
      {"level 6", none, [](Inputs& in) { in[15] = harness::scalar(6); }, "input 16 (level) must lie in 1..5, got 6"},
      {"negative N", none, [](Inputs& in) { in[17] = harness::scalar(-1); }, "input 18 (N) must be 0 or more, got -1"},
      {"NaN tile-row count", [](RefineCase& c) { c.levelRows[4] = std::nan(""); }, keep,
       "input 5 (LevelTileRows) element 5 must be a count from 0 to 2^31 - 1, got nan"},
      {"negative tile-column count", [](RefineCase& c) { c.levelCols[4] = -2; }, keep,
       "input 6 (LevelTileColumns) element 5 must be a count from 0 to 2^31 - 1, got -2"},
      {"too few level counts", none, [](Inputs& in) { in[4] = harness::doubles({1, 4}, {1, 1, 1, 1}); },
       "input 5 (LevelTileRows) must have at least 5 elements, got 4"},
      {"grid past the 32-bit index range",
       [](RefineCase& c) {
         // 30000 * 30000 = 900000000 still fits in 32 bits; only the 5 feature layers, 4500000000
         // elements, do not. A check of H * W alone would let this through. The arrays stay small,
         // so the expected text also requires the range check to come before the element counts
         // are compared.
         c.levelRows[4] = 30000;
         c.levelCols[4] = 30000;
       },
       keep, "the 5 feature layers of the H x W grid (4500000000 elements) exceeds the 32-bit index range"},
      {"map past the 32-bit index range", [](RefineCase& c) { c.mapRows = c.mapCols = 40000; }, keep,
       "the 2 layers of the PixelTileMap grid (3200000000 elements) exceeds the 32-bit index range"},
      {"per-level features not a cell", none, [](Inputs& in) { in[16] = harness::scalar(1); },
       "input 17 (LevelTileFeatures) must be a cell array, got double"},
      {"per-level masses with four elements", none,
       [](Inputs& in) {
         // Each element is a valid scalar, so only the count, four for five levels, is at fault.
         std::vector<harness::HostArray> four;
         for (int l = 0; l < 4; ++l) four.push_back(harness::scalar(1));
         in[21] = harness::cell(std::move(four));
       },
       "input 22 (LevelTileMasses) must have at least 5 elements, got 4"},
      {"per-level map element empty", none,
       [](Inputs& in) {
         std::vector<harness::HostArray> maps;
         // Only l == 2 is empty, which the message names as element 3; its value list must be
         // empty too, to match the 1 x 0 shape.
         for (int l = 0; l < 5; ++l) maps.push_back(harness::int32s({1, l == 2 ? 0u : 1u}, l == 2 ? std::vector<std::int32_t>{} : std::vector<std::int32_t>{0}));
         in[1] = harness::cell(std::move(maps));
       },
       "input 2 (PixelTileMaps) element 3 must be a non-empty numeric array, got an empty int32"},
      {"per-level element of a non-numeric class", none,
       [](Inputs& in) {
         std::vector<harness::HostArray> feats;
         // The nested cell array is 1 x 1, hence not empty, so it has to be refused for its class.
         for (int l = 0; l < 5; ++l) feats.push_back(l == 0 ? harness::zeros(mxCELL_CLASS, {1, 1}) : harness::scalar(0));
         in[16] = harness::cell(std::move(feats));
       },
       "input 17 (LevelTileFeatures) element 1 must be a non-empty numeric array, got cell"},
  };
}

TEST_P(RefineBuilds, BadInputsStopWithAnErrorNamingTheInput) {
  for (const EntryFault& fault : entryFaults()) {
    // Built afresh for each fault, so that no edit carries over to the next one.
    RefineCase c(2, 3, 2);
    c.setLabels({1, 1, 2,  //
                 1, 2, 2});
    // Has to follow setLabels, which would otherwise overwrite the edited labels, and precede
    // hostInputs, which builds the arrays from the case.
    fault.edit(c);
    std::vector<harness::HostArray> inputs = c.hostInputs();
    fault.replace(inputs);
    // The pointers are gathered only after replace has run: it may swap an array or drop the last
    // one, and raw must then hold 23 entries and no pointer to a replaced array.
    std::vector<const mxArray*> raw;
    for (const auto& a : inputs) raw.push_back(a.get());
    // Taken with the inputs already built, so the later comparison covers just what the failing
    // call itself leaves behind.
    const long before = harness::liveArrays();
    const harness::CallResult r = module.call(3, raw);
    EXPECT_FALSE(r.ok) << fault.what;
    EXPECT_EQ(r.errorId, std::string(GetParam()) + ":badInput") << fault.what;
    EXPECT_NE(r.message.find(fault.expectedText), std::string::npos) << fault.what << ": " << r.message;
    // rfind with position 0 can match only at the very start, so this asks that the message begin
    // with the module's name.
    EXPECT_EQ(r.message.rfind(GetParam(), 0), 0u) << fault.what << ": " << r.message;
    EXPECT_EQ(harness::liveArrays(), before) << fault.what;
  }
}

}  // namespace
