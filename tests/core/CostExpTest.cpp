// costExp against the exact exponential rounded to nearest.
//
// The reference is libquadmath's expq (113-bit significand, error below one
// unit of its last place) rounded to double. Where the quad value lies so
// close to a half-way point between two doubles that its own error could
// decide the rounding, the argument is counted as undecided and skipped;
// none of the sweeps below meets one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <quadmath.h>
}

#include "core/CostExp.hpp"

namespace {

using segcore::costExp;
using segcore::costExpExact;

std::uint64_t bitsOf(double d) {
  std::uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

std::string hex(double d) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%a", d);
  return buffer;
}

struct Reference {
  double value;
  bool decided;
};

Reference reference(double x) {
  const __float128 q = expq(static_cast<__float128>(x));
  const double d = static_cast<double>(q);
  if (std::isinf(d) || d == 0.0) return {d, true};
  const double neighbour = std::nextafter(d, static_cast<__float128>(d) < q ? HUGE_VAL : 0.0);
  const __float128 midpoint = (static_cast<__float128>(d) + static_cast<__float128>(neighbour)) / 2;
  const __float128 distance = fabsq(q - midpoint);
  return {d, distance > q * static_cast<__float128>(0x1p-106)};
}

struct SweepResult {
  long checked = 0;
  long undecided = 0;
  long mismatches = 0;
  std::string firstMismatch;
};

template <class Exp, class Draw>
SweepResult sweep(Exp exp, Draw draw, long count) {
  SweepResult result;
  for (long n = 0; n < count; ++n) {
    const double x = draw();
    const Reference ref = reference(x);
    if (!ref.decided) {
      ++result.undecided;
      continue;
    }
    ++result.checked;
    const double got = exp(x);
    if (bitsOf(got) != bitsOf(ref.value)) {
      if (result.mismatches++ == 0) {
        result.firstMismatch = "exp(" + hex(x) + ") = " + hex(got) + ", expected " + hex(ref.value);
      }
    }
  }
  return result;
}

struct Range {
  const char* tag;
  const char* name;
  double low;
  double high;
  long count;
};

// Arguments the costs use (3 times the evidence, mostly in [0, 20], and
// [-10, 50]) carry most of the weight; the rest covers the whole domain,
// subnormal results and arguments near overflow.
void PrintTo(const Range& range, std::ostream* os) { *os << range.name; }

const std::vector<Range>& sweepRanges() {
  static const std::vector<Range> ranges = {
      {"CostEvidenceA", "3 * e, e in [0, 20]", 0.0, 20.0, 800000},  // drawn as e, then tripled
      {"CostEvidenceB", "3 * e, e in [0, 20]", 0.0, 20.0, 800000},
      {"CostArgumentsA", "[-10, 50]", -10.0, 50.0, 700000},
      {"CostArgumentsB", "[-10, 50]", -10.0, 50.0, 700000},
      {"WholeDomain", "[-745, 710]", -745.0, 710.0, 700000},
      {"SubnormalResults", "subnormal results [-745.2, -708]", -745.2, -708.0, 150000},
      {"NearOverflow", "near overflow [705, 709.8]", 705.0, 709.8, 100000},
  };
  return ranges;
}

std::uint64_t seedOf(const Range& range, std::uint64_t salt) {
  std::uint64_t h = 1469598103934665603u ^ salt;  // FNV-1a over the tag
  for (const char* c = range.tag; *c != '\0'; ++c) h = (h ^ static_cast<unsigned char>(*c)) * 1099511628211u;
  return h;
}

double drawFrom(const Range& range, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(range.low, range.high);
  const double v = u(rng);
  return range.name[0] == '3' ? 3.0 * v : v;
}

// Small magnitudes 2^-60 .. 2^0 of both signs, where exp(x) is 1 + x + tiny.
double drawSmall(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> exponent(-60.0, 0.0);
  std::uniform_real_distribution<double> mantissa(1.0, 2.0);
  const double m = std::ldexp(mantissa(rng), static_cast<int>(std::floor(exponent(rng))));
  return (rng() & 1u) ? m : -m;
}

void expectClean(const SweepResult& r, const std::string& what) {
  EXPECT_EQ(r.mismatches, 0) << what << ": " << r.mismatches << " of " << r.checked
                             << " differ; first: " << r.firstMismatch;
  EXPECT_EQ(r.undecided, 0) << what;
  EXPECT_GT(r.checked, 0) << what;
}

TEST(CostExp, SpecialValuesAndHandWorkedResults) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(bitsOf(costExp(0.0)), bitsOf(1.0));
  EXPECT_EQ(bitsOf(costExp(-0.0)), bitsOf(1.0));
  EXPECT_EQ(bitsOf(costExp(std::numeric_limits<double>::denorm_min())), bitsOf(1.0));
  EXPECT_EQ(bitsOf(costExp(-std::numeric_limits<double>::min())), bitsOf(1.0));
  EXPECT_TRUE(std::isnan(costExp(std::numeric_limits<double>::quiet_NaN())));
  EXPECT_TRUE(std::isnan(costExp(-std::numeric_limits<double>::quiet_NaN())));
  EXPECT_EQ(costExp(inf), inf);
  EXPECT_EQ(bitsOf(costExp(-inf)), bitsOf(0.0));
  EXPECT_EQ(costExp(1.0), 2.718281828459045);
  EXPECT_EQ(costExp(-1.0), 0.36787944117144233);
  // Largest argument with a finite result, and the next double up.
  EXPECT_EQ(costExp(0x1.62e42fefa39efp+9), 0x1.fffffffffff2ap+1023);
  EXPECT_EQ(costExp(0x1.62e42fefa39f0p+9), inf);
  EXPECT_EQ(costExp(1000.0), inf);
  EXPECT_EQ(costExp(std::numeric_limits<double>::max()), inf);
  // The least subnormal: exp(x) just above 2^-1075 rounds up to 2^-1074,
  // just below it rounds to 0.
  EXPECT_EQ(costExp(-745.13321910194110), 0x1p-1074);
  EXPECT_EQ(bitsOf(costExp(-745.13321910194122)), bitsOf(0.0));
  EXPECT_EQ(bitsOf(costExp(-1000.0)), bitsOf(0.0));
  EXPECT_EQ(bitsOf(costExp(-std::numeric_limits<double>::max())), bitsOf(0.0));
}

// Near 0, exp(x) = 1 + x + x^2/2 + ...: 1 + x is often a double or a
// half-way point, and only the x^2/2 term, some 2^-107 away, decides.
TEST(CostExp, TinyArgumentsWhereOnlyTheSquareTermDecides) {
  struct Case {
    double x;
    double expected;
  };
  const Case cases[] = {
      {0x1p-60, 1.0},
      {-0x1p-60, 1.0},
      {0x1.fffffffffffffp-54, 1.0},               // 1 + x + x^2/2 stays below 1 + 2^-53
      {0x1p-53, 0x1.0000000000001p+0},            // half-way 1 + 2^-53, plus 2^-107
      {0x1p-52, 0x1.0000000000001p+0},            // 1 + 2^-52 exactly, plus 2^-105
      {0x1.8p-52, 0x1.0000000000002p+0},          // half-way 1 + 3*2^-53, plus x^2/2
      {-0x1p-54, 1.0},                            // half-way 1 - 2^-54, plus 2^-109
      {-0x1.0000000000001p-54, 0x1.fffffffffffffp-1},  // 2^-106 below the half-way point
      {-0x1.8p-53, 0x1.fffffffffffffp-1},         // half-way 1 - 3*2^-54, plus x^2/2
      {-0x1p-52, 0x1.ffffffffffffep-1},           // 1 - 2^-52 exactly, plus 2^-105
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(costExp(c.x)), hex(c.expected)) << "exp(" << hex(c.x) << ")";
    EXPECT_EQ(hex(costExpExact(c.x)), hex(c.expected)) << "exact exp(" << hex(c.x) << ")";
  }
}

// Arguments whose exact exponential lies within 2^-80 relative of a half-way
// point between two doubles, found by a search over the ranges the costs
// use; the fast evaluation cannot decide them and must fall back.
TEST(CostExp, ArgumentsCloseToHalfWayPoints) {
  const double hardCases[] = {
#include "CostExpHardCases.inc"
  };
  for (double x : hardCases) {
    const Reference ref = reference(x);
    ASSERT_TRUE(ref.decided) << hex(x);
    EXPECT_EQ(hex(costExp(x)), hex(ref.value)) << "exp(" << hex(x) << ")";
    EXPECT_EQ(hex(costExpExact(x)), hex(ref.value)) << "exact exp(" << hex(x) << ")";
  }
}

TEST(CostExp, ExactNearIntegersLn2MultiplesAndDomainEdges) {
  std::vector<double> xs;
  for (int n = -745; n <= 709; ++n) {
    const double base = static_cast<double>(n);
    xs.push_back(base);
    xs.push_back(std::nextafter(base, HUGE_VAL));
    xs.push_back(std::nextafter(base, -HUGE_VAL));
    const double kLn2 = n * 0.6931471805599453;  // exp of these is close to a power of two
    xs.push_back(kLn2);
    xs.push_back(std::nextafter(kLn2, HUGE_VAL));
    xs.push_back(std::nextafter(kLn2, -HUGE_VAL));
  }
  for (double edge : {-707.0, 709.0, -708.3964185322641, -744.4400719213812, 0x1.62e42fefa39efp+9}) {
    double x = edge;
    for (int step = 0; step < 50; ++step) x = std::nextafter(x, -HUGE_VAL);
    for (int step = 0; step < 100; ++step, x = std::nextafter(x, HUGE_VAL)) xs.push_back(x);
  }
  for (double x : xs) {
    const Reference ref = reference(x);
    if (!ref.decided) continue;
    ASSERT_EQ(hex(costExp(x)), hex(ref.value)) << "exp(" << hex(x) << ")";
  }
}

// One test per range, so that ctest runs them side by side.
class CostExpSweep : public ::testing::TestWithParam<Range> {};

TEST_P(CostExpSweep, MatchesCorrectRounding) {
  const Range& range = GetParam();
  std::mt19937_64 rng(seedOf(range, 1));
  expectClean(sweep(&costExp, [&] { return drawFrom(range, rng); }, range.count), range.name);
}

TEST_P(CostExpSweep, ExactPathAloneMatchesCorrectRounding) {
  const Range& range = GetParam();
  std::mt19937_64 rng(seedOf(range, 2));
  expectClean(sweep(&costExpExact, [&] { return drawFrom(range, rng); }, range.count / 20), range.name);
}

INSTANTIATE_TEST_SUITE_P(Ranges, CostExpSweep, ::testing::ValuesIn(sweepRanges()),
                         [](const ::testing::TestParamInfo<Range>& info) { return std::string(info.param.tag); });

TEST(CostExp, MatchesCorrectRoundingForSmallMagnitudes) {
  std::mt19937_64 rng(11);
  expectClean(sweep(&costExp, [&] { return drawSmall(rng); }, 300000), "small magnitudes");
  expectClean(sweep(&costExpExact, [&] { return drawSmall(rng); }, 20000), "small magnitudes, exact path");
}

// A longer sweep for release checks: SEG_COSTEXP_SWEEP_MILLIONS=N runs N
// million arguments over the cost range and N million over the domain.
TEST(CostExp, LongSweepOnRequest) {
  const char* setting = std::getenv("SEG_COSTEXP_SWEEP_MILLIONS");
  if (setting == nullptr) GTEST_SKIP() << "set SEG_COSTEXP_SWEEP_MILLIONS to run";
  const long count = std::atol(setting) * 1000000L;
  std::mt19937_64 rng(static_cast<std::uint64_t>(count) + 99);
  const Range cost{"Cost", "[-10, 60]", -10.0, 60.0, count};
  const Range domain{"Domain", "[-745.2, 709.8]", -745.2, 709.8, count};
  for (const Range& range : {cost, domain}) {
    const SweepResult r = sweep(&costExp, [&] { return drawFrom(range, rng); }, range.count);
    EXPECT_EQ(r.mismatches, 0) << range.name << ": " << r.firstMismatch;
    std::printf("%s: %ld checked, %ld undecided, %ld mismatches\n", range.name, r.checked, r.undecided,
                r.mismatches);
  }
}

}  // namespace
