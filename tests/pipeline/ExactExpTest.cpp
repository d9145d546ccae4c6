// The exponentials of the evidence stage against the C library's exp, bit
// for bit, at every lane width this processor runs; the stage itself
// against its definition.
#include "pipeline/ExactExp.hpp"
#include "pipeline/PixelMaps.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// The widths to check: every one that runs here (1 is std::exp itself).
std::vector<int> laneWidths() {
  std::vector<int> widths;
  double in = -0.5;
  double out;
  for (int lanes : {2, 4, 8}) {
    if (segpipeline::exactExp(&in, &out, 1, lanes) >= 0) widths.push_back(lanes);
  }
  return widths;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Checked {
  std::int64_t wrong = 0;
  std::int64_t refused = 0;
  double firstWrong = 0.0;
};

Checked checkExp(const std::vector<double>& x, int lanes) {
  std::vector<double> out(x.size());
  Checked result;
  result.refused = segpipeline::exactExp(x.data(), out.data(), static_cast<std::int64_t>(x.size()), lanes);
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!sameBits(out[i], std::exp(x[i])) && result.wrong++ == 0) result.firstWrong = x[i];
  }
  return result;
}

// Arguments evenly over [low, high], an odd count so that the last group
// of lanes is partial.
std::vector<double> uniform(double low, double high, std::size_t n, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> value(low, high);
  std::vector<double> x(n);
  for (double& v : x) v = value(random);
  return x;
}

TEST(ExactExp, EqualsExpBitForBitOverTheEvidenceArguments) {
  // The stage's arguments are -d / scale, d >= 0: 0 down past -745 (where
  // exp underflows to 0). Small magnitudes are most common, so a second
  // set spreads them evenly in the logarithm.
  std::vector<double> small;
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int k = 0; k < 400001; ++k) small.push_back(-std::exp2(-70.0 + 80.0 * unit(random)));
  for (const int lanes : laneWidths()) {
    SCOPED_TRACE(testing::Message() << lanes << " lanes");
    const std::size_t n = 4000001;
    const Checked wide = checkExp(uniform(-750.0, 0.0, n, 11 + lanes), lanes);
    EXPECT_EQ(wide.wrong, 0) << "first at " << wide.firstWrong;
    // One value in 42 lies within 0.012 units in the last place of a
    // midpoint and goes to exp, and those below -707 (about 5.7%).
    EXPECT_GT(wide.refused, static_cast<std::int64_t>(n) * 7 / 100);
    EXPECT_LT(wide.refused, static_cast<std::int64_t>(n) * 9 / 100);
    const Checked near = checkExp(small, lanes);
    EXPECT_EQ(near.wrong, 0) << "first at " << near.firstWrong;
  }
}

TEST(ExactExp, EqualsExpAtTheEndsOfTheFastRangeAndOutsideIt) {
  // Both zeros, the limits of the fast path and of the doubles exp can
  // return, with 300 doubles on either side, and what no distance gives.
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> x = {0.0,  -0.0, inf, -inf, std::numeric_limits<double>::quiet_NaN(), 4.9e-324, -4.9e-324,
                           1e-300, -1e-300};
  for (double point : {-0x1p-54, 0x1p-54, -707.0, 709.0, -708.3964185322641, -744.4400719213812, -745.1332191019411,
                       709.782712893384, -0x1p-53, std::log(0.5), std::log(2.0)}) {
    double below = point;
    double above = point;
    x.push_back(point);
    for (int k = 0; k < 300; ++k) {
      below = std::nextafter(below, -inf);
      above = std::nextafter(above, inf);
      x.push_back(below);
      x.push_back(above);
    }
  }
  for (const int lanes : laneWidths()) {
    SCOPED_TRACE(testing::Message() << lanes << " lanes");
    const Checked ends = checkExp(x, lanes);
    EXPECT_EQ(ends.wrong, 0) << "first at " << ends.firstWrong;
  }
}

TEST(ExactExp, EvidenceOfDistancesInPlace) {
  // 1 - exp(-d / scale) over distances of CIELAB colours (up to about
  // 1e5), zeros among them (flat regions, no call to exp), and a scale so
  // small that exp underflows.
  std::vector<double> d = uniform(0.0, 2e5, 100001, 5);
  for (std::size_t i = 0; i < d.size(); i += 3) d[i] = 0.0;
  for (const double scale : {1.0, 0.25 * 0.25, 1e-6}) {
    for (const int lanes : laneWidths()) {
      SCOPED_TRACE(testing::Message() << lanes << " lanes, scale " << scale);
      std::vector<double> v = d;
      segpipeline::evidenceOfDistances(v.data(), static_cast<std::int64_t>(v.size()), scale, lanes);
      std::int64_t wrong = 0;
      for (std::size_t i = 0; i < d.size(); ++i) wrong += !sameBits(v[i], 1.0 - std::exp(-d[i] / scale));
      EXPECT_EQ(wrong, 0);
    }
  }
  std::vector<double> zeros(1001, 0.0);
  for (const int lanes : laneWidths()) {
    EXPECT_EQ(segpipeline::evidenceOfDistances(zeros.data(), 1001, 100.0, lanes), 0);
  }
  for (double v : zeros) EXPECT_TRUE(sameBits(v, 0.0));
}

// The evidence as defined: each channel blurred down the columns and then
// along the rows by (1 4 6 4 1) / 16, borders replicated, every sum from 0
// in filter order; squared differences summed from 0 in channel order;
// 1 - exp(-d / scale^2); 0 on the last row (down) and column (right).
void definedEvidence(const std::vector<double>& lab, int H, int W, double edgeScale, std::vector<double>& down,
                     std::vector<double>& right) {
  const double w[5] = {1.0 / 16, 4.0 / 16, 6.0 / 16, 4.0 / 16, 1.0 / 16};
  const std::size_t plane = static_cast<std::size_t>(H) * W;
  std::vector<double> smooth(3 * plane);
  const auto at = [&](int ch, int i, int j) {
    return lab[ch * plane + static_cast<std::size_t>(std::clamp(i, 0, H - 1)) +
               static_cast<std::size_t>(H) * std::clamp(j, 0, W - 1)];
  };
  for (int ch = 0; ch < 3; ++ch) {
    for (int j = 0; j < W; ++j) {
      for (int i = 0; i < H; ++i) {
        double v = 0.0;
        for (int l = 0; l < 5; ++l) {
          double column = 0.0;
          for (int k = 0; k < 5; ++k) column = column + w[k] * at(ch, i + k - 2, j + l - 2);
          v = v + w[l] * column;
        }
        smooth[ch * plane + i + static_cast<std::size_t>(H) * j] = v;
      }
    }
  }
  down.assign(plane, 0.0);
  right.assign(plane, 0.0);
  for (int j = 0; j < W; ++j) {
    for (int i = 0; i < H; ++i) {
      const std::size_t p = i + static_cast<std::size_t>(H) * j;
      double d = 0.0;
      double r = 0.0;
      for (int ch = 0; ch < 3; ++ch) {
        const double* s = smooth.data() + ch * plane;
        if (i + 1 < H) d = d + (s[p] - s[p + 1]) * (s[p] - s[p + 1]);
        if (j + 1 < W) r = r + (s[p] - s[p + H]) * (s[p] - s[p + H]);
      }
      if (i + 1 < H) down[p] = 1.0 - std::exp(-d / (edgeScale * edgeScale));
      if (j + 1 < W) right[p] = 1.0 - std::exp(-r / (edgeScale * edgeScale));
    }
  }
}

TEST(EdgeEvidence, EqualsItsDefinitionForAnyShapeAndThreadCount) {
  // Single rows and columns, images narrower than the working columns a
  // range needs (fewer than 11 columns), and wide ones split over threads
  // (ranges of 16 columns and more). Flat patches give zero distances.
  struct Shape {
    int H, W, threads;
  };
  const Shape shapes[] = {{1, 1, 1}, {1, 9, 1}, {9, 1, 1}, {2, 3, 1}, {4, 10, 2}, {7, 11, 1}, {13, 40, 3}, {33, 70, 4}};
  std::mt19937_64 random(17);
  std::uniform_real_distribution<double> value(-60.0, 100.0);
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(testing::Message() << shape.H << " x " << shape.W << ", " << shape.threads << " threads");
    const std::size_t plane = static_cast<std::size_t>(shape.H) * shape.W;
    std::vector<double> lab(3 * plane);
    for (std::size_t p = 0; p < lab.size(); ++p) lab[p] = (p / 5) % 3 == 0 ? 20.0 : value(random);
    std::vector<double> down(plane, -1.0), right(plane, -1.0);
    // Scratch as the pipeline hands it over, never cleared: NaN shows any
    // value read before it was written.
    const double unset = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> smooth(plane, unset), partial(static_cast<std::size_t>(shape.H) * (shape.W + 4), unset);
    segpipeline::edgeEvidence(lab.data(), segcore::GridShape{shape.H, shape.W}, 7.5, down.data(), right.data(),
                              smooth.data(), partial.data(), shape.threads);
    std::vector<double> expectedDown, expectedRight;
    definedEvidence(lab, shape.H, shape.W, 7.5, expectedDown, expectedRight);
    std::int64_t wrong = 0;
    for (std::size_t p = 0; p < plane; ++p) {
      wrong += !sameBits(down[p], expectedDown[p]) + !sameBits(right[p], expectedRight[p]);
    }
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
