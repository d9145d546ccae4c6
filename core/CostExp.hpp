// The exponential of the move costs. Every kernel calls this one function so
// that all builds evaluate the costs alike.
//
// costExp returns exp(x) correctly rounded to nearest for every double x
// (exp(0) = 1 exactly, NaN stays NaN, +Inf gives +Inf, -Inf gives 0,
// overflow gives +Inf, and subnormal results are rounded once), without the
// C library, so every platform returns the same bits.
#pragma once

namespace segcore {

double costExp(double x);

// The exact evaluation that costExp falls back on when its fast evaluation
// cannot decide the rounding; the same results, about a hundred times slower.
// Exposed for tests.
double costExpExact(double x);

}  // namespace segcore
