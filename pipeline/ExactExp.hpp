// The exponential of the boundary evidence, 1 - exp(-d / scale), with the
// bits of the C library's exp, over arrays.
//
// On glibc every value is first computed to about 67 bits (the double-double
// evaluation of costExp's fast path, lane by lane) and rounded; that result
// is kept when the accurate value lies far enough from the midpoint between
// two doubles that exp, whose error stays below 0.511 units in the last
// place, must round it the same way (41 values in 42; every exp(0) and
// exp(-0) is 1). The other values, and every argument outside
// [-707, 709], are std::exp's own. With another C library every value is
// std::exp's.
#pragma once

#include <cstdint>

namespace segpipeline {

// out[i] = std::exp(x[i]), i < n, computing `lanes` values at a time: 2, 4
// or 8 (x86-64 with AVX2 or AVX-512 for 4 and 8), 1 when every value is
// std::exp's, 0 for the widest the processor has (1 without AVX2, two
// lanes being slower than std::exp). Returns how many values
// std::exp gave, or -1 when that width cannot run here. Every width gives
// the same bits.
std::int64_t exactExp(const double* x, double* out, std::int64_t n, int lanes = 0);

// d[i] = 1.0 - std::exp(-d[i] / scale), i < n, in place, with the same
// widths and result as exactExp.
std::int64_t evidenceOfDistances(double* d, std::int64_t n, double scale, int lanes = 0);

}  // namespace segpipeline
