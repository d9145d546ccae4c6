// The colour stage's two ways through an image: colours looked up in the
// cache, and blocks of pixels sent straight through the curves once the
// cache stops finding colours. Both give the bits of the formula, whatever
// the mixture of colours, values and ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "pipeline/ExactPower.hpp"
#include "pipeline/PixelMaps.hpp"
#include "tests/pipeline/LabByFormula.hpp"

namespace {

// Pixels that differ from the formula, the image converted in the ranges
// given by `cuts` (as threads split it).
std::int64_t wrongPixels(const segpipeline::ColourPlanes& planes, std::int64_t n, const std::vector<std::int64_t>& cuts) {
  const segpipeline::SrgbTable table;
  std::vector<double> lab(static_cast<std::size_t>(3 * n), std::numeric_limits<double>::quiet_NaN());
  for (std::size_t k = 0; k + 1 < cuts.size(); ++k) segpipeline::rgbToLab(table, planes, lab.data(), n, cuts[k], cuts[k + 1]);
  std::int64_t wrong = 0;
  for (std::int64_t p = 0; p < n; ++p) {
    double expected[3];
    segpipelinetest::labByFormula(planes[p], planes[n + p], planes[2 * n + p], expected);
    bool same = true;
    for (std::int64_t c = 0; c < 3; ++c) {
      same = same && std::memcmp(&expected[c], &lab[static_cast<std::size_t>(c * n + p)], sizeof(double)) == 0;
    }
    wrong += !same;
  }
  return wrong;
}

TEST(Colour, CachedAndStraightThroughGiveTheFormulaBits) {
  // Stretches of the image, each some thousands of pixels: every colour new
  // (the cache finds none and is left aside for a while), one colour
  // repeated, a few colours in turn, runs of two to five equal pixels, and
  // new colours again; so that the cache is left and taken up again, with
  // colours still pending when it is left.
  constexpr std::int64_t n = 61 * 1024 + 37;
  std::mt19937 random(11);
  std::vector<std::uint16_t> words(3 * n);
  std::int64_t run = 0;
  for (std::int64_t p = 0; p < n; ++p) {
    const std::int64_t stretch = (p / 5000) % 5;
    for (std::int64_t c = 0; c < 3; ++c) {
      std::uint16_t& w = words[static_cast<std::size_t>(c * n + p)];
      switch (stretch) {
        case 1: w = static_cast<std::uint16_t>(1000 * (c + 1)); break;
        case 2: w = static_cast<std::uint16_t>(257 * ((p % 7) * 30 + c)); break;
        case 3: w = run > 0 ? words[static_cast<std::size_t>(c * n + p - 1)] : static_cast<std::uint16_t>(random()); break;
        default: w = static_cast<std::uint16_t>(random()); break;
      }
    }
    run = run > 0 ? run - 1 : static_cast<std::int64_t>(random() % 5);
  }
  std::vector<std::uint8_t> bytes(3 * n);
  for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<std::uint8_t>(words[k] >> 8);
  // Doubles: every value a code (k / 255 or k / 65535), one channel of codes
  // beside channels of other values, and values one step from a code, by
  // stretches; 0, 1 and values outside [0, 1] here and there.
  std::vector<double> doubles(3 * n);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  for (std::int64_t p = 0; p < n; ++p) {
    const std::int64_t stretch = (p / 3000) % 4;
    for (std::int64_t c = 0; c < 3; ++c) {
      const std::size_t k = static_cast<std::size_t>(c * n + p);
      const double code = p % 2 ? bytes[k] / 255.0 : words[k] / 65535.0;
      switch (stretch) {
        case 0: doubles[k] = code; break;
        case 1: doubles[k] = c == 1 ? code : uniform(random); break;
        case 2: doubles[k] = random() % 2 ? std::nextafter(code, 2.0) : std::nextafter(code, -1.0); break;
        default: doubles[k] = random() % 3 ? uniform(random) : code; break;
      }
      if (random() % 97 == 0) doubles[k] = std::vector<double>{0.0, 1.0, -0.0, -0.25, 1.5}[random() % 5];
    }
  }
  const std::vector<std::vector<std::int64_t>> splits = {{0, n}, {0, 1, 4097, 30001, n}};
  for (const auto& cuts : splits) {
    SCOPED_TRACE(testing::Message() << cuts.size() - 1 << " ranges");
    segpipeline::ColourPlanes planes;
    planes.bytes = bytes.data();
    EXPECT_EQ(wrongPixels(planes, n, cuts), 0) << "uint8";
    planes = {};
    planes.words = words.data();
    EXPECT_EQ(wrongPixels(planes, n, cuts), 0) << "uint16";
    planes = {};
    planes.doubles = doubles.data();
    EXPECT_EQ(wrongPixels(planes, n, cuts), 0) << "double";
  }
}

TEST(Colour, SixteenBitCodesAtEveryWidth) {
  // Every k / 65535 is k; the doubles next to it, values outside [0, 1]
  // and NaN are none; -0 is 0 (whose CIELAB is that of 0).
  std::vector<double> values;
  std::vector<std::int32_t> expected;
  for (std::int32_t k = 0; k <= 65535; ++k) {
    const double c = k / 65535.0;
    values.insert(values.end(), {c, std::nextafter(c, 2.0), std::nextafter(c, -1.0)});
    expected.insert(expected.end(), {k, -1, -1});
  }
  const double inf = std::numeric_limits<double>::infinity();
  for (double v : {-1.0, 1.5, 65535.0, 1e300, inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
    values.push_back(v);
    expected.push_back(-1);
  }
  values.push_back(-0.0);
  expected.push_back(0);
  for (int lanes : {1, 2, 4, 8}) {
    // Odd lengths, so that the last group of lanes is partial.
    for (std::size_t n : {values.size(), values.size() - 3, std::size_t{5}}) {
      std::vector<std::int32_t> code(n, 7);
      const std::int64_t found = segpipeline::sixteenBitCodes(values.data(), code.data(), static_cast<std::int64_t>(n), lanes);
      if (found < 0) continue;  // a width this processor does not run
      SCOPED_TRACE(testing::Message() << lanes << " lanes, " << n << " values");
      std::int64_t wrong = 0;
      std::int64_t codes = 0;
      for (std::size_t i = 0; i < n; ++i) {
        wrong += code[i] != expected[i];
        codes += expected[i] >= 0;
      }
      EXPECT_EQ(wrong, 0);
      EXPECT_EQ(found, codes);
    }
  }
}


// A double image's values as the toolbox takes them: as they are in [0, 1],
// read as 0..255 when one is above 1, clamped to [0, 1] after that; -0 is
// kept, as the host's max and min keep it.
TEST(ImageRange, TakenAsTheToolboxTakesThem) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<double> values;
    bool changes;
    std::vector<double> taken;
  };
  const Case cases[] = {
      {{0.0, 0.5, 1.0, 0.25}, false, {}},
      {{-0.0, 0.5, 1.0, 0.25}, false, {}},
      {{-0.5, 0.25, 1.0, 1.0}, true, {0.0, 0.25, 1.0, 1.0}},
      {{0.0, 127.5, 255.0, 51.0}, true, {0.0, 0.5, 1.0, 0.2}},
      {{-0.0, 510.0, 51.0, -25.5, 1.5}, true, {-0.0, 1.0, 0.2, 0.0, 1.5 / 255}},
  };
  for (const Case& c : cases) {
    const segpipeline::ValueRange range = segpipeline::valueRange(c.values.data(), c.values.size());
    ASSERT_TRUE(range.finite);
    ASSERT_EQ(segpipeline::rangeNeedsChange(range), c.changes) << c.values[1];
    if (!c.changes) continue;
    std::vector<double> taken(c.values.size());
    segpipeline::takeRange(c.values.data(), c.values.size(), range, taken.data());
    for (std::size_t i = 0; i < taken.size(); ++i) {
      EXPECT_EQ(taken[i], c.taken[i]) << "value " << c.values[i];
      EXPECT_EQ(std::signbit(taken[i]), std::signbit(c.taken[i])) << "value " << c.values[i];
    }
  }
  // Any value that is not finite is found, wherever it lies.
  for (const double bad : {inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
    for (std::size_t at : {0u, 3u, 6u}) {
      std::vector<double> values(7, 0.5);
      values[at] = bad;
      EXPECT_FALSE(segpipeline::valueRange(values.data(), values.size()).finite) << bad << " at " << at;
    }
  }
  const std::vector<double> huge = {1e308, -1e308, 0.5};
  EXPECT_TRUE(segpipeline::valueRange(huge.data(), huge.size()).finite);
}

}  // namespace

namespace {

// NeighbourDissimilarity4 by its definition: direction k of element p the
// colourDistance from p to its neighbour (from the neighbour to p up and
// left, as the pairs are formed down and right), 0 outside the grid.
std::vector<double> dissimilarityByDefinition(const std::vector<double>& colour, std::int32_t H, std::int32_t W) {
  const std::int32_t plane = H * W;
  std::vector<double> out(static_cast<std::size_t>(4) * plane);
  for (std::int32_t j = 0; j < W; ++j) {
    for (std::int32_t i = 0; i < H; ++i) {
      const std::int32_t p = i + H * j;
      double* d = out.data() + 4 * static_cast<std::ptrdiff_t>(p);
      d[0] = i + 1 < H ? segpipeline::colourDistance(colour.data(), plane, p, p + 1) : 0.0;
      d[1] = j + 1 < W ? segpipeline::colourDistance(colour.data(), plane, p, p + H) : 0.0;
      d[2] = i > 0 ? segpipeline::colourDistance(colour.data(), plane, p - 1, p) : 0.0;
      d[3] = j > 0 ? segpipeline::colourDistance(colour.data(), plane, p - H, p) : 0.0;
    }
  }
  return out;
}

}  // namespace

TEST(NeighbourDissimilarity, EveryShapeGivesTheBitsOfTheDefinition) {
  // Columns shorter than, as long as and longer than a group of four
  // elements, odd lengths, one row and one column; colours spread over
  // many binades so that any change in the order of the sums shows.
  std::mt19937_64 random(29);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-30, 30);
  for (const auto& shape : {std::pair<int, int>{1, 1}, {1, 9}, {9, 1}, {4, 3}, {5, 5}, {8, 2}, {13, 7}, {64, 33}}) {
    const std::int32_t H = shape.first, W = shape.second;
    std::vector<double> colour(static_cast<std::size_t>(3) * H * W);
    for (double& v : colour) v = std::ldexp(mantissa(random), exponent(random));
    std::vector<double> out(static_cast<std::size_t>(4) * H * W, -1.0);
    segpipeline::neighbourDissimilarity(colour.data(), {H, W}, out.data());
    const std::vector<double> expected = dissimilarityByDefinition(colour, H, W);
    EXPECT_EQ(std::memcmp(out.data(), expected.data(), sizeof(double) * out.size()), 0) << H << " x " << W;
  }
}
