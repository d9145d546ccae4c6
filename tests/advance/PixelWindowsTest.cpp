// The native pipeline's windowed pixel refinement: windows whose crop holds
// one label and no unlabelled pixel are passed over without a kernel call,
// with the results of refining every window, whatever the thread count.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pipeline/PixelMaps.hpp"
#include "pipeline/PixelWindows.hpp"

namespace {

using segpipeline::GridShape;

// A 60 x 75 image in windows of 24 (3 rows of 4 windows, crops of 26 to 28
// pixels with the margin of 2). Label 1 covers columns 0 to 39, label 2 the
// rest but for label 3 at rows and columns 50 on; the colours of 1 end two
// columns earlier and those of 3 begin two later, so that the pixels between
// move to label 2, all within the windows that hold two labels. Windows whose crops hold
// one label: (row band, column band) (1, 0), (2, 0), (0, 2), (1, 2), (0, 3),
// (1, 3), and (0, 0) once its hole of 2 x 2 unlabelled pixels is filled
// (rows 0 and 1, columns 10 and 11: inside that window and in no other crop,
// at the top of its crop's columns).
constexpr std::int32_t kRows = 60, kCols = 75, kSide = 24, kRegions = 3;

struct Image {
  GridShape grid{kRows, kCols};
  std::vector<double> colour;
  segpipeline::LinkPlanes evidence{grid};
  std::vector<std::int32_t> labels;
  std::vector<double> features, sizes, reference;

  Image() : colour(3 * static_cast<std::size_t>(grid.count())), labels(static_cast<std::size_t>(grid.count())) {
    // The labels, or with `painted` the colours.
    const auto regionOf = [](std::int32_t i, std::int32_t j, bool painted) {
      const std::int32_t corner = painted ? 52 : 50;
      if (i >= corner && j >= corner) return 3;
      return j < (painted ? 38 : 40) ? 1 : 2;
    };
    for (std::int32_t j = 0; j < kCols; ++j) {
      for (std::int32_t i = 0; i < kRows; ++i) {
        const std::size_t p = static_cast<std::size_t>(grid.index(i, j));
        const bool hole = i < 2 && (j == 10 || j == 11);
        labels[p] = hole ? 0 : regionOf(i, j, false);
        const std::int32_t painted = regionOf(i, j, true);
        for (std::int32_t c = 0; c < 3; ++c) {
          colour[static_cast<std::size_t>(c * grid.count()) + p] = (c + 1 == painted ? 10.0 : 0.0) + 0.01 * ((7 * i + 13 * j + c) % 5);
        }
        evidence.down()[p] = 0.05 * ((i + 2 * j) % 3);
        evidence.right()[p] = 0.05 * ((2 * i + j) % 3);
      }
    }
    // The regions' means of their labelled pixels; the reference colours are
    // the painted ones.
    features.assign(5 * kRegions, 0.0);
    sizes.assign(kRegions, 0.0);
    for (std::int32_t j = 0; j < kCols; ++j) {
      for (std::int32_t i = 0; i < kRows; ++i) {
        const std::int32_t l = labels[static_cast<std::size_t>(grid.index(i, j))];
        if (l == 0) continue;
        sizes[static_cast<std::size_t>(l - 1)] += 1.0;
        features[static_cast<std::size_t>(l - 1 + 3 * kRegions)] += i + 1;
        features[static_cast<std::size_t>(l - 1 + 4 * kRegions)] += j + 1;
      }
    }
    for (std::int32_t r = 0; r < kRegions; ++r) {
      features[static_cast<std::size_t>(r + r * kRegions)] = 10.0;
      for (std::int32_t c = 3; c < 5; ++c) features[static_cast<std::size_t>(r + c * kRegions)] /= sizes[static_cast<std::size_t>(r)];
    }
    reference.assign(features.begin(), features.begin() + 3 * kRegions);
  }
};

struct Result {
  std::vector<std::int32_t> labels;
  std::vector<double> features, sizes;
  std::int64_t moves[2] = {};
  std::int64_t skippedAfter[2] = {};
};

Result twoPasses(std::int32_t threads, bool skip) {
  Image image;
  segpipeline::PixelWindows windows(image.grid, image.colour.data(), &image.evidence, kSide, kRegions, threads);
  windows.skipSettledWindows = skip;
  Result r;
  for (std::int32_t pass = 0; pass < 2; ++pass) {
    r.moves[pass] = windows.pass(image.labels.data(), image.features.data(), image.sizes.data(), image.reference.data());
    r.skippedAfter[pass] = windows.skippedWindows();
  }
  r.labels = image.labels;
  r.features = image.features;
  r.sizes = image.sizes;
  return r;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(PixelWindowsSkip, SettledWindowsArePassedOverWithTheResultsOfRefiningEveryWindow) {
  const Result full = twoPasses(1, false);
  EXPECT_EQ(full.skippedAfter[1], 0);
  EXPECT_GT(full.moves[0], 0);  // the pixels between the label and colour edges move
  EXPECT_NE(full.labels[static_cast<std::size_t>(kRows * 10)], 0);  // the hole is filled

  for (const std::int32_t threads : {1, 3}) {
    SCOPED_TRACE(threads);
    const Result skipped = twoPasses(threads, true);
    // Six windows hold one label from the start; the seventh once its hole
    // is filled in the first pass.
    EXPECT_EQ(skipped.skippedAfter[0], 6);  // window (0, 0) refined, its hole filled
    EXPECT_EQ(skipped.skippedAfter[1], 13);
    EXPECT_EQ(skipped.moves[0], full.moves[0]);
    EXPECT_EQ(skipped.moves[1], full.moves[1]);
    EXPECT_EQ(skipped.labels, full.labels);
    EXPECT_TRUE(sameBits(skipped.features, full.features));
    EXPECT_TRUE(sameBits(skipped.sizes, full.sizes));
  }
}

}  // namespace
