// The one deterministic generator of the tests and the seed corpus: the same
// sequence on every platform and compiler.
#pragma once

#include <cstdint>
#include <vector>

namespace harness {

class Lcg {
 public:
  explicit Lcg(std::uint32_t seed) : state_(seed) {}
  std::uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
  // A value in [lo, hi) in sixteenths, which the fuzz format stores in two
  // bytes and sums of which stay exact.
  double sixteenths(int lo, int hi) {
    const std::uint32_t span = static_cast<std::uint32_t>(hi - lo) * 16u;
    return lo + static_cast<double>(next() % span) / 16.0;
  }
  std::vector<double> values(std::size_t n, int lo, int hi) {
    std::vector<double> v(n);
    for (double& x : v) x = sixteenths(lo, hi);
    return v;
  }

 private:
  std::uint32_t state_;
};

}  // namespace harness
