// The region statistics the next-frame kernel returns are what its labels
// say: on random non-square frames of unit-mass pixels, some unlabelled, the
// masses recounted from the output labels equal the returned ones exactly
// and the means agree to a relative 1e-9, on both builds (NaN
// dissimilarities included, where the builds' NaN policies differ).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/advance/AdvanceFrame.hpp"
#include "tests/support/BothBuilds.hpp"
#include "tests/support/Lcg.hpp"
#include "tests/support/Recount.hpp"

namespace {

using advancetest::Frame;

class AdvanceBuilds : public harness::BothBuilds {};
INSTANTIATE_TEST_SUITE_P(Advance, AdvanceBuilds, harness::bothBuildsOf("advanceSegmentMap_mex"), harness::moduleName);

// Labels 0..n with every label used, every move allowed, unit weights.
Frame randomFrame(std::int32_t h, std::int32_t w, std::int32_t n, std::uint32_t seed) {
  harness::Lcg rng(seed);
  Frame f = Frame::empty(h, w, n);
  for (std::size_t p = 0; p < f.labels.size(); ++p) {
    f.labels[p] = p < static_cast<std::size_t>(n) ? static_cast<std::int32_t>(p) + 1 : rng.below(n + 1);
  }
  f.topology.assign(256, 1);
  f.pixelFeatures = rng.values(f.pixelFeatures.size(), 0, 100);
  f.reference = rng.values(f.reference.size(), 0, 100);
  f.evidence = rng.values(f.evidence.size(), 0, 2);
  f.dissimilarity = rng.values(f.dissimilarity.size(), 0, 3);
  for (std::size_t k = 0; k < f.dissimilarity.size(); k += 5) f.dissimilarity[k] = std::nan("");
  const harness::Recounted start = harness::recount(f.labels, f.pixelFeatures, 5, n);
  f.sizes = start.masses;
  f.features = start.means;
  return f;
}

std::vector<std::int32_t> columnMajor(const advancetest::LabelRows& rows) {
  std::vector<std::int32_t> labels;
  for (std::size_t j = 0; j < rows.front().size(); ++j) {
    for (const auto& row : rows) labels.push_back(row[j]);
  }
  return labels;
}

TEST_P(AdvanceBuilds, MassesAndMeansRecountedFromTheLabelsMatchTheReturnedOnes) {
  const struct {
    std::int32_t h, w, n;
  } frames[] = {{5, 8, 3}, {9, 4, 4}, {7, 12, 6}, {3, 10, 2}};
  std::uint32_t seed = 101;
  for (const auto& g : frames) {
    for (int trial = 0; trial < 3; ++trial, ++seed) {
      const Frame f = randomFrame(g.h, g.w, g.n, seed);
      const advancetest::FrameResult r = advancetest::runModule(module, f);
      ASSERT_TRUE(r.ok) << r.message;
      const std::vector<std::int32_t> labels = columnMajor(r.labelRows);
      const std::string what = std::to_string(g.h) + " x " + std::to_string(g.w) + ", seed " + std::to_string(seed);
      EXPECT_NE(labels, f.labels) << what << ": nothing moved, so nothing is checked";
      harness::expectBookkeepingMatches(harness::recount(labels, f.pixelFeatures, 5, g.n), r.sizes, r.features, 5,
                                        what);
    }
  }
}

}  // namespace
