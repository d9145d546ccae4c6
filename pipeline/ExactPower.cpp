#include "pipeline/ExactPower.hpp"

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

// The constants of the conversion, in the toolbox's order of operations.
constexpr double kSrgbKnee = 0.04045;
constexpr double kDelta = 6.0 / 29.0;
constexpr double kLinearScale = 3.0 * kDelta * kDelta;
constexpr double kCubeLimit = kDelta * kDelta * kDelta;
constexpr double kOffset = 4.0 / 29.0;
constexpr double kThird = 1.0 / 3.0;

using Curve = PowerCurve;

// Each value as the toolbox computes it.
template <Curve kind>
double scalarCurve(double a) {
  if constexpr (kind == Curve::SrgbPower) {
    return std::pow(a, 2.4);
  } else if constexpr (kind == Curve::ThirdPower) {
    return std::pow(a, kThird);
  } else if constexpr (kind == Curve::Srgb) {
    return a > kSrgbKnee ? std::pow((a + 0.055) / 1.055, 2.4) : a / 12.92;
  } else {
    return a > kCubeLimit ? std::pow(a, kThird) : a / kLinearScale + kOffset;
  }
}

// k when c is exactly k / 65535, else -1.
std::int32_t codeOf(double c) {
  if (!(c >= 0.0 && c <= 1.0)) return -1;
  const std::int32_t k = static_cast<std::int32_t>(c * 65535.0 + 0.5);
  return k / 65535.0 == c ? k : -1;
}

std::int64_t scalarCodes(const double* c, std::int32_t* code, std::int64_t n) {
  std::int64_t found = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    code[i] = codeOf(c[i]);
    found += code[i] >= 0;
  }
  return found;
}

}  // namespace

// The fast path rests on glibc's pow (its documented error bound) and on
// double arithmetic without excess precision.
#if defined(__GLIBC__) && FLT_EVAL_METHOD == 0

namespace {

// Polynomials in t = m - 1.5 on m in [1, 2): m^(1/3) and m^(2/5) within
// 1.8e-6 relative, ln m within 8e-5 (Chebyshev interpolants).
constexpr double kCubeRootOfMantissa[6] = {0x1.250be863aaeeap+0, 0x1.047c9f42a3e0fp-2, -0x1.ce537cff080dap-5,
                                           0x1.563396472e7d1p-6, -0x1.5090d336e5101p-7, 0x1.4c7608a04eb91p-8};
constexpr double kTwoFifthsOfMantissa[6] = {0x1.2d136e05af0e8p+0, 0x1.412610a7cb7a2p-2, -0x1.0089896b9bdb1p-4,
                                            0x1.6c93b3fba945bp-6, -0x1.5c6dd32846806p-7, 0x1.520aee96115d3p-8};
constexpr double kLogOfMantissa[5] = {0x1.9f323ecbf984cp-2, 0x1.550a96afb69b8p-1, -0x1.c6757ca9c028dp-3,
                                      0x1.b92acee3f3516p-4, -0x1.bd681caf2c66dp-5};
// Polynomials in the exponent e through 2^(e/3) at e = -7..0 and through
// 2^(2e/5) at e = -4..0 (within 1.1e-15 there).
constexpr double kCubeRootOfTwoPower[8] = {0x1p+0,
                                           0x1.d92ffc785464bp-3,
                                           0x1.b54c24c54c4bfp-6,
                                           0x1.0d44f4bd73f83p-9,
                                           0x1.ef0e40c007324p-14,
                                           0x1.61cea54d8c40cp-18,
                                           0x1.7439a246b7492p-23,
                                           0x1.b1ad40080d0d3p-29};
constexpr double kTwoFifthsOfTwoPower[5] = {0x1p+0, 0x1.1bb2fa6951c88p-2, 0x1.37382e761a3cap-5, 0x1.a6cbd60ae7956p-9,
                                            0x1.2c65e7d0dd526p-13};
constexpr double kLn2 = 0x1.62e42fefa39efp-1;
// 2.4 as a double is 12/5 - 2^-51/5, and 1/3 is 1/3 - 2^-54/3: the powers
// are x^(12/5) and the real cube root times exp(-gap ln x).
constexpr double kSrgbExponentGap = 0x1p-51 / 5.0;
constexpr double kThirdGap = 0x1p-54 / 3.0;

#define SEG_LANE_FILE "pipeline/ExactPowerLanes.inc"
#include "pipeline/LaneWidths.inc"
#undef SEG_LANE_FILE

std::int64_t run(Curve kind, const double* in, double* out, std::int64_t n, int lanes) {
  switch (laneWidthFor(lanes)) {
#if defined(__x86_64__)
    case 8: return lanes8::run(kind, in, out, n);
    case 4: return lanes4::run(kind, in, out, n);
#endif
    case 2: return lanes2::run(kind, in, out, n);
    default: return -1;
  }
}

std::int64_t runCodes(const double* c, std::int32_t* code, std::int64_t n, int lanes) {
  switch (laneWidthFor(lanes)) {
#if defined(__x86_64__)
    case 8: return lanes8::codes(c, code, n);
    case 4: return lanes4::codes(c, code, n);
#endif
    case 2: return lanes2::codes(c, code, n);
    default: return -1;
  }
}

}  // namespace

#else  // every value from std::pow

namespace {

std::int64_t run(Curve kind, const double* in, double* out, std::int64_t n, int lanes) {
  if (lanes != 0 && lanes != 1) return -1;
  std::int64_t calls = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    switch (kind) {
      case Curve::SrgbPower: out[i] = scalarCurve<Curve::SrgbPower>(in[i]); ++calls; break;
      case Curve::ThirdPower: out[i] = scalarCurve<Curve::ThirdPower>(in[i]); ++calls; break;
      case Curve::Srgb: out[i] = scalarCurve<Curve::Srgb>(in[i]); calls += in[i] > kSrgbKnee; break;
      case Curve::Lab: out[i] = scalarCurve<Curve::Lab>(in[i]); calls += in[i] > kCubeLimit; break;
    }
  }
  return calls;
}

std::int64_t runCodes(const double* c, std::int32_t* code, std::int64_t n, int lanes) {
  return lanes == 0 ? scalarCodes(c, code, n) : -1;
}

}  // namespace

#endif

std::int64_t exactPowers(PowerCurve curve, const double* in, double* out, std::int64_t n, int lanes) {
  return run(curve, in, out, n, lanes);
}

std::int64_t powSrgbExponent(const double* x, double* out, std::int64_t n) { return run(Curve::SrgbPower, x, out, n, 0); }

std::int64_t powOneThird(const double* v, double* out, std::int64_t n) { return run(Curve::ThirdPower, v, out, n, 0); }

std::int64_t srgbToLinear(const double* c, double* out, std::int64_t n) { return run(Curve::Srgb, c, out, n, 0); }

std::int64_t labCurve(const double* v, double* out, std::int64_t n) { return run(Curve::Lab, v, out, n, 0); }

std::int64_t sixteenBitCodes(const double* c, std::int32_t* code, std::int64_t n, int lanes) {
  return lanes == 1 ? scalarCodes(c, code, n) : runCodes(c, code, n, lanes);
}

}  // namespace segpipeline
