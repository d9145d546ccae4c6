// Calls of the two tile modules as a host script makes them, and the
// comparisons the tile tests share.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/ModuleHarness.hpp"
#include "tests/tiles/TileReference.hpp"

namespace tiletest {

using harness::Dims;
using harness::HostArray;
using tilesref::Image;
using tilesref::LevelArrays;

inline HostArray hostImage(const Image& image) {
  return harness::doubles({static_cast<std::size_t>(image.rows), static_cast<std::size_t>(image.cols),
                           static_cast<std::size_t>(image.layers)},
                          image.values);
}

// An image whose value at (r, q, c), 1-based r and q, is f(r, q, c).
template <class F>
Image imageOf(std::int32_t rows, std::int32_t cols, F f, std::int32_t layers = 3) {
  Image image{rows, cols, layers, {}};
  for (std::int32_t c = 0; c < layers; ++c) {
    for (std::int32_t q = 1; q <= cols; ++q) {
      for (std::int32_t r = 1; r <= rows; ++r) image.values.push_back(f(r, q, c));
    }
  }
  return image;
}

// Random values over many magnitudes and both signs, so that any change in
// the order of a tile's additions changes the rounded sums.
inline Image randomImage(std::int32_t rows, std::int32_t cols, unsigned seed, std::int32_t layers = 3) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-8, 12);
  return imageOf(rows, cols, [&](std::int32_t, std::int32_t, std::int32_t) {
    return std::ldexp(mantissa(gen), exponent(gen));
  }, layers);
}

struct ModuleLevel {
  harness::CallResult call;
  LevelArrays arrays;
  std::vector<Dims> dims;  // of the seven outputs
};

inline ModuleLevel collect(harness::CallResult call, std::int32_t t, std::int32_t u) {
  ModuleLevel level;
  level.arrays.tileRows = t;
  level.arrays.tileCols = u;
  if (call.ok) {
    const auto& o = call.outputs;
    level.arrays.firstRow = harness::int32Values(o[0].get());
    level.arrays.lastRow = harness::int32Values(o[1].get());
    level.arrays.firstCol = harness::int32Values(o[2].get());
    level.arrays.lastCol = harness::int32Values(o[3].get());
    level.arrays.areas = harness::int32Values(o[4].get());
    level.arrays.features = harness::doubleValues(o[5].get());
    level.arrays.links = harness::int32Values(o[6].get());
    for (const auto& array : o) level.dims.push_back(harness::dimsOf(array.get()));
  }
  level.call = std::move(call);
  return level;
}

// The seven inputs of level 1 from an image.
inline std::vector<HostArray> setupInputs(std::int32_t t, std::int32_t u, const Image& image, double rowStep,
                                          double colStep) {
  std::vector<HostArray> in;
  in.push_back(harness::scalar(t));
  in.push_back(harness::scalar(u));
  in.push_back(hostImage(image));
  in.push_back(harness::scalar(rowStep));
  in.push_back(harness::scalar(colStep));
  in.push_back(harness::scalar(image.rows));
  in.push_back(harness::scalar(image.cols));
  return in;
}

// The ten inputs of level L + 1 from `parent` (level L), its bounds in the
// order first rows, first columns, last rows, last columns.
inline std::vector<HostArray> splitInputs(const LevelArrays& parent, const Image& image, std::int32_t parentLevel) {
  // Tile counts per level as a host lists them: each level twice the one above.
  std::vector<double> rowCounts, colCounts;
  for (std::int32_t level = 1; level <= parentLevel + 1; ++level) {
    rowCounts.push_back(std::ldexp(parent.tileRows, level - parentLevel));
    colCounts.push_back(std::ldexp(parent.tileCols, level - parentLevel));
  }
  const auto pt = static_cast<std::size_t>(parent.tileRows);
  const auto pu = static_cast<std::size_t>(parent.tileCols);
  std::vector<HostArray> in;
  in.push_back(harness::doubles({1, rowCounts.size()}, rowCounts));
  in.push_back(harness::doubles({1, colCounts.size()}, colCounts));
  in.push_back(harness::scalar(parentLevel + 1));
  in.push_back(hostImage(image));
  in.push_back(harness::int32s({pt, pu}, parent.firstRow));
  in.push_back(harness::int32s({pt, pu}, parent.firstCol));
  in.push_back(harness::int32s({pt, pu}, parent.lastRow));
  in.push_back(harness::int32s({pt, pu}, parent.lastCol));
  in.push_back(harness::scalar(image.rows));
  in.push_back(harness::scalar(image.cols));
  return in;
}

inline ModuleLevel callSetup(const harness::Module& setup, std::int32_t t, std::int32_t u, const Image& image,
                             double rowStep, double colStep) {
  return collect(setup.call(7, harness::views(setupInputs(t, u, image, rowStep, colStep))), t, u);
}

inline ModuleLevel callSplit(const harness::Module& split, const LevelArrays& parent, const Image& image,
                             std::int32_t parentLevel) {
  return collect(split.call(7, harness::views(splitInputs(parent, image, parentLevel))), 2 * parent.tileRows,
                 2 * parent.tileCols);
}

// Doubles compared as bit patterns: NaN equals the same NaN, and 0 differs
// from -0.
inline ::testing::AssertionResult sameBits(const std::vector<double>& actual, const std::vector<double>& expected) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size();
  }
  for (std::size_t k = 0; k < actual.size(); ++k) {
    if (std::memcmp(&actual[k], &expected[k], sizeof(double)) != 0) {
      return ::testing::AssertionFailure() << "element " << k << ": " << actual[k] << " against " << expected[k];
    }
  }
  return ::testing::AssertionSuccess();
}

inline void expectSameLevel(const LevelArrays& actual, const LevelArrays& expected, const std::string& what) {
  EXPECT_EQ(actual.firstRow, expected.firstRow) << what;
  EXPECT_EQ(actual.lastRow, expected.lastRow) << what;
  EXPECT_EQ(actual.firstCol, expected.firstCol) << what;
  EXPECT_EQ(actual.lastCol, expected.lastCol) << what;
  EXPECT_EQ(actual.areas, expected.areas) << what;
  EXPECT_EQ(actual.links, expected.links) << what;
  EXPECT_TRUE(sameBits(actual.features, expected.features)) << what;
}

// Element (i, j, f), 1-based, of a t x u x 5 feature array.
inline double featureAt(const LevelArrays& level, std::int32_t i, std::int32_t j, std::int32_t f) {
  const std::int32_t t = level.tileRows;
  const std::int32_t u = level.tileCols;
  return level.features[static_cast<std::size_t>((i - 1) + (j - 1) * t + (f - 1) * t * u)];
}

}  // namespace tiletest
