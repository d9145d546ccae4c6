// Level 1 of the tile hierarchy, through the built tileGridSetup_mex module.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "tests/tiles/TileTestSupport.hpp"

namespace {

using harness::Dims;
using harness::Module;
using tiletest::callSetup;
using tiletest::Image;
using tiletest::ModuleLevel;

class TileGridSetup : public ::testing::Test {
 protected:
  Module setup{"tileGridSetup_mex"};
};

// Spans of one axis: the tile rows of a t x 2 grid, or the tile columns of a
// 2 x u grid built with the same counts, so a row/column mix-up shows.
struct AxisCase {
  const char* what;
  std::int32_t pixels;  // H, or W
  std::int32_t tiles;   // t, or u
  double step;
  std::vector<std::int32_t> first, last;
  std::vector<double> centres;
};

void PrintTo(const AxisCase& c, std::ostream* os) { *os << c.what; }

class TileGridSetupSpans : public TileGridSetup, public ::testing::WithParamInterface<AxisCase> {};

TEST_P(TileGridSetupSpans, RoundHalfUpAndFollowOneAnother) {
  const AxisCase& c = GetParam();
  const std::int32_t n = c.tiles;
  std::vector<std::int32_t> areas;
  for (std::int32_t k = 0; k < n; ++k) areas.push_back(c.last[k] - c.first[k] + 1);

  // Along the rows: t = n, u = 2 over 5 columns (columns 1-3 and 4-5).
  const Image tall = tiletest::imageOf(c.pixels, 5, [](int r, int, int) { return r; });
  const ModuleLevel rows = callSetup(setup, n, 2, tall, c.step, 2.5);
  ASSERT_TRUE(rows.call.ok) << rows.call.message;
  for (std::int32_t i = 0; i < n; ++i) {
    for (std::int32_t j = 0; j < 2; ++j) {
      const std::int32_t at = i + n * j, number = 2 * i + j;
      EXPECT_EQ(rows.arrays.firstRow[at], c.first[i]) << c.what << " tile row " << i + 1;
      EXPECT_EQ(rows.arrays.lastRow[at], c.last[i]) << c.what << " tile row " << i + 1;
      EXPECT_EQ(rows.arrays.areas[number], areas[i] * (j == 0 ? 3 : 2)) << c.what;
      EXPECT_EQ(rows.arrays.features[number + 3 * 2 * n], c.centres[i]) << c.what;
      // Channel 1 holds the row number: its mean is the centre row, or NaN.
      if (areas[i] == 0) {
        EXPECT_TRUE(std::isnan(rows.arrays.features[number])) << c.what;
      } else {
        EXPECT_EQ(rows.arrays.features[number], c.centres[i]) << c.what;
      }
    }
  }

  // Along the columns: t = 2, u = n over 5 rows.
  const Image wide = tiletest::imageOf(5, c.pixels, [](int, int q, int) { return q; });
  const ModuleLevel cols = callSetup(setup, 2, n, wide, 2.5, c.step);
  ASSERT_TRUE(cols.call.ok) << cols.call.message;
  for (std::int32_t j = 0; j < n; ++j) {
    for (std::int32_t i = 0; i < 2; ++i) {
      const std::int32_t at = i + 2 * j, number = n * i + j;
      EXPECT_EQ(cols.arrays.firstCol[at], c.first[j]) << c.what << " tile column " << j + 1;
      EXPECT_EQ(cols.arrays.lastCol[at], c.last[j]) << c.what << " tile column " << j + 1;
      EXPECT_EQ(cols.arrays.areas[number], areas[j] * (i == 0 ? 3 : 2)) << c.what;
      EXPECT_EQ(cols.arrays.features[number + 4 * 2 * n], c.centres[j]) << c.what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, TileGridSetupSpans,
    ::testing::Values(
        AxisCase{"100 over 3", 100, 3, 100.0 / 3.0, {1, 34, 68}, {33, 67, 100}, {17, 50.5, 84}},
        AxisCase{"10 over 4, halves up", 10, 4, 2.5, {1, 4, 6, 9}, {3, 5, 8, 10}, {2, 4.5, 7, 9.5}},
        AxisCase{"more tiles than pixels", 3, 4, 0.75, {1, 2, 3, 3}, {1, 2, 2, 3}, {1, 2, 2.5, 3}},
        AxisCase{"grid short of the image", 9, 2, 4.0, {1, 5}, {4, 8}, {2.5, 6.5}}));

TEST_F(TileGridSetup, NumbersTilesRowMajorWhileTheBoundMapsHoldThemByPosition) {
  // 2 x 3 tiles of 2 x 3 pixels. Channel 1 holds the tile number, channel 2
  // ten times the tile row, channel 3 the pixel row.
  const Image image = tiletest::imageOf(4, 9, [](int r, int q, int c) {
    const int i = (r + 1) / 2, j = (q + 2) / 3;
    return c == 0 ? (i - 1) * 3 + j : c == 1 ? 10 * i : r;
  });
  const ModuleLevel level = callSetup(setup, 2, 3, image, 2.0, 3.0);
  ASSERT_TRUE(level.call.ok) << level.call.message;

  // Column-major 2 x 3 maps: the second element is tile (2, 1).
  EXPECT_EQ(level.arrays.firstRow, (std::vector<std::int32_t>{1, 3, 1, 3, 1, 3}));
  EXPECT_EQ(level.arrays.lastRow, (std::vector<std::int32_t>{2, 4, 2, 4, 2, 4}));
  EXPECT_EQ(level.arrays.firstCol, (std::vector<std::int32_t>{1, 1, 4, 4, 7, 7}));
  EXPECT_EQ(level.arrays.lastCol, (std::vector<std::int32_t>{3, 3, 6, 6, 9, 9}));
  EXPECT_EQ(level.arrays.areas, std::vector<std::int32_t>(6, 6));

  // Row n of the 6 x 5 features is tile number n; tile (2, 1) is number 4.
  const std::vector<double> features = {1,  2,  3,  4,  5,  6,     // tile number
                                        10, 10, 10, 20, 20, 20,    // 10 x tile row
                                        1.5, 1.5, 1.5, 3.5, 3.5, 3.5,  // mean pixel row
                                        1.5, 1.5, 1.5, 3.5, 3.5, 3.5,  // centre row
                                        2,  5,  8,  2,  5,  8};    // centre column
  EXPECT_EQ(level.arrays.features, features);

  // The 4 x 6 parent map: each level-2 position holds its parent's number.
  EXPECT_EQ(level.arrays.links, (std::vector<std::int32_t>{1, 1, 4, 4, 1, 1, 4, 4, 2, 2, 5, 5,
                                                           2, 2, 5, 5, 3, 3, 6, 6, 3, 3, 6, 6}));
  EXPECT_EQ(level.dims, (std::vector<Dims>{{2, 3}, {2, 3}, {2, 3}, {2, 3}, {1, 6}, {6, 5}, {4, 6}}));
}

TEST_F(TileGridSetup, OneTileCoversTheRoundedSteps) {
  const Image image = tiletest::imageOf(6, 8, [](int r, int q, int c) { return r + 10 * q + 100 * c; });
  const ModuleLevel level = callSetup(setup, 1, 1, image, 4.5, 6.49);
  ASSERT_TRUE(level.call.ok) << level.call.message;
  EXPECT_EQ(level.arrays.lastRow, (std::vector<std::int32_t>{5}));
  EXPECT_EQ(level.arrays.lastCol, (std::vector<std::int32_t>{6}));
  EXPECT_EQ(level.arrays.areas, (std::vector<std::int32_t>{30}));
  EXPECT_EQ(level.arrays.features, (std::vector<double>{38, 138, 238, 3, 3.5}));
  EXPECT_EQ(level.arrays.links, (std::vector<std::int32_t>{1, 1, 1, 1}));
}

TEST_F(TileGridSetup, SumsEachTileRowByRowAndDividesOnce) {
  // Summed row by row the tile gives (1e16 - 1e16) + 1 + 1 = 2; column by
  // column, 1e16 + 1 rounds back to 1e16 and the sum comes out 1.
  const std::vector<double> tile = {1e16, 1, -1e16, 1};  // column-major 2 x 2
  Image image{2, 2, 3, {}};
  for (int c = 0; c < 3; ++c) image.values.insert(image.values.end(), tile.begin(), tile.end());
  const ModuleLevel level = callSetup(setup, 1, 1, image, 2, 2);
  ASSERT_TRUE(level.call.ok) << level.call.message;
  EXPECT_EQ(level.arrays.features, (std::vector<double>{0.5, 0.5, 0.5, 1.5, 1.5}));

  // Three values of 0.1: the sum divided once gives 0.10000000000000002,
  // not the 0.1 that dividing first and adding would.
  const Image tenths = tiletest::imageOf(1, 3, [](int, int, int) { return 0.1; });
  const ModuleLevel row = callSetup(setup, 1, 1, tenths, 1, 3);
  ASSERT_TRUE(row.call.ok) << row.call.message;
  EXPECT_EQ(row.arrays.features[0], (0.1 + 0.1 + 0.1) / 3.0);
  EXPECT_NE(row.arrays.features[0], 0.1);
}

TEST_F(TileGridSetup, EmptyGridsReadNothingAndReturnEmptyArrays) {
  // The image is far too small and the steps are not numbers: with no tiles
  // neither is looked at.
  const Image tiny{1, 1, 1, {7}};
  struct Case {
    std::int32_t t, u;
  };
  for (const Case c : {Case{0, 3}, Case{2, 0}, Case{0, 0}}) {
    const ModuleLevel level = callSetup(setup, c.t, c.u, tiny, std::nan(""), std::nan(""));
    ASSERT_TRUE(level.call.ok) << level.call.message;
    const auto t = static_cast<std::size_t>(c.t), u = static_cast<std::size_t>(c.u);
    const Dims map{t, u};
    EXPECT_EQ(level.dims,
              (std::vector<Dims>{map, map, map, map, {1, t * u}, {t * u, 5}, {2 * t, 2 * u}}))
        << c.t << " x " << c.u;
  }
}

TEST_F(TileGridSetup, MatchesTheTileByTileReferenceBitForBit) {
  struct Case {
    std::int32_t rows, cols, t, u;
    double rowStep, colStep;
    std::int32_t layers;
  };
  const Case cases[] = {
      {37, 53, 3, 4, 37.0 / 3, 53.0 / 4, 3},    // fractional steps covering the image
      {67, 300, 2, 40, 33.5, 7.5, 4},           // many narrow tiles summed side by side
      {50, 41, 7, 3, 6.9, 13.0, 5},             // grid short of the image, extra layers
      {12, 90, 16, 70, 0.75, 1.25, 3},          // empty tile rows and columns
      {300, 9, 1, 1, 300, 9, 3},                // one tall tile
      {23, 40, 5, 9, 4.6, 40.0 / 9, 3},         // narrow strips of an odd number of tiles
  };
  unsigned seed = 1;
  for (const Case& c : cases) {
    const Image image = tiletest::randomImage(c.rows, c.cols, seed++, c.layers);
    const ModuleLevel level = callSetup(setup, c.t, c.u, image, c.rowStep, c.colStep);
    ASSERT_TRUE(level.call.ok) << level.call.message;
    tiletest::expectSameLevel(level.arrays, tilesref::setup(c.t, c.u, image, c.rowStep, c.colStep),
                              std::to_string(c.rows) + " x " + std::to_string(c.cols));
  }
}

struct FaultCase {
  const char* what;
  std::function<std::vector<harness::HostArray>()> inputs;
  const char* expectedText;
};

// Inputs t, u, image, row step, column step, H, W.
std::vector<harness::HostArray> setupInputs(double t, double u, harness::HostArray image, double rowStep,
                                            double colStep, double rows, double cols) {
  std::vector<harness::HostArray> in;
  in.push_back(harness::scalar(t));
  in.push_back(harness::scalar(u));
  in.push_back(std::move(image));
  in.push_back(harness::scalar(rowStep));
  in.push_back(harness::scalar(colStep));
  in.push_back(harness::scalar(rows));
  in.push_back(harness::scalar(cols));
  return in;
}

harness::HostArray zeroImage(std::size_t rows, std::size_t cols, std::size_t layers) {
  return harness::zeros(mxDOUBLE_CLASS, {rows, cols, layers});
}

TEST_F(TileGridSetup, RejectsInputsThatWouldLeaveItsArrays) {
  const std::vector<FaultCase> cases = {
      {"negative t", [] { return setupInputs(-1, 2, zeroImage(10, 10, 3), 5, 5, 10, 10); },
       "tileGridSetup_mex: input 1 (t) must be 0 or more, got -1"},
      {"two layers", [] { return setupInputs(2, 2, zeroImage(10, 10, 2), 5, 5, 10, 10); },
       "input 3 (image) must hold three layers of H x W = 10 x 10 (300 values), got 200 values"},
      {"image of another class",
       [] { return setupInputs(2, 2, harness::zeros(mxINT32_CLASS, {10, 10, 3}), 5, 5, 10, 10); },
       "input 3 (image) must be double, got int32"},
      {"tile rows past the image", [] { return setupInputs(3, 2, zeroImage(100, 10, 3), 40, 5, 100, 10); },
       "inputs 1 and 4 (t = 3, row step = 40) end tile row 3 at pixel row 120, "
       "outside the image's 100 rows (input 6)"},
      {"tile columns past the image", [] { return setupInputs(2, 4, zeroImage(10, 10, 3), 5, 2.625, 10, 10); },
       "inputs 2 and 5 (u = 4, column step = 2.625) end tile column 4 at pixel column 11, "
       "outside the image's 10 columns (input 7)"},
      {"steps running backwards", [] { return setupInputs(5, 2, zeroImage(10, 10, 3), -1, 5, 10, 10); },
       "end tile row 5 at pixel row -4, outside the image's 10 rows"},
      {"step not a number", [] { return setupInputs(2, 2, zeroImage(10, 10, 3), std::nan(""), 5, 10, 10); },
       "input 4 (row step) must be a finite number, got nan"},
      {"H wider than the image holds", [] { return setupInputs(2, 2, zeroImage(10, 10, 3), 5, 5, 11, 10); },
       "input 3 (image) must hold three layers of H x W = 11 x 10"},
      {"image past the index range", [] { return setupInputs(1, 1, zeroImage(1, 1, 3), 1, 1, 40000, 40000); },
       "the image's first three layers (3 x H x W) (4800000000 elements) exceeds the 32-bit index range"},
      {"too many tiles", [] { return setupInputs(30000, 30000, zeroImage(1, 1, 3), 1, 1, 1, 1); },
       "the tile features (5 x t x u) (4500000000 elements) exceeds the 32-bit index range"},
      {"missing W", [] {
         auto in = setupInputs(2, 2, zeroImage(10, 10, 3), 5, 5, 10, 10);
         in.pop_back();
         return in;
       },
       "input 7 (W) is missing: the call passed 6 inputs"},
  };
  for (const FaultCase& c : cases) {
    const std::vector<harness::HostArray> in = c.inputs();
    std::vector<const mxArray*> raw;
    for (const auto& a : in) raw.push_back(a.get());
    const long before = harness::liveArrays();
    const harness::CallResult r = setup.call(7, raw);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.errorId, "tileGridSetup_mex:badInput") << c.what;
    EXPECT_NE(r.message.find(c.expectedText), std::string::npos) << c.what << ": " << r.message;
    for (const auto& out : r.outputs) EXPECT_EQ(out, nullptr) << c.what;
    EXPECT_EQ(harness::liveArrays(), before) << c.what;
  }
}

}  // namespace
