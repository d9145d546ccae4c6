// CIELAB of one sRGB colour, straight from the formula of imageToLab: the
// expectation the colour conversion's tests compare with.
#pragma once

#include <cmath>

namespace segpipelinetest {

inline void labByFormula(double r, double g, double b, double* lab) {
  const auto linear = [](double c) { return c > 0.04045 ? std::pow((c + 0.055) / 1.055, 2.4) : c / 12.92; };
  const double lr = linear(r), lg = linear(g), lb = linear(b);
  const double delta = 6.0 / 29.0;
  const auto f = [&](double v) {
    return v > delta * delta * delta ? std::pow(v, 1.0 / 3.0) : v / (3.0 * delta * delta) + 4.0 / 29.0;
  };
  const double fx = f((0.4124564 * lr + 0.3575761 * lg + 0.1804375 * lb) / 0.95047);
  const double fy = f(0.2126729 * lr + 0.7151522 * lg + 0.0721750 * lb);
  const double fz = f((0.0193339 * lr + 0.1191920 * lg + 0.9503041 * lb) / 1.08883);
  lab[0] = 116.0 * fy - 16.0;
  lab[1] = 500.0 * (fx - fy);
  lab[2] = 200.0 * (fy - fz);
}

}  // namespace segpipelinetest
