// The region statistics the kernel returns are what its labels say: on
// random non-square grids of unit-mass cells, the masses recounted from the
// output labels equal the returned ones exactly and the means agree to a
// relative 1e-9, on both builds (NaN dissimilarities included, where the
// builds' NaN policies differ).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/refine/RefineBuilds.hpp"
#include "tests/support/Lcg.hpp"
#include "tests/support/Recount.hpp"

namespace {

using refinetest::RefineBuilds;
using refinetest::RefineCase;

// Level 5: every cell is refined on its own, with permissive tables.
RefineCase randomCase(std::int32_t h, std::int32_t w, std::int32_t n, std::uint32_t seed) {
  harness::Lcg rng(seed);
  RefineCase c(h, w, n);
  for (std::size_t p = 0; p < c.labels.size(); ++p) {
    c.labels[p] = p < static_cast<std::size_t>(n) ? static_cast<std::int32_t>(p) + 1 : 1 + rng.below(n);
  }
  c.tileFeatures = rng.values(c.tileFeatures.size(), 0, 100);
  c.evidence = rng.values(c.evidence.size(), 0, 3);
  c.dissimilarity = rng.values(c.dissimilarity.size(), 0, 3);
  for (std::size_t k = 0; k < c.dissimilarity.size(); k += 7) c.dissimilarity[k] = std::nan("");
  const harness::Recounted start = harness::recount(c.labels, c.tileFeatures, 5, n);
  c.regionSizes = start.masses;
  c.regionFeatures = start.means;
  return c;
}

TEST_P(RefineBuilds, MassesAndMeansRecountedFromTheLabelsMatchTheReturnedOnes) {
  const struct {
    std::int32_t h, w, n;
  } grids[] = {{5, 7, 3}, {9, 4, 5}, {6, 11, 8}, {2, 13, 2}};
  std::uint32_t seed = 1;
  for (const auto& g : grids) {
    for (int trial = 0; trial < 3; ++trial, ++seed) {
      const RefineCase c = randomCase(g.h, g.w, g.n, seed);
      const refinetest::Outcome out = run(c);
      ASSERT_TRUE(out.ok) << out.message;
      const std::string what = std::to_string(g.h) + " x " + std::to_string(g.w) + ", seed " + std::to_string(seed);
      EXPECT_NE(out.labels, c.labels) << what << ": nothing moved, so nothing is checked";
      harness::expectBookkeepingMatches(harness::recount(out.labels, c.tileFeatures, 5, g.n), out.sizes,
                                        out.features, 5, what);
    }
  }
}

}  // namespace
