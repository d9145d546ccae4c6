// Region masses and mean features recounted from scratch from a label map,
// for checking the running bookkeeping of the refinement kernels.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace harness {

struct Recounted {
  std::vector<double> masses;  // per region row
  std::vector<double> means;   // N x layers, column-major
};

// labels: column-major, 0 for none, else the 1-based region row; features:
// `layers` planes of labels.size() elements; every element has mass 1.
inline Recounted recount(const std::vector<std::int32_t>& labels, const std::vector<double>& features, int layers,
                         std::int32_t regions) {
  const std::size_t n = static_cast<std::size_t>(regions);
  const std::size_t hw = labels.size();
  Recounted r{std::vector<double>(n, 0.0), std::vector<double>(n * static_cast<std::size_t>(layers), 0.0)};
  for (std::size_t p = 0; p < hw; ++p) {
    if (labels[p] == 0) continue;
    const std::size_t row = static_cast<std::size_t>(labels[p] - 1);
    r.masses[row] += 1.0;
    for (int c = 0; c < layers; ++c) r.means[row + n * c] += features[c * hw + p];
  }
  for (std::size_t row = 0; row < n; ++row) {
    for (int c = 0; c < layers; ++c) {
      if (r.masses[row] > 0) r.means[row + n * c] /= r.masses[row];
    }
  }
  return r;
}

// Masses exactly as recounted; the means of every region that keeps mass to
// a relative 1e-9, since the kernels keep them as running means.
inline void expectBookkeepingMatches(const Recounted& want, const std::vector<double>& masses,
                                     const std::vector<double>& means, int layers, const std::string& what) {
  ASSERT_EQ(masses.size(), want.masses.size()) << what;
  ASSERT_EQ(means.size(), want.means.size()) << what;
  const std::size_t n = want.masses.size();
  for (std::size_t row = 0; row < n; ++row) {
    EXPECT_EQ(masses[row], want.masses[row]) << what << ": mass of region row " << row + 1;
    if (want.masses[row] == 0) continue;
    for (int c = 0; c < layers; ++c) {
      const double expected = want.means[row + n * c];
      EXPECT_NEAR(means[row + n * c], expected, 1e-9 * std::fmax(1.0, std::fabs(expected)))
          << what << ": mean " << c + 1 << " of region row " << row + 1;
    }
  }
}

}  // namespace harness
