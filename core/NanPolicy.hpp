// How running maxima, minima and the excess clamp treat values that are not
// numbers. The two host platforms differ here and only here; for numbers
// both policies give identical results.
#pragma once

#include <cmath>

namespace segcore {

// Linux builds: the standard minimum and maximum, which ignore a NaN operand
// (a NaN running value is replaced by the next number). Written as compares
// so that they inline; they agree with std::fmax / std::fmin except perhaps
// in the sign of a zero result, which no cost can observe.
struct IgnoreNanPolicy {
  static double runningMax(double current, double value) {
    return (value > current || current != current) ? value : current;
  }
  static double runningMin(double current, double value) {
    return (value < current || current != current) ? value : current;
  }
  // A NaN excess clamps to 0.
  static double clampExcess(double excess) { return excess > 0.0 ? excess : 0.0; }

  // The same extremes along a chain: a running value that starts as a
  // number and changes only through these calls. Under this policy such a
  // value never becomes NaN, so one compare (a single max or min
  // instruction) gives what runningMax and runningMin give.
  static double chainedMax(double current, double value) { return value > current ? value : current; }
  static double chainedMin(double current, double value) { return value < current ? value : current; }
};

// Windows builds: a new value replaces the running one unless the running
// one compares better, so a NaN replaces it and the next number replaces the
// NaN in turn.
struct ReplaceNanPolicy {
  static double runningMax(double current, double value) { return current > value ? current : value; }
  static double runningMin(double current, double value) { return value > current ? current : value; }
  // Clamps only when 0 compares greater, so a NaN excess passes through.
  static double clampExcess(double excess) { return 0.0 > excess ? 0.0 : excess; }

  // Along a chain the running value may turn NaN here, so the chained
  // extremes are the rules above (each already a single compare).
  static double chainedMax(double current, double value) { return runningMax(current, value); }
  static double chainedMin(double current, double value) { return runningMin(current, value); }
};

// The policy of the platform being built for; SEG_REPLACE_NAN or
// SEG_IGNORE_NAN force one (test builds of the other platform's behaviour).
#if defined(SEG_REPLACE_NAN)
using PlatformNanPolicy = ReplaceNanPolicy;
#elif defined(SEG_IGNORE_NAN)
using PlatformNanPolicy = IgnoreNanPolicy;
#elif defined(_WIN32)
using PlatformNanPolicy = ReplaceNanPolicy;
#else
using PlatformNanPolicy = IgnoreNanPolicy;
#endif

}  // namespace segcore
