// tileSeamStrength_mex and its Windows-policy build tileSeamStrengthAlt_mex,
// loaded from their built module files.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "BoundaryFixtures.hpp"
#include "tests/support/BothBuilds.hpp"
#include "tests/support/ModuleHarness.hpp"

namespace {

using harness::CallResult;
using harness::HostArray;

constexpr double kNaN = NAN;

using boundarytest::SeamCall;

CallResult callSeam(const std::string& name, const SeamCall& c) {
  const harness::Module module(name);
  return module.call(2, harness::views(c.hostInputs()));
}

struct SeamResult {
  std::vector<double> seam, interior;
};

SeamResult seamOf(const std::string& name, const SeamCall& c) {
  const CallResult r = callSeam(name, c);
  EXPECT_TRUE(r.ok) << r.message;
  if (!r.ok) return {};
  EXPECT_EQ(harness::dimsOf(r.outputs[0].get()), (harness::Dims{std::size_t(c.tileRows), std::size_t(c.tileCols), 4}));
  EXPECT_EQ(harness::dimsOf(r.outputs[1].get()), (harness::Dims{std::size_t(c.tileRows), std::size_t(c.tileCols)}));
  return {harness::doubleValues(r.outputs[0].get()), harness::doubleValues(r.outputs[1].get())};
}

// Both builds give the same results for numbers.
class SeamBuilds : public harness::BothBuilds {};
INSTANTIATE_TEST_SUITE_P(SeamStrength, SeamBuilds, harness::bothBuildsOf("tileSeamStrength_mex"), harness::moduleName);

// 3 x 4 image, tiles rows {1 | 2-3} x columns {1-2 | 3-4}. Entry 1 pairs a
// pixel with its left neighbour (strength 10r + c), entry 2 with the one
// above (strength 100 + 10r + c).
TEST_P(SeamBuilds, SeamsAreKeptAtBothTilesAndInteriorsInsideOne) {
  SeamCall c(3, 4, {1, 2}, {1, 3});
  c.offset(1, 0, -1).offset(2, -1, 0);
  for (int r = 1; r <= 3; ++r)
    for (int col = 1; col <= 4; ++col) {
      c.at(r, col, 1) = 10 * r + col;
      c.at(r, col, 2) = 100 + 10 * r + col;
      c.at(r, col, 3) = 999;  // entry 3 points outside the image: never read
    }
  const SeamResult s = seamOf(GetParam(), c);
  // Tiles in column-major order (1,1), (2,1), (1,2), (2,2).
  EXPECT_EQ(s.interior, (std::vector<double>{12, 132, 14, 134}));
  EXPECT_EQ(s.seam, (std::vector<double>{
                        122, 0, 124, 0,  // down: row-2 pixels to the row above
                        13, 33, 0, 0,    // right: column-3 pixels to column 2
                        0, 122, 0, 124,  // up
                        0, 0, 13, 33,    // left
                    }));
}

// One tile per pixel of a 2 x 4 image: tiles touching only at a corner, or
// two columns apart, share no seam.
TEST_P(SeamBuilds, PairsBetweenDiagonalOrDistantTilesChangeNothing) {
  SeamCall c(2, 4, {1, 2}, {1, 2, 3, 4});
  c.offset(1, -1, -1).offset(2, 0, -2).offset(3, -1, 1).offset(4, -1, 0);
  for (int col = 1; col <= 4; ++col) {
    for (int entry = 1; entry <= 3; ++entry) c.at(2, col, entry) = 50;
    c.at(2, col, 4) = col;
  }
  const SeamResult s = seamOf(GetParam(), c);
  EXPECT_EQ(s.interior, std::vector<double>(8, 0.0));
  std::vector<double> expected(32, 0.0);
  for (int j = 1; j <= 4; ++j) {
    expected[0 + 2 * (j - 1) + 8 * 0] = j;  // tile (1, j) down
    expected[1 + 2 * (j - 1) + 8 * 2] = j;  // tile (2, j) up
  }
  EXPECT_EQ(s.seam, expected);
}

// Neighbours left of, right of and above the image carry 1000 and must be
// skipped; a single tile has no seam at all.
TEST_P(SeamBuilds, ASingleTileTakesTheLargestPairInsideTheImage) {
  SeamCall c(3, 3, {1}, {1});
  c.offset(1, 0, -1).offset(2, -1, 1).offset(3, -3, 0);
  for (int r = 1; r <= 3; ++r)
    for (int col = 1; col <= 3; ++col) {
      c.at(r, col, 1) = col == 1 ? 1000 : r + col;
      c.at(r, col, 2) = (r == 1 || col == 3) ? 1000 : 2 * r + col;
      c.at(r, col, 3) = 1000;
    }
  c.at(2, 3, 1) = -7;  // negative strengths never show
  const SeamResult s = seamOf(GetParam(), c);
  EXPECT_EQ(s.interior, (std::vector<double>{8}));  // entry 2 at (3, 2)
  EXPECT_EQ(s.seam, std::vector<double>(4, 0.0));
}

TEST_P(SeamBuilds, NegativeStrengthsLeaveEveryMaximumAtZero) {
  SeamCall c(2, 4, {1}, {1, 3});
  c.offset(1, 0, -1);
  for (double& v : c.strength) v = -2.5;
  const SeamResult s = seamOf(GetParam(), c);
  EXPECT_EQ(s.interior, std::vector<double>(2, 0.0));
  EXPECT_EQ(s.seam, std::vector<double>(8, 0.0));
}

// A positive row offset is outside what callers promise; the kernel skips
// neighbours below the last row as it skips those on the other sides.
TEST_P(SeamBuilds, NeighboursBelowTheLastRowAreSkipped) {
  SeamCall c(3, 2, {1, 3}, {1});
  c.offset(1, 1, 0).offset(2, 2, 1);
  for (int col = 1; col <= 2; ++col) {
    c.at(1, col, 1) = 4;
    c.at(2, col, 1) = 6 + col;  // row 2 to row 3: the seam
    c.at(3, col, 1) = 1000;     // below the image
    c.at(2, col, 2) = 1000;
    c.at(3, col, 2) = 1000;
  }
  c.at(1, 1, 2) = 9;  // (1, 1) to (3, 2): the seam
  const SeamResult s = seamOf(GetParam(), c);
  EXPECT_EQ(s.interior, (std::vector<double>{4, 0}));
  EXPECT_EQ(s.seam, (std::vector<double>{9, 0, 0, 0, 0, 9, 0, 0}));
}

TEST_P(SeamBuilds, AnImageWithoutPixelsGivesZeroMaximaAndReadsNothing) {
  const harness::Module module(GetParam());
  for (auto [h, w] : {std::pair{0, 3}, std::pair{-2, 3}, std::pair{3, 0}, std::pair{3, -1}}) {
    HostArray empty = harness::zeros(mxINT32_CLASS, {0, 0});
    HostArray noStrength = harness::zeros(mxDOUBLE_CLASS, {0, 0});
    HostArray t = harness::scalar(2), u = harness::scalar(3), hh = harness::scalar(h), ww = harness::scalar(w);
    const CallResult r =
        module.call(2, {empty.get(), t.get(), u.get(), hh.get(), ww.get(), empty.get(), empty.get(), noStrength.get()});
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(harness::dimsOf(r.outputs[0].get()), (harness::Dims{2, 3, 4}));
    EXPECT_EQ(harness::doubleValues(r.outputs[0].get()), std::vector<double>(24, 0.0));
    EXPECT_EQ(harness::doubleValues(r.outputs[1].get()), std::vector<double>(6, 0.0));
  }
}

// A slow recount straight from the definitions, in visiting order (rows
// outer, columns inner, entries in order), with either build's running
// maximum.
SeamResult recount(const SeamCall& c, bool replaceNan) {
  const int t = c.tileRows, u = c.tileCols, plane = c.rows * c.cols;
  SeamResult s{std::vector<double>(4 * t * u, 0.0), std::vector<double>(t * u, 0.0)};
  auto raise = [replaceNan](double& m, double v) { m = replaceNan ? (m > v ? m : v) : std::fmax(m, v); };
  for (int r = 0; r < c.rows; ++r)
    for (int col = 0; col < c.cols; ++col)
      for (int n = 0; n < 24; ++n) {
        const int r2 = r + c.rowOffsets[n], c2 = col + c.colOffsets[n];
        if (r2 < 0 || c2 < 0 || r2 >= c.rows || c2 >= c.cols) continue;
        const int i = c.tileMap[r + c.rows * col] - 1, j = c.tileMap[r + c.rows * col + plane] - 1;
        const int i2 = c.tileMap[r2 + c.rows * c2] - 1, j2 = c.tileMap[r2 + c.rows * c2 + plane] - 1;
        const double v = c.strength[r + c.rows * col + plane * n];
        if (i == i2 && j == j2) raise(s.interior[i + t * j], v);
        if (i2 == i + 1 && j2 == j) raise(s.seam[i + t * j + t * u * 0], v), raise(s.seam[i2 + t * j2 + t * u * 2], v);
        if (i2 == i - 1 && j2 == j) raise(s.seam[i + t * j + t * u * 2], v), raise(s.seam[i2 + t * j2 + t * u * 0], v);
        if (i2 == i && j2 == j + 1) raise(s.seam[i + t * j + t * u * 1], v), raise(s.seam[i2 + t * j2 + t * u * 3], v);
        if (i2 == i && j2 == j - 1) raise(s.seam[i + t * j + t * u * 3], v), raise(s.seam[i2 + t * j2 + t * u * 1], v);
      }
  return s;
}

// Element by element; NaN matches NaN. With signedZeros -0 must match -0
// and +0 match +0: the Windows build's running maximum keeps or takes a -0
// by a plain comparison, while the standard maximum of the Linux build may
// return either zero.
::testing::AssertionResult sameValues(const std::vector<double>& actual, const std::vector<double>& expected,
                                      bool signedZeros) {
  if (actual.size() != expected.size()) return ::testing::AssertionFailure() << "sizes differ";
  for (std::size_t e = 0; e < actual.size(); ++e) {
    const double a = actual[e], x = expected[e];
    const bool same = std::isnan(x) ? std::isnan(a) : a == x && (!signedZeros || std::signbit(a) == std::signbit(x));
    if (!same) {
      return ::testing::AssertionFailure() << "element " << e << ": " << a << " (sign bit " << std::signbit(a)
                                           << "), expected " << x << " (sign bit " << std::signbit(x) << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

std::vector<int> everyNth(int first, int end, int step) {
  std::vector<int> starts;
  for (int v = first; v < end; v += step) starts.push_back(v);
  return starts;
}

// Maps from the tile split (every tile row a band of pixel rows, every tile
// column a band of columns), one taller than the kernel takes in one pass,
// and a map in no grid at all; strengths that are plain numbers, and ones
// sprinkled with NaN and -0, whose effect depends on the order of visits in
// the Windows build.
TEST_P(SeamBuilds, MatchesAVisitingOrderRecountOnAnyTileMap) {
  const bool replaceNan = std::string(GetParam()) == "tileSeamStrengthAlt_mex";
  struct MapCase {
    const char* what;
    SeamCall call;
  };
  std::vector<MapCase> maps;
  {
    // Tiles of 1 to 5 rows and columns, some narrower than the offsets.
    SeamCall c(17, 23, {1, 3, 4, 8, 13}, {1, 2, 6, 9, 10, 15, 20});
    c.rowOffsets = boundarytest::toInt32(boundarytest::standardRowOffsets());
    c.colOffsets = boundarytest::toInt32(boundarytest::standardColOffsets());
    maps.push_back({"uneven grid tiles", c});
  }
  {
    SeamCall c(2100, 7, everyNth(1, 2100, 5), {1, 3, 6});
    c.rowOffsets = boundarytest::toInt32(boundarytest::standardRowOffsets());
    c.colOffsets = boundarytest::toInt32(boundarytest::standardColOffsets());
    maps.push_back({"grid taller than one pass", c});
  }
  {
    // A grid whose tile rows run from the bottom up: a pair that reaches up
    // steps one tile row down.
    SeamCall c(17, 23, {1, 3, 4, 8, 13}, {1, 2, 6, 9, 10, 15, 20});
    const int plane = 17 * 23;
    for (int p = 0; p < plane; ++p) c.tileMap[p] = 6 - c.tileMap[p];
    c.rowOffsets = boundarytest::toInt32(boundarytest::standardRowOffsets());
    c.colOffsets = boundarytest::toInt32(boundarytest::standardColOffsets());
    maps.push_back({"grid of tile rows running upwards", c});
  }
  {
    // Rows offsets below as well as above: pairs that go one tile row down.
    SeamCall c(26, 31, {1, 2, 5, 9, 14, 20}, {1, 3, 4, 8, 13, 19, 24});
    boundarytest::Lcg random(7);
    for (int n = 0; n < 24; ++n) c.rowOffsets[n] = random.below(7) - 3, c.colOffsets[n] = random.below(7) - 3;
    maps.push_back({"grid tiles, offsets of both signs", c});
  }
  {
    SeamCall c(13, 19, {1, 4, 7, 10}, {1, 5, 9, 13, 16});
    boundarytest::Lcg random(5);
    const int plane = 13 * 19;
    for (int p = 0; p < plane; ++p) {
      c.tileMap[p] = 1 + random.below(4);
      c.tileMap[p + plane] = 1 + random.below(5);
    }
    for (int n = 0; n < 24; ++n) c.rowOffsets[n] = random.below(7) - 3, c.colOffsets[n] = random.below(7) - 3;
    maps.push_back({"tiles in no grid, offsets of both signs", c});
  }
  for (MapCase& m : maps) {
    for (bool sprinkled : {false, true}) {
      SCOPED_TRACE(std::string(m.what) + (sprinkled ? ", NaN and -0 sprinkled" : ", numbers"));
      boundarytest::Lcg random(11);
      for (double& v : m.call.strength) {
        const int draw = random.below(1000);
        v = draw / 8.0;
        if (sprinkled && draw % 13 == 0) v = kNaN;
        if (sprinkled && draw % 17 == 1) v = -0.0;
      }
      const SeamResult s = seamOf(GetParam(), m.call);
      const SeamResult expected = recount(m.call, replaceNan);
      EXPECT_TRUE(sameValues(s.seam, expected.seam, replaceNan)) << "TileSeamMax";
      EXPECT_TRUE(sameValues(s.interior, expected.interior, replaceNan)) << "TileInteriorMax";
    }
  }
}

// The Windows build must notice a single order-dependent strength wherever
// it lies in a run of a strength column: at every row (the runs are read
// several values at a time, with a tail) and in every entry (read alone or
// paired with another plane). The other strengths are ordinary numbers, on
// both sides of 2, so that nothing else in the run draws attention to it.
TEST(SeamStrength, WindowsBuildNoticesALoneNaNOrMinusZeroAnywhere) {
  SeamCall c(21, 6, {1, 12}, {1, 2, 5});
  c.rowOffsets = boundarytest::toInt32(boundarytest::standardRowOffsets());
  c.colOffsets = boundarytest::toInt32(boundarytest::standardColOffsets());
  const double background[] = {0.5, 1.5, 3.0, 0.0, 7.25, 1.0e300};
  boundarytest::Lcg random(9);
  for (double& v : c.strength) v = background[random.below(6)];
  // Every pixel of the three-column middle tile column.
  const double lone[] = {kNaN, -kNaN, -0.0};
  for (double value : lone)
    for (int entry = 1; entry <= 24; ++entry)
      for (int r = 1; r <= c.rows; ++r)
        for (int col = 2; col <= 4; ++col) {
          SCOPED_TRACE(::testing::Message() << value << " (sign bit " << std::signbit(value) << ") at pixel (" << r
                                            << ", " << col << "), entry " << entry);
          SeamCall lonely = c;
          lonely.at(r, col, entry) = value;
          const SeamResult s = seamOf("tileSeamStrengthAlt_mex", lonely);
          const SeamResult expected = recount(lonely, true);
          ASSERT_TRUE(sameValues(s.seam, expected.seam, true)) << "TileSeamMax";
          ASSERT_TRUE(sameValues(s.interior, expected.interior, true)) << "TileInteriorMax";
        }
}

TEST_P(SeamBuilds, BothCopiesOfEverySeamAgreeAndBorderTilesKeepZeroOutwards) {
  SeamCall c(17, 23, {1, 3, 4, 8, 13}, {1, 2, 6, 9, 10, 15, 20});
  c.rowOffsets = boundarytest::toInt32(boundarytest::standardRowOffsets());
  c.colOffsets = boundarytest::toInt32(boundarytest::standardColOffsets());
  boundarytest::Lcg random(3);
  for (double& v : c.strength) v = 1 + random.below(1000);
  const SeamResult s = seamOf(GetParam(), c);
  const int t = c.tileRows, u = c.tileCols, tu = t * u;
  for (int j = 0; j < u; ++j)
    for (int i = 0; i < t; ++i) {
      SCOPED_TRACE(::testing::Message() << "tile (" << i + 1 << ", " << j + 1 << ")");
      if (i + 1 < t) {
        EXPECT_EQ(s.seam[i + t * j], s.seam[(i + 1) + t * j + 2 * tu]);
      }
      if (j + 1 < u) {
        EXPECT_EQ(s.seam[i + t * j + tu], s.seam[i + t * (j + 1) + 3 * tu]);
      }
      EXPECT_EQ(s.seam[i + t * j + 2 * tu] == 0.0, i == 0) << "up";
      EXPECT_EQ(s.seam[i + t * j] == 0.0, i == t - 1) << "down";
      EXPECT_EQ(s.seam[i + t * j + 3 * tu] == 0.0, j == 0) << "left";
      EXPECT_EQ(s.seam[i + t * j + tu] == 0.0, j == u - 1) << "right";
    }
}

// Not-a-number strengths. A 2 x 3 image in one tile, left neighbours only:
// the interior takes (1,2), (1,3), (2,2), (2,3) in that order (rows outer).
struct NanCase {
  const char* what;
  double v12, v13, v22, v23;
  double ignoring;   // Linux: a NaN is ignored
  double replacing;  // Windows: a NaN replaces the running value
};

void PrintTo(const NanCase& k, std::ostream* os) { *os << k.what; }

class NotANumber : public ::testing::TestWithParam<NanCase> {};

TEST_P(NotANumber, LinuxIgnoresItWindowsLetsItReplaceTheRunningValue) {
  const NanCase& k = GetParam();
  SeamCall c(2, 3, {1}, {1});
  c.offset(1, 0, -1);
  c.at(1, 2, 1) = k.v12;
  c.at(1, 3, 1) = k.v13;
  c.at(2, 2, 1) = k.v22;
  c.at(2, 3, 1) = k.v23;
  const double ignoring = seamOf("tileSeamStrength_mex", c).interior.at(0);
  const double replacing = seamOf("tileSeamStrengthAlt_mex", c).interior.at(0);
  EXPECT_TRUE(sameValues({ignoring}, {k.ignoring}, false)) << "Linux build";
  EXPECT_TRUE(sameValues({replacing}, {k.replacing}, true)) << "Windows build";
}

INSTANTIATE_TEST_SUITE_P(
    SeamStrength, NotANumber,
    ::testing::Values(
        NanCase{"first", kNaN, 5, 3, 1, 5, 5},
        NanCase{"last", 5, 3, 1, kNaN, 5, kNaN},
        // Rows outer: (2,2) comes after (1,3), so 4 survives the NaN; in
        // column order the last number after the NaN would be 2.
        NanCase{"middle, in visiting order", 1, kNaN, 4, 2, 4, 4},
        NanCase{"every value", kNaN, kNaN, kNaN, kNaN, 0, kNaN},
        // A zero maximum: the Windows build's comparison takes the last zero
        // compared, whatever its sign; negatives never show.
        NanCase{"minus zero then zero", -0.0, 0.0, -5, -1, 0, 0.0},
        NanCase{"zero then minus zero", 0.0, -0.0, -5, -1, 0, -0.0}),
    [](const ::testing::TestParamInfo<NanCase>& info) {
      std::string name = info.param.what;
      std::string out;
      for (char ch : name) if (std::isalnum(static_cast<unsigned char>(ch))) out += ch;
      return out;
    });

TEST(SeamStrength, ANaNAcrossASeamReachesBothCopiesTogether) {
  SeamCall c(1, 4, {1}, {1, 3});
  c.offset(1, 0, -1).offset(2, 0, -2);
  c.at(1, 3, 1) = 6;   // (1,3)-(1,2) across the seam
  c.at(1, 4, 2) = kNaN;  // (1,4)-(1,2) across the seam, later
  const SeamResult linux = seamOf("tileSeamStrength_mex", c);
  const SeamResult windows = seamOf("tileSeamStrengthAlt_mex", c);
  EXPECT_EQ(linux.seam[0 + 1 * 2], 6.0);   // tile (1,1) right
  EXPECT_EQ(linux.seam[1 + 3 * 2], 6.0);   // tile (1,2) left
  EXPECT_TRUE(std::isnan(windows.seam[0 + 1 * 2]));
  EXPECT_TRUE(std::isnan(windows.seam[1 + 3 * 2]));
}

// Input the kernel would read or write out of bounds is refused by name.
TEST_P(SeamBuilds, InputOutsideTheGuaranteesRaisesAnErrorNamingIt) {
  const std::string module = GetParam();
  struct Fault {
    const char* what;
    void (*change)(SeamCall&);
    const char* expected;
  };
  const std::vector<Fault> faults = {
      {"pixel in no tile", [](SeamCall& c) { c.tileMap[1] = 0, c.tileMap[1 + 12] = 0; },
       "input 1 (PixelTileMap) leaves pixel (2, 1) in no tile; every pixel must lie in one of the 2 x 2 tiles"},
      {"tile row past t", [](SeamCall& c) { c.tileMap[5] = 3; },
       "input 1 (PixelTileMap) puts pixel (3, 2) in tile (3, 1), outside the 2 x 2 tiles of the level"},
      {"tile column 0", [](SeamCall& c) { c.tileMap[12 + 11] = 0; },
       "input 1 (PixelTileMap) puts pixel (3, 4) in tile (2, 0), outside the 2 x 2 tiles"},
      {"short tile map", [](SeamCall& c) { c.tileMap.resize(12); c.rows = 3, c.cols = 4; },
       "input 1 (PixelTileMap) must have at least 24 elements, got 12"},
      {"fewer tile rows than the map uses", [](SeamCall& c) { c.tileRows = 1; },
       "input 1 (PixelTileMap) puts pixel (2, 1) in tile (2, 1), outside the 1 x 2 tiles of the level"},
      {"negative tile columns", [](SeamCall& c) { c.tileCols = -1; },
       "input 3 (tile columns u) must be 0 or more, got -1"},
      {"short offset table", [](SeamCall& c) { c.colOffsets.resize(20); },
       "input 7 (column offsets) must have at least 24 elements, got 20"},
      {"short strength", [](SeamCall& c) { c.strength.resize(24 * 6); },
       "input 8 (PairStrength) must have at least 288 elements, got 144"},
      {"strength past 32-bit indices", [](SeamCall& c) { c.rows = 30000, c.cols = 30000; },
       "input 8 (PairStrength) of H x W x 24 (21600000000 elements) exceeds the 32-bit index range"},
  };
  for (const Fault& f : faults) {
    SeamCall c(3, 4, {1, 2}, {1, 3});
    c.rowOffsets = boundarytest::toInt32(boundarytest::standardRowOffsets());
    c.colOffsets = boundarytest::toInt32(boundarytest::standardColOffsets());
    f.change(c);
    const harness::Module host(module);
    HostArray map = harness::int32s({c.tileMap.size()}, c.tileMap);
    HostArray t = harness::scalar(c.tileRows), u = harness::scalar(c.tileCols);
    HostArray h = harness::scalar(c.rows), w = harness::scalar(c.cols);
    HostArray dr = harness::int32s({c.rowOffsets.size()}, c.rowOffsets);
    HostArray dc = harness::int32s({c.colOffsets.size()}, c.colOffsets);
    HostArray strength = harness::doubles({c.strength.size()}, c.strength);
    const long before = harness::liveArrays();
    const CallResult r = host.call(2, {map.get(), t.get(), u.get(), h.get(), w.get(), dr.get(), dc.get(), strength.get()});
    EXPECT_FALSE(r.ok) << f.what;
    EXPECT_EQ(r.errorId, module + ":badInput") << f.what;
    EXPECT_NE(r.message.find(module + ": " + f.expected), std::string::npos) << f.what << ": " << r.message;
    EXPECT_EQ(harness::liveArrays(), before) << f.what;
  }
}

TEST_P(SeamBuilds, ATileMapOfAnotherClassIsRefused) {
  SeamCall c(2, 2, {1}, {1});
  const harness::Module module(GetParam());
  HostArray map = harness::doubles({2, 2, 2}, std::vector<double>(8, 1.0));
  HostArray one = harness::scalar(1), two = harness::scalar(2);
  HostArray dr = harness::int32s({24}, c.rowOffsets), dc = harness::int32s({24}, c.colOffsets);
  HostArray strength = harness::doubles({2, 2, 24}, c.strength);
  const CallResult r =
      module.call(2, {map.get(), one.get(), one.get(), two.get(), two.get(), dr.get(), dc.get(), strength.get()});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("input 1 (PixelTileMap) must be int32, got double"), std::string::npos) << r.message;
}

}  // namespace
