// The two powers of the CIELAB conversion, x^2.4 (the sRGB curve) and
// v^(1/3) (the cube root of CIELAB, with 1/3 the double nearest one third),
// with the bits of the C library's pow, over arrays.
//
// On glibc every value is first computed to about 64 bits and rounded; that
// result is kept when the accurate value lies far enough from the midpoint
// between two doubles that pow, whose error stays below 0.512 units in the
// last place over these ranges (0.54 anywhere), must round it the same way
// (about 37 values in 38).
// The other values, and every value outside the ranges the conversion
// uses, are std::pow's own. With another C library every value is
// std::pow's.
#pragma once

#include <cstdint>

namespace segpipeline {

// out[i] = std::pow(x[i], 2.4), i < n. Returns how many values std::pow gave.
std::int64_t powSrgbExponent(const double* x, double* out, std::int64_t n);

// out[i] = std::pow(v[i], 1.0 / 3.0), i < n. Returns how many values
// std::pow gave.
std::int64_t powOneThird(const double* v, double* out, std::int64_t n);

// The sRGB curve: c > 0.04045 ? pow((c + 0.055) / 1.055, 2.4) : c / 12.92.
// Returns how many values std::pow gave.
std::int64_t srgbToLinear(const double* c, double* out, std::int64_t n);

// CIELAB's curve: v > (6/29)^3 ? pow(v, 1/3) : v / (3 (6/29)^2) + 4/29.
// Returns how many values std::pow gave.
std::int64_t labCurve(const double* v, double* out, std::int64_t n);

// code[i] = k when c[i] is exactly k / 65535 (k = 0..65535; every k / 255
// is one), else -1, i < n, with the widths of exactPowers (1 one value at a
// time). Returns how many are codes, or -1 when that width cannot run here.
std::int64_t sixteenBitCodes(const double* c, std::int32_t* code, std::int64_t n, int lanes = 0);

// The four curves above, computing `lanes` values at a time: 2, 4 or 8 (x86-64
// with AVX2 or AVX-512 for 4 and 8), 1 when every value is std::pow's, 0
// for the widest the processor has. Returns -1 when that width cannot run
// here. Every width gives the same bits.
enum class PowerCurve { SrgbPower, ThirdPower, Srgb, Lab };
std::int64_t exactPowers(PowerCurve curve, const double* in, double* out, std::int64_t n, int lanes);

}  // namespace segpipeline
