// The powers of the colour stage against the C library's pow, bit for bit,
// at every lane width this processor runs.
#include "pipeline/ExactPower.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using segpipeline::PowerCurve;

constexpr double kThird = 1.0 / 3.0;
constexpr double kCubeLimit = (6.0 / 29.0) * (6.0 / 29.0) * (6.0 / 29.0);

double reference(PowerCurve curve, double a) {
  switch (curve) {
    case PowerCurve::SrgbPower: return std::pow(a, 2.4);
    case PowerCurve::ThirdPower: return std::pow(a, kThird);
    case PowerCurve::Srgb: return a > 0.04045 ? std::pow((a + 0.055) / 1.055, 2.4) : a / 12.92;
    case PowerCurve::Lab: break;
  }
  return a > kCubeLimit ? std::pow(a, kThird) : a / (3.0 * (6.0 / 29.0) * (6.0 / 29.0)) + 4.0 / 29.0;
}

// The widths to check: every one that runs here.
std::vector<int> laneWidths() {
  std::vector<int> widths;
  double in = 0.5;
  double out;
  for (int lanes : {1, 2, 4, 8}) {
    if (segpipeline::exactPowers(PowerCurve::SrgbPower, &in, &out, 1, lanes) >= 0) widths.push_back(lanes);
  }
  return widths;
}

struct Checked {
  std::int64_t wrong = 0;
  std::int64_t refused = 0;
  double firstWrong = 0.0;
};

Checked check(PowerCurve curve, const std::vector<double>& in, int lanes) {
  std::vector<double> out(in.size());
  Checked result;
  result.refused = segpipeline::exactPowers(curve, in.data(), out.data(), static_cast<std::int64_t>(in.size()), lanes);
  for (std::size_t i = 0; i < in.size(); ++i) {
    const double expected = reference(curve, in[i]);
    if (std::memcmp(&expected, &out[i], sizeof expected) != 0) {
      if (result.wrong++ == 0) result.firstWrong = in[i];
    }
  }
  return result;
}

// Values spread evenly in the logarithm over [low, high), an odd count so
// that the last group of lanes is partial.
std::vector<double> logUniform(double low, double high, std::int64_t n, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> values(static_cast<std::size_t>(n));
  for (double& v : values) v = std::min(low * std::exp2(unit(random) * std::log2(high / low)), std::nextafter(high, 0.0));
  return values;
}

// Every power of two and every named point of [low, high] with the 300
// doubles on either side of it.
std::vector<double> nearEnds(double low, double high, std::vector<double> points) {
  for (double p = low; p <= high; p *= 2.0) points.push_back(p);
  points.push_back(low);
  points.push_back(high);
  std::vector<double> values;
  for (double p : points) {
    double below = p;
    double above = p;
    values.push_back(p);
    for (int k = 0; k < 300; ++k) {
      below = std::nextafter(below, 0.0);
      above = std::nextafter(above, 10.0);
      values.push_back(below);
      values.push_back(above);
    }
  }
  return values;
}

TEST(ExactPower, EqualsPowBitForBitAcrossTheRangesTheColourStageUses) {
  // x^2.4 sees (c + 0.055) / 1.055 for c in (0.04045, 1], about
  // [0.0904, 1]; v^(1/3) sees v in ((6/29)^3, 1.0000001]. The fast ranges
  // are [2^-4, 2) and [2^-7, 2).
  const double srgbLow = (0.04045 + 0.055) / 1.055;
  struct Range {
    PowerCurve curve;
    double low, high;
    std::vector<double> points;
  };
  const Range ranges[] = {
      {PowerCurve::SrgbPower, 0x1p-4, 2.0, {srgbLow, 1.0}},
      {PowerCurve::ThirdPower, 0x1p-7, 2.0, {kCubeLimit, 1.0, 1.0000001}},
  };
  for (const int lanes : laneWidths()) {
    for (const Range& range : ranges) {
      SCOPED_TRACE(testing::Message() << lanes << " lanes, curve " << static_cast<int>(range.curve));
      const std::int64_t n = lanes == 1 ? 200001 : 4000001;
      const Checked random = check(range.curve, logUniform(range.low, range.high, n, 7 + lanes), lanes);
      EXPECT_EQ(random.wrong, 0) << "first at " << random.firstWrong;
      if (lanes > 1) {
        // About one value in 38 lies within 0.013 units in the last place
        // of a rounding midpoint and goes to pow.
        EXPECT_LT(random.refused, n * 32 / 1000);
        EXPECT_GT(random.refused, n * 20 / 1000);
      }
      const Checked ends = check(range.curve, nearEnds(range.low, range.high, range.points), lanes);
      EXPECT_EQ(ends.wrong, 0) << "first at " << ends.firstWrong;
    }
  }
}

TEST(ExactPower, EqualsTheToolboxCurvesOnEverySixteenBitValueAndOutsideTheRange) {
  // Every k / 65535 (every 8-bit and 16-bit value) through both curves and
  // both powers; then values no image in [0, 1] has: negative, above 1,
  // huge, tiny, zeros, infinities and NaN.
  std::vector<double> values;
  for (std::int32_t k = 0; k <= 65535; ++k) values.push_back(k / 65535.0);
  const double inf = std::numeric_limits<double>::infinity();
  for (double v : {-1.0, -0.5, -0.0, 0.0, 1e-300, 4.9e-324, 1.5, 1.9999999, 2.0, 2.0549, 2.0551, 3.0, 255.0, 1e300, inf,
                   -inf, std::numeric_limits<double>::quiet_NaN()}) {
    values.push_back(v);
  }
  for (const int lanes : laneWidths()) {
    for (PowerCurve curve : {PowerCurve::Srgb, PowerCurve::Lab, PowerCurve::SrgbPower, PowerCurve::ThirdPower}) {
      SCOPED_TRACE(testing::Message() << lanes << " lanes, curve " << static_cast<int>(curve));
      const Checked checked = check(curve, values, lanes);
      EXPECT_EQ(checked.wrong, 0) << "first at " << checked.firstWrong;
    }
  }
}

TEST(ExactPower, CurvesCallPowOnlyForRefusedValuesOfThePoweredPiece) {
  // Below the knee and the limit the curves are linear: no value there
  // goes to pow, so a dark image costs no calls at all.
  std::vector<double> dark;
  for (std::int32_t k = 0; k < 1001; ++k) dark.push_back(0.0080 * k / 1000.0);
  std::vector<double> out(dark.size());
  for (const int lanes : laneWidths()) {
    if (lanes == 1) continue;
    EXPECT_EQ(segpipeline::exactPowers(PowerCurve::Srgb, dark.data(), out.data(), 1001, lanes), 0);
    EXPECT_EQ(segpipeline::exactPowers(PowerCurve::Lab, dark.data(), out.data(), 1001, lanes), 0);
  }
}

}  // namespace
