#include "pipeline/ExactExp.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "pipeline/LaneWidths.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace segpipeline {

namespace {

// What the two forms compute from an argument, as the toolbox computes it.
enum class Form { Exp, Evidence };

template <Form form>
double scalarForm(double a, double scale) {
  if constexpr (form == Form::Exp) {
    return std::exp(a);
  } else {
    return 1.0 - std::exp(-a / scale);
  }
}

std::int64_t scalarRun(Form form, const double* in, double* out, std::int64_t n, double scale) {
  for (std::int64_t i = 0; i < n; ++i) {
    out[i] = form == Form::Exp ? scalarForm<Form::Exp>(in[i], scale) : scalarForm<Form::Evidence>(in[i], scale);
  }
  return n;
}

}  // namespace

// The fast path rests on glibc's exp (its documented error bound) and on
// double arithmetic without excess precision.
#if defined(__GLIBC__) && FLT_EVAL_METHOD == 0

namespace {

// The tables of costExp (core/CostExp.cpp): 2^(i/256) as a pair of doubles
// with the Veltkamp split of its upper part, and ln2/256 in three parts.
struct ExpTableEntry {
  double hi;
  double lo;
  double hiHigh;
  double hiLow;
};
constexpr int kLimbs = 7;
struct Fixed {
  std::uint32_t limb[kLimbs];
};
#include "core/CostExpTables.inc"

constexpr double kShifter = 0x1.8p52;       // adding it rounds to an integer
constexpr double kShortShifter = 0x1.8p16;  // adding it rounds to a multiple of 2^-36
constexpr double kFastMin = -707.0;         // exp(-707) is far above the least normal
constexpr double kFastMax = 709.0;          // exp(709) is far below the largest double
constexpr double kTinyArgument = 0x1p-54;   // below it exp rounds to 1

#define SEG_LANE_FILE "pipeline/ExactExpLanes.inc"
#include "pipeline/LaneWidths.inc"
#undef SEG_LANE_FILE

std::int64_t run(Form form, const double* in, double* out, std::int64_t n, double scale, int lanes) {
  const int width = laneWidthFor(lanes);
  // Two lanes are slower than std::exp, which is therefore the widest there
  // is when no wider width runs.
  if (lanes == 0 && width == 2) return scalarRun(form, in, out, n, scale);
  switch (width) {
#if defined(__x86_64__)
    case 8: return lanes8::run(form, in, out, n, scale);
    case 4: return lanes4::run(form, in, out, n, scale);
#endif
    case 2: return lanes2::run(form, in, out, n, scale);
    default: return -1;
  }
}

}  // namespace

#else  // every value from std::exp

namespace {

std::int64_t run(Form form, const double* in, double* out, std::int64_t n, double scale, int lanes) {
  return lanes == 0 ? scalarRun(form, in, out, n, scale) : -1;
}

}  // namespace

#endif

std::int64_t exactExp(const double* x, double* out, std::int64_t n, int lanes) {
  if (lanes == 1) return scalarRun(Form::Exp, x, out, n, 1.0);
  return run(Form::Exp, x, out, n, 1.0, lanes);
}

std::int64_t evidenceOfDistances(double* d, std::int64_t n, double scale, int lanes) {
  if (lanes == 1) return scalarRun(Form::Evidence, d, d, n, scale);
  return run(Form::Evidence, d, d, n, scale, lanes);
}

}  // namespace segpipeline
