// The running maximum of a region's same-label links after the four links of
// one pixel, in direction order, with a dependency on the running value of
// one or two operations instead of four: the sweeps take four links at most
// pixels, and the running value is carried from pixel to pixel.
//
// Each form returns the bits of the chain
//   chainedMax(chainedMax(chainedMax(chainedMax(current, v0), v1), v2), v3)
// of its policy, for every current value the chain can hold.
#pragma once

#include <limits>

#include "core/NanPolicy.hpp"

namespace segadvance {

template <class NanPolicy>
struct LinkMaxima;

// Linux rule: a NaN link is passed over and of equal values the first
// stays, so the links can build their own chain from -Inf (which they only
// ever replace with a larger number) before meeting the running value once.
// The running value never becomes NaN, so that one meeting is a plain
// comparison too.
template <>
struct LinkMaxima<segcore::IgnoreNanPolicy> {
  static double ofFour(double current, const double* v) {
    using P = segcore::IgnoreNanPolicy;
    const double start = -std::numeric_limits<double>::infinity();
    const double links = P::chainedMax(P::chainedMax(P::chainedMax(P::chainedMax(start, v[0]), v[1]), v[2]), v[3]);
    return P::chainedMax(current, links);
  }
};

// Windows rule: a NaN link replaces the running value, the next link
// replaces the NaN, and of equal values the later is kept. After a NaN link
// the running value no longer matters: the chain over the four links alone
// gives the result. Without one, the running value competes once with the
// chain's result.
template <>
struct LinkMaxima<segcore::ReplaceNanPolicy> {
  static double ofFour(double current, const double* v) {
    using P = segcore::ReplaceNanPolicy;
    const double links = P::chainedMax(P::chainedMax(P::chainedMax(v[0], v[1]), v[2]), v[3]);
    const bool nanLink = (v[0] != v[0]) | (v[1] != v[1]) | (v[2] != v[2]) | (v[3] != v[3]);
    const double competed = P::chainedMax(current, links);
    return nanLink ? links : competed;
  }
};

}  // namespace segadvance
