// The native pipeline's own rules, on hand-worked label maps: components
// numbered by their first pixel, small regions merged into their largest
// neighbour with the toolbox's tie-breaks, and the library's input checks.
#include <gtest/gtest.h>

#include <vector>

#include "pipeline/Regions.hpp"
#include "pipeline/Segmenter.hpp"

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
    segpipeline::RelabelWorkspace work(grid.count());
    const std::int32_t count = segpipeline::relabelRegions(labels.data(), grid, c.minSize, work);
    const std::vector<std::int32_t> expected = fromRows(c.expected);
    EXPECT_EQ(labels, expected);
    std::int32_t most = 0;
    for (const std::int32_t l : expected) most = std::max(most, l);
    EXPECT_EQ(count, most);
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
