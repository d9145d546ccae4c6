#include "pipeline/ExactExp.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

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

// Two lanes everywhere (SSE2 on x86-64); on x86-64 also four (AVX2) and
// eight (AVX-512), chosen by what the processor has. Only the
// interleaving differs between them: every lane gets the same bits.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
namespace lanes2 {
#define SEG_LANES 2
#define SEG_TARGET
#include "pipeline/ExactExpLanes.inc"
#undef SEG_TARGET
#undef SEG_LANES
}  // namespace lanes2

#if defined(__x86_64__)
namespace lanes4 {
#define SEG_LANES 4
#define SEG_TARGET __attribute__((target("avx2")))
#include "pipeline/ExactExpLanes.inc"
#undef SEG_TARGET
#undef SEG_LANES
}  // namespace lanes4

namespace lanes8 {
#define SEG_LANES 8
#define SEG_TARGET __attribute__((target("avx512f")))
#include "pipeline/ExactExpLanes.inc"
#undef SEG_TARGET
#undef SEG_LANES
}  // namespace lanes8
#endif
#pragma GCC diagnostic pop

std::int64_t run(Form form, const double* in, double* out, std::int64_t n, double scale, int lanes) {
#if defined(__x86_64__)
  __builtin_cpu_init();
  const bool has8 = __builtin_cpu_supports("avx512f");
  const bool has4 = __builtin_cpu_supports("avx2");
  if (lanes == 8 || (lanes == 0 && has8)) return has8 ? lanes8::run(form, in, out, n, scale) : -1;
  if (lanes == 4 || (lanes == 0 && has4)) return has4 ? lanes4::run(form, in, out, n, scale) : -1;
#endif
  // Two lanes are slower than std::exp: the widest there is when no wider runs.
  if (lanes == 0) return scalarRun(form, in, out, n, scale);
  return lanes == 2 ? lanes2::run(form, in, out, n, scale) : -1;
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
