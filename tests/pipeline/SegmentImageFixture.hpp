// One call of segmentImage_mex with the options a host script passes, for
// the module tests and the fuzz seed corpus.
#pragma once

#include <cstddef>
#include <limits>
#include <vector>

#include "tests/support/ModuleHarness.hpp"

namespace segmenttest {

// An H x W x 3 image, column-major, from a function of (row, column, channel).
template <class F>
std::vector<double> image(int H, int W, F value) {
  std::vector<double> v(static_cast<std::size_t>(3 * H * W));
  for (int c = 0; c < 3; ++c)
    for (int j = 0; j < W; ++j)
      for (int i = 0; i < H; ++i) v[static_cast<std::size_t>(i + H * j + H * W * c)] = value(i, j, c);
  return v;
}

// The inputs of one call; `values[k]` is input k + 1.
struct Call {
  std::vector<harness::HostArray> values;

  Call(int H, int W, const std::vector<double>& pixels, double K) {
    values.push_back(harness::doubles({static_cast<std::size_t>(H), static_cast<std::size_t>(W), 3}, pixels));
    const double defaultMinSize = std::numeric_limits<double>::quiet_NaN();
    for (const double v : {double(H), double(W), K, 12.0, 1.0, 16.0, 5.0, 1.0, defaultMinSize, 1.0, 1.0}) {
      values.push_back(harness::scalar(v));
    }
  }
  std::vector<const mxArray*> inputs(std::size_t count = 12) const {
    std::vector<const mxArray*> in;
    for (std::size_t k = 0; k < count && k < values.size(); ++k) in.push_back(values[k].get());
    return in;
  }
  harness::CallResult run(std::size_t count = 12) const {
    static const harness::Module module("segmentImage_mex");
    return module.call(5, inputs(count));
  }
};

}  // namespace segmenttest
