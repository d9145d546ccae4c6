// A correctly rounded exponential that uses no C library function.
//
// The C libraries of the host platforms round exp differently in the last
// bit for a small share of arguments, which is enough to flip a rare choice
// between two move costs. Returning the exact value rounded to nearest makes
// every build agree with each other and with mathematics.
//
// Fast path (|x| <= 709 and the result normal): x = (256 K + i) ln2/256 + r
// with |r| <= ln2/512, exp(x) = 2^K * 2^(i/256) * exp(r). The table entry is
// double-double, exp(r) is a degree-6 Taylor polynomial, and the product is
// kept as an unevaluated sum hi + lo whose error is below 2^-69 relative. If
// hi + lo, widened by a bound on that error, still rounds to one double, that
// double is the correctly rounded result. Otherwise (about once in 10^4
// arguments) and for results that are subnormal or near overflow, the exact
// path evaluates exp with 192-bit fixed-point arithmetic and rounds once,
// directly to the precision of the result.
//
// Correct rounding needs the order of operations below exactly as written:
// the build turns off contraction into fused multiply-adds.
#include "CostExp.hpp"

#include <cstdint>
#include <cstring>
#include <limits>

namespace segcore {

namespace {

struct ExpTableEntry {
  double hi;
  double lo;
  double hiHigh;  // Veltkamp split of hi, for the exact product with r
  double hiLow;
};

// A non-negative fixed-point number with 192 fractional bits in 32-bit limbs,
// least significant first; limb 6 holds the integer part.
constexpr int kLimbs = 7;
constexpr int kFracBits = 192;
struct Fixed {
  std::uint32_t limb[kLimbs];
};

#include "CostExpTables.inc"

constexpr double kShifter = 0x1.8p52;       // adding it rounds to an integer
constexpr double kShortShifter = 0x1.8p16;  // adding it rounds to a multiple of 2^-36
// Bound on the error of the fast result hi + lo, relative to hi.
constexpr double kFastErrorBound = 0x1p-67;
// Below this magnitude exp(x) rounds to 1.
constexpr double kTinyArgument = 0x1p-54;
constexpr double kFastMin = -707.0;  // exp(-707) is far above the least normal
constexpr double kFastMax = 709.0;   // exp(709) is far below the largest double
constexpr double kOverflowAbove = 710.0;   // exp(710) > largest double
constexpr double kUnderflowBelow = -746.0;  // exp(-746) < half the least subnormal

double powerOfTwo(int e) {  // 2^e for -1022 <= e <= 1023
  const std::uint64_t bits = static_cast<std::uint64_t>(e + 1023) << 52;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// m * 2^e, exact whenever the result is representable (subnormal included):
// the steps keep the intermediate normal, and a product whose exact value is
// representable is returned exactly.
double scaleByPowerOfTwo(double m, int e) {
  while (e > 1023) {
    m *= powerOfTwo(1023);
    e -= 1023;
  }
  while (e < -1022) {
    m *= powerOfTwo(-1022);
    e += 1022;
  }
  return m * powerOfTwo(e);
}

// --- Fixed-point arithmetic of the exact path -------------------------------

Fixed fixedAdd(const Fixed& a, const Fixed& b) {
  Fixed r{};
  std::uint64_t carry = 0;
  for (int i = 0; i < kLimbs; ++i) {
    const std::uint64_t t = static_cast<std::uint64_t>(a.limb[i]) + b.limb[i] + carry;
    r.limb[i] = static_cast<std::uint32_t>(t);
    carry = t >> 32;
  }
  return r;
}

// a - b for a >= b.
Fixed fixedSub(const Fixed& a, const Fixed& b) {
  Fixed r{};
  std::int64_t borrow = 0;
  for (int i = 0; i < kLimbs; ++i) {
    std::int64_t t = static_cast<std::int64_t>(a.limb[i]) - b.limb[i] - borrow;
    borrow = t < 0 ? 1 : 0;
    if (t < 0) t += static_cast<std::int64_t>(1) << 32;
    r.limb[i] = static_cast<std::uint32_t>(t);
  }
  return r;
}

bool fixedLess(const Fixed& a, const Fixed& b) {
  for (int i = kLimbs - 1; i >= 0; --i) {
    if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i];
  }
  return false;
}

// a * b truncated to 192 fractional bits; both below 2, so the product fits.
Fixed fixedMul(const Fixed& a, const Fixed& b) {
  std::uint32_t wide[2 * kLimbs] = {};
  for (int i = 0; i < kLimbs; ++i) {
    std::uint64_t carry = 0;
    for (int j = 0; j < kLimbs; ++j) {
      const std::uint64_t t = static_cast<std::uint64_t>(a.limb[i]) * b.limb[j] + wide[i + j] + carry;
      wide[i + j] = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
    wide[i + kLimbs] = static_cast<std::uint32_t>(carry);
  }
  Fixed r{};
  for (int i = 0; i < kLimbs; ++i) r.limb[i] = wide[i + kLimbs - 1];
  return r;
}

// a * n for a small integer n, exact.
Fixed fixedMulSmall(const Fixed& a, std::uint32_t n) {
  Fixed r{};
  std::uint64_t carry = 0;
  for (int i = 0; i < kLimbs; ++i) {
    const std::uint64_t t = static_cast<std::uint64_t>(a.limb[i]) * n + carry;
    r.limb[i] = static_cast<std::uint32_t>(t);
    carry = t >> 32;
  }
  return r;
}

bool bitAt(const Fixed& a, int position) {  // position 0 is the lowest bit
  return (a.limb[position / 32] >> (position % 32)) & 1u;
}

bool anyBitBelow(const Fixed& a, int position) {
  for (int i = 0; i < kLimbs && 32 * i < position; ++i) {
    const int bits = position - 32 * i;
    const std::uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1u);
    if (a.limb[i] & mask) return true;
  }
  return false;
}

// floor(a / 2^shift) for a quotient below 2^64.
std::uint64_t shiftedDown(const Fixed& a, int shift) {
  std::uint64_t r = 0;
  for (int bit = 63; bit >= 0; --bit) {
    const int position = shift + bit;
    if (position < 32 * kLimbs && bitAt(a, position)) r |= static_cast<std::uint64_t>(1) << bit;
  }
  return r;
}

// |x| exactly, for 2^-54 <= |x| < 2^31 (its lowest bit is at 2^-106 or above).
Fixed fixedFromMagnitude(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  const std::uint64_t mantissa = (bits & ((static_cast<std::uint64_t>(1) << 52) - 1)) |
                                 (static_cast<std::uint64_t>(1) << 52);
  // |x| = mantissa * 2^(biased - 1075); in fixed point, mantissa << position.
  const int position = biased - 1075 + kFracBits;
  Fixed r{};
  for (int bit = 0; bit < 53; ++bit) {
    if ((mantissa >> bit) & 1u) {
      const int p = position + bit;
      r.limb[p / 32] |= 1u << (p % 32);
    }
  }
  return r;
}

// exp(x) for finite x with 2^-54 <= |x| and -746 <= x <= 710, rounded to
// nearest once at the precision of the result.
double exactExp(double x) {
  // x = k ln2 + r, |r| <= ln2/2 (a little more when k is off by one near a
  // half-way point, which the series below absorbs).
  const double kd = (x * kInvLn2 + kShifter) - kShifter;
  const int k = static_cast<int>(kd);
  const Fixed xMagnitude = fixedFromMagnitude(x);
  const Fixed kLn2 = fixedMulSmall(kLn2Fixed, static_cast<std::uint32_t>(k < 0 ? -k : k));
  // k has the sign of x or is 0, so r = sign(x) (|x| - |k| ln2).
  bool negative = x < 0;
  Fixed r;
  if (fixedLess(xMagnitude, kLn2)) {
    r = fixedSub(kLn2, xMagnitude);
    negative = !negative;
  } else {
    r = fixedSub(xMagnitude, kLn2);
  }

  // Horner over the Taylor series; for negative r the terms alternate and
  // every partial value stays positive, since a^n/n! decreases for a < 1.
  constexpr int kTerms = sizeof kInverseFactorials / sizeof kInverseFactorials[0];
  Fixed e = kInverseFactorials[kTerms - 1];
  for (int n = kTerms - 2; n >= 0; --n) {
    const Fixed t = fixedMul(e, r);
    e = negative ? fixedSub(kInverseFactorials[n], t) : fixedAdd(kInverseFactorials[n], t);
  }

  // e is in (0.7, 1.5): its leading bit is 2^0 or 2^-1.
  const int lead = (e.limb[kLimbs - 1] != 0) ? 0 : -1;
  const int resultExponent = k + lead;
  if (resultExponent > 1023) return std::numeric_limits<double>::infinity();
  // Significant bits the result keeps: 53, fewer when it is subnormal.
  const int keep = resultExponent >= -1022 ? 53 : resultExponent + 1075;
  if (keep < 0) return 0.0;
  // mantissa = floor(e * 2^s), s = keep - 1 - lead; in the limbs, that is a
  // shift down by 192 - s bits.
  const int s = keep - 1 - lead;
  const int shift = kFracBits - s;
  std::uint64_t mantissa = shiftedDown(e, shift);
  const bool roundBit = bitAt(e, shift - 1);
  if (roundBit && (anyBitBelow(e, shift - 1) || (mantissa & 1u))) ++mantissa;
  return scaleByPowerOfTwo(static_cast<double>(mantissa), k - s);
}

}  // namespace

double costExpExact(double x) {
  if (x != x) return x + x;
  if (x > kOverflowAbove) return std::numeric_limits<double>::infinity();
  if (x < kUnderflowBelow) return 0.0;
  if (x < kTinyArgument && x > -kTinyArgument) return 1.0;
  return exactExp(x);
}

double costExp(double x) {
  if (!(x >= kFastMin && x <= kFastMax)) return costExpExact(x);  // NaN too

  // k = round(x * 256/ln2); r = x - k ln2/256 as rHi + rLo. The products with
  // the first two parts of ln2/256 are exact and x - k*hi is exact
  // (Sterbenz), so the only rounding left is the two-sum's, which it returns.
  const double kd = (x * k256ByLn2 + kShifter) - kShifter;
  const int k = static_cast<int>(kd);
  const double t1 = x - kd * kLn2By256Hi;
  const double t2 = kd * kLn2By256Mid;
  const double rHi = t1 - t2;
  const double back = t1 - rHi;
  double rLo = (t1 - (rHi + back)) + (back - t2);
  rLo = rLo - kd * kLn2By256Lo;

  // exp(r) - 1 - r, from the Taylor polynomial of degree 6 in rHi, plus the
  // first-order effect of rLo.
  // Estrin's scheme keeps the dependency chain short.
  const double r2 = rHi * rHi;
  const double c23 = 0.5 + rHi * 0x1.5555555555555p-3;
  const double c45 = 0x1.5555555555555p-5 + rHi * 0x1.1111111111111p-7;
  const double c456 = c45 + r2 * 0x1.6c16c16c16c17p-10;
  const double q = r2 * (c23 + r2 * c456);

  // r again as rShort + pLo, where rShort keeps the bits of rHi down to 2^-36:
  // at most 27 bits (|r| < 2^-9), so its products with the 26-bit halves of
  // the table value are exact.
  const double rShort = (rHi + kShortShifter) - kShortShifter;
  const double pLo = ((rHi - rShort) + rLo) + (q + rHi * rLo);

  // T (1 + rShort + pLo) with T = 2^(i/256) = hi + lo.
  const int i = k & 255;
  const ExpTableEntry& t = kExp2Table[i];
  const double productHigh = t.hiHigh * rShort;  // exact
  const double productLow = t.hiLow * rShort;    // exact
  const double sum = t.hi + productHigh;         // |productHigh| < t.hi
  const double sumErr = (t.hi - sum) + productHigh;
  const double tail = t.hi * pLo + ((sumErr + productLow) + (t.lo + t.lo * rShort));
  const double hi = sum + tail;
  const double lo = (sum - hi) + tail;

  // Round once if every value within the error bound of hi + lo rounds alike.
  const double bound = hi * kFastErrorBound;
  const double up = hi + (lo + bound);
  const double down = hi + (lo - bound);
  if (up != down) return costExpExact(x);
  return up * powerOfTwo((k - i) / 256);
}

}  // namespace segcore
