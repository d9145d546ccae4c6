// The native pipeline's own rules, on hand-worked label maps: components
// numbered by their first pixel, small regions merged into their largest
// neighbour with the toolbox's tie-breaks, and the library's input checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "pipeline/PixelMaps.hpp"
#include "pipeline/Regions.hpp"
#include "pipeline/Segmenter.hpp"
#include "tests/pipeline/LabByFormula.hpp"

namespace {

using segpipeline::GridShape;

// Labels of an H x W map given row by row, stored column-major.
std::vector<std::int32_t> fromRows(const std::vector<std::vector<std::int32_t>>& rows) {
  const std::size_t H = rows.size();
  const std::size_t W = rows[0].size();
  std::vector<std::int32_t> v(H * W);
  for (std::size_t i = 0; i < H; ++i)
    for (std::size_t j = 0; j < W; ++j) v[i + H * j] = rows[i][j];
  return v;
}

struct MergeCase {
  const char* what;
  std::vector<std::vector<std::int32_t>> labels;
  double minSize;
  std::vector<std::vector<std::int32_t>> expected;
};

TEST(Relabel, MergesSmallRegionsAsTheToolboxDoes) {
  const MergeCase cases[] = {
      {"numbered by first pixel in column order; a label in two pieces becomes two regions",
       {{4, 4, 9}, {9, 4, 9}}, 0, {{1, 1, 3}, {2, 1, 3}}},
      {"a single pixel joins the larger of its neighbours (6 pixels against 5)",
       {{1, 1, 2, 2}, {1, 3, 2, 2}, {1, 1, 2, 2}}, 2, {{1, 1, 2, 2}, {1, 2, 2, 2}, {1, 1, 2, 2}}},
      {"between equally large neighbours the later-numbered one wins",
       {{1, 1, 9, 2, 2}}, 2, {{1, 1, 2, 2, 2}}},
      {"two small regions that choose each other: the later one joins the earlier",
       {{7, 7, 7, 5, 6, 8}}, 2, {{1, 1, 1, 1, 2, 2}}},
      {"merging repeats until no region is small",
       {{1, 5, 6, 2}}, 3, {{1, 1, 1, 1}}},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::int32_t> labels = fromRows(c.labels);
    const GridShape grid{static_cast<std::int32_t>(c.labels.size()), static_cast<std::int32_t>(c.labels[0].size())};
    segpipeline::RelabelWorkspace work(grid.count(), grid.cols);
    const std::int32_t count = segpipeline::relabelRegions(labels.data(), grid, c.minSize, work);
    const std::vector<std::int32_t> expected = fromRows(c.expected);
    EXPECT_EQ(labels, expected);
    std::int32_t most = 0;
    for (const std::int32_t l : expected) most = std::max(most, l);
    EXPECT_EQ(count, most);
  }
}

// Components numbered by first pixel, found by flooding from each pixel not
// yet reached in column-major order.
std::vector<std::int32_t> floodNumbered(const std::vector<std::int32_t>& labels, std::int32_t H, std::int32_t W) {
  std::vector<std::int32_t> out(labels.size(), 0);
  std::int32_t count = 0;
  std::vector<std::int32_t> stack;
  for (std::int32_t start = 0; start < H * W; ++start) {
    if (out[start] != 0) continue;
    out[start] = ++count;
    stack.assign(1, start);
    while (!stack.empty()) {
      const std::int32_t p = stack.back();
      stack.pop_back();
      const std::int32_t i = p % H, j = p / H;
      const std::int32_t next[4] = {i + 1 < H ? p + 1 : -1, i > 0 ? p - 1 : -1, j + 1 < W ? p + H : -1, j > 0 ? p - H : -1};
      for (const std::int32_t q : next) {
        if (q >= 0 && out[q] == 0 && labels[q] == labels[p]) {
          out[q] = count;
          stack.push_back(q);
        }
      }
    }
  }
  return out;
}

TEST(ConnectedRegions, MatchesAFloodFillOnMapsWhoseRegionsJoinLate) {
  // A comb whose teeth meet only in the last row, a spiral, single rows and
  // columns, and random maps of two or three labels (many small pieces).
  std::vector<std::pair<GridShape, std::vector<std::int32_t>>> maps;
  maps.push_back({{5, 7}, fromRows({{1, 2, 1, 2, 1, 2, 1},
                                    {1, 2, 1, 2, 1, 2, 1},
                                    {1, 2, 1, 2, 1, 2, 1},
                                    {1, 2, 1, 2, 1, 2, 1},
                                    {1, 1, 1, 1, 1, 1, 1}})});
  maps.push_back({{5, 5}, fromRows({{1, 1, 1, 1, 1},
                                    {2, 2, 2, 2, 1},
                                    {1, 1, 1, 2, 1},
                                    {1, 2, 2, 2, 1},
                                    {1, 1, 1, 1, 1}})});
  maps.push_back({{1, 6}, {3, 3, 4, 3, 4, 4}});
  maps.push_back({{6, 1}, {3, 3, 4, 3, 4, 4}});
  std::mt19937 random(7);
  for (const GridShape shape : {GridShape{17, 23}, GridShape{40, 3}, GridShape{2, 50}}) {
    for (const std::int32_t kinds : {2, 3}) {
      std::vector<std::int32_t> labels(static_cast<std::size_t>(shape.count()));
      for (std::int32_t& l : labels) l = 1 + static_cast<std::int32_t>(random() % kinds);
      maps.push_back({shape, labels});
    }
  }
  for (const auto& [shape, labels] : maps) {
    SCOPED_TRACE(::testing::Message() << shape.rows << " x " << shape.cols);
    const std::vector<std::int32_t> expected = floodNumbered(labels, shape.rows, shape.cols);
    std::vector<std::int32_t> numbered = labels;
    segpipeline::RelabelWorkspace work(shape.count(), shape.cols);
    const std::int32_t count = segpipeline::connectedRegions(numbered.data(), shape, work);
    EXPECT_EQ(numbered, expected);
    EXPECT_EQ(count, *std::max_element(expected.begin(), expected.end()));
  }
}

TEST(RegionMeans, SumsInPixelOrderDividedByTheCount) {
  // 2 x 3: label 1 on column 1 and (1, 2), label 2 elsewhere; rgb planes
  // hold 1..6, 10..60 and 0.5 everywhere.
  const std::vector<std::int32_t> labels = fromRows({{1, 1, 2}, {1, 2, 2}});
  std::vector<double> rgb(18);
  for (int p = 0; p < 6; ++p) {
    rgb[static_cast<std::size_t>(p)] = p + 1;
    rgb[static_cast<std::size_t>(6 + p)] = 10.0 * (p + 1);
    rgb[static_cast<std::size_t>(12 + p)] = 0.5;
  }
  std::vector<double> features(10);
  segpipeline::ColourPlanes planes;
  planes.doubles = rgb.data();
  segpipeline::regionMeans(labels.data(), {2, 3}, planes, 2, features.data());
  // Label 1: pixels 1, 2, 3 (values 1, 2, 3; rows 1, 2, 1; columns 1, 1, 2).
  EXPECT_EQ(features, (std::vector<double>{2, 5, 20, 50, 0.5, 0.5, 4.0 / 3, 5.0 / 3, 4.0 / 3, 8.0 / 3}));
}

TEST(Colour, EveryPathGivesTheBitsOfTheFormula) {
  // Far more colours than the cache holds, each seen several times, so that
  // slots are both reused and taken over, and some in runs of two to four
  // pixels (a colour met again while its conversion is still pending);
  // codes near 0 and 1 reach the linear pieces of both curves.
  constexpr std::int64_t n = 60000;
  std::mt19937 random(7);
  std::vector<std::uint8_t> bytes(3 * n);
  std::vector<std::uint16_t> words(3 * n);
  constexpr std::int64_t colours = 25000;
  for (std::int64_t p = 0; p < n; ++p) {
    for (std::int64_t c = 0; c < 3; ++c) {
      const std::size_t k = static_cast<std::size_t>(c * n + p);
      if (p < colours && p % 8 >= 5) {
        words[k] = words[k - 1];
        bytes[k] = bytes[k - 1];
      } else if (p < colours) {
        words[k] = static_cast<std::uint16_t>(random() % 65536);
        bytes[k] = static_cast<std::uint8_t>(random() % 256);
      } else {
        words[k] = words[k - colours];
        bytes[k] = bytes[k - colours];
      }
    }
  }
  // Doubles: k / 255 and k / 65535 values, values that are neither, and
  // mixtures within one pixel.
  std::vector<double> doubles(3 * n);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  for (std::int64_t k = 0; k < 3 * n; ++k) {
    const std::size_t i = static_cast<std::size_t>(k);
    switch (random() % 3) {
      case 0: doubles[i] = bytes[i] / 255.0; break;
      case 1: doubles[i] = words[i] / 65535.0; break;
      default: doubles[i] = uniform(random); break;
    }
  }
  const segpipeline::SrgbTable table;
  const auto check = [&](const segpipeline::ColourPlanes& planes, const char* what) {
    SCOPED_TRACE(what);
    std::vector<double> lab(3 * n);
    // In two ranges, as threads split the work.
    segpipeline::rgbToLab(table, planes, lab.data(), n, 0, n / 3);
    segpipeline::rgbToLab(table, planes, lab.data(), n, n / 3, n);
    std::int64_t wrong = 0;
    for (std::int64_t p = 0; p < n; ++p) {
      double expected[3];
      segpipelinetest::labByFormula(planes[p], planes[n + p], planes[2 * n + p], expected);
      for (std::int64_t c = 0; c < 3; ++c) {
        wrong += std::memcmp(&expected[c], &lab[static_cast<std::size_t>(c * n + p)], sizeof(double)) != 0;
      }
    }
    EXPECT_EQ(wrong, 0);
  };
  segpipeline::ColourPlanes planes;
  planes.bytes = bytes.data();
  check(planes, "uint8");
  planes = {};
  planes.words = words.data();
  check(planes, "uint16");
  planes = {};
  planes.doubles = doubles.data();
  check(planes, "double");
}

TEST(SegmentInput, RefusedWithAMessageNamingWhatIsWrong) {
  const std::vector<double> pixels(3 * 6 * 7, 0.5);
  const segpipeline::RgbImage image{pixels.data(), 6, 7};
  segpipeline::SegmentOptions options;
  const auto refused = [&](const segpipeline::RgbImage& img, double K, const segpipeline::SegmentOptions& o,
                           const char* word) {
    try {
      segpipeline::segmentImage(img, K, o);
    } catch (const segpipeline::SegmentError& e) {
      EXPECT_NE(std::string(e.what()).find(word), std::string::npos) << e.what();
      return;
    }
    ADD_FAILURE() << "accepted; expected an error about " << word;
  };
  refused({pixels.data(), 1, 7}, 4, options, "2 x 2");
  refused(image, 0.5, options, "K");
  segpipeline::SegmentOptions o = options;
  o.levels = 6;
  refused(image, 4, o, "levels");
  o = options;
  o.compactness = 0;
  refused(image, 4, o, "compactness");
  o = options;
  o.pixelPasses = -1;
  refused(image, 4, o, "pixelPasses");
  // A flat image is one colour everywhere: every region is a tile, merged
  // or not, and the call succeeds.
  const segpipeline::Segmentation s = segpipeline::segmentImage(image, 4, options);
  EXPECT_EQ(s.labels.size(), 42u);
  EXPECT_EQ(s.features.size(), 5u * static_cast<std::size_t>(s.regionCount));
}

}  // namespace
