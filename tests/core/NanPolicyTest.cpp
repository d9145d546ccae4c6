// The two treatments of NaN in running extremes and the excess clamp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>
#include <limits>

#include "core/NanPolicy.hpp"

namespace {

using segcore::IgnoreNanPolicy;
using segcore::ReplaceNanPolicy;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

template <class Policy>
double maxOver(std::initializer_list<double> values) {
  double m = 0.0;
  for (double v : values) m = Policy::runningMax(m, v);
  return m;
}

template <class Policy>
double minOver(std::initializer_list<double> values) {
  double m = 999999999.0;
  for (double v : values) m = Policy::runningMin(m, v);
  return m;
}

TEST(NanPolicy, BothAgreeOnNumbers) {
  EXPECT_EQ(maxOver<IgnoreNanPolicy>({3, 1, 7, 2}), 7);
  EXPECT_EQ(maxOver<ReplaceNanPolicy>({3, 1, 7, 2}), 7);
  EXPECT_EQ(minOver<IgnoreNanPolicy>({3, 1, 7, 2}), 1);
  EXPECT_EQ(minOver<ReplaceNanPolicy>({3, 1, 7, 2}), 1);
  EXPECT_EQ(IgnoreNanPolicy::clampExcess(-2.5), 0);
  EXPECT_EQ(ReplaceNanPolicy::clampExcess(-2.5), 0);
  EXPECT_EQ(IgnoreNanPolicy::clampExcess(2.5), 2.5);
  EXPECT_EQ(ReplaceNanPolicy::clampExcess(2.5), 2.5);
}

TEST(NanPolicy, IgnoreKeepsTheNumbersAroundANaN) {
  EXPECT_EQ(maxOver<IgnoreNanPolicy>({3, kNaN, 2}), 3);
  EXPECT_EQ(maxOver<IgnoreNanPolicy>({3, kNaN}), 3);
  EXPECT_EQ(minOver<IgnoreNanPolicy>({3, kNaN, 5}), 3);
  // A NaN running value gives way to the next number.
  EXPECT_EQ(IgnoreNanPolicy::runningMax(kNaN, 4), 4);
  EXPECT_EQ(IgnoreNanPolicy::runningMin(kNaN, 4), 4);
  EXPECT_EQ(IgnoreNanPolicy::clampExcess(kNaN), 0);
}

TEST(NanPolicy, ReplaceLetsANaNStandUntilTheNextNumber) {
  EXPECT_TRUE(std::isnan(maxOver<ReplaceNanPolicy>({3, kNaN})));
  // The number after the NaN replaces it, even though it is smaller than 3.
  EXPECT_EQ(maxOver<ReplaceNanPolicy>({3, kNaN, 2}), 2);
  EXPECT_TRUE(std::isnan(minOver<ReplaceNanPolicy>({3, kNaN})));
  EXPECT_EQ(minOver<ReplaceNanPolicy>({3, kNaN, 5}), 5);
  EXPECT_TRUE(std::isnan(ReplaceNanPolicy::clampExcess(kNaN)));
}

// Along a chain that starts at a number, the single-compare extremes give
// what the running ones give, bit for bit.
template <class Policy>
void expectChainsAgree() {
  const double nz = -0.0;
  const std::vector<std::vector<double>> chains = {
      {3, 1, 7, 2}, {kNaN, 2, kNaN}, {3, kNaN, 2, 5}, {nz, 0.0, nz}, {kNaN, kNaN}, {-1, -2, kNaN, 4}};
  for (const double start : {0.0, 999999999.0}) {
    for (const std::vector<double>& chain : chains) {
      double runningMax = start, chainedMax = start, runningMin = start, chainedMin = start;
      for (const double v : chain) {
        runningMax = Policy::runningMax(runningMax, v);
        chainedMax = Policy::chainedMax(chainedMax, v);
        runningMin = Policy::runningMin(runningMin, v);
        chainedMin = Policy::chainedMin(chainedMin, v);
        EXPECT_EQ(std::memcmp(&runningMax, &chainedMax, sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(&runningMin, &chainedMin, sizeof(double)), 0);
      }
    }
  }
}

TEST(NanPolicy, ChainedExtremesMatchTheRunningOnes) {
  expectChainsAgree<IgnoreNanPolicy>();
  expectChainsAgree<ReplaceNanPolicy>();
}

}  // namespace
