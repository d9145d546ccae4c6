// The refinement modules' output bits on the benchmark fixtures, pinned by
// digests of the outputs taken from the straightforward kernel (column-major
// data read in place, one bounds test per neighbour). Any change to the
// order of the visits or of the floating-point operations shows up here.
// The fixtures are built alike on every platform, so the digests hold on
// the Windows builds as well.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <string>

#include "bench/refine/RefineFixtures.hpp"
#include "tests/refine/RefineCase.hpp"

namespace {

using refinefixture::RefineFixture;

refinetest::RefineCase asCase(const RefineFixture& f) {
  refinetest::RefineCase c(f.rows, f.cols, f.regions, f.level);
  c.labels = f.labels;
  c.cellLevels = f.cellLevels;
  c.anchors = f.anchors;
  c.bounds = f.bounds;
  c.cellMapRows = f.mapRowsOf;
  c.cellMapCols = f.mapColsOf;
  c.tileFeatures = f.tileFeatures;
  c.dissimilarity = f.dissimilarity;
  c.evidence = f.evidence;
  c.tileMasses = f.tileMasses;
  c.regionSizes = f.regionSizes;
  c.regionFeatures = f.regionFeatures;
  c.topology = f.topology;
  c.ring12 = f.ring12;
  c.ring20 = f.ring20;
  for (int l = 0; l < 5; ++l) {
    c.levelRows[static_cast<std::size_t>(l)] = f.levelRows[l];
    c.levelCols[static_cast<std::size_t>(l)] = f.levelCols[l];
    c.pixelTileMaps[l] = f.pixelTileMaps[l];
    c.levelTileFeatures[l] = f.levelTileFeatures[l];
    c.levelTileMasses[l] = f.levelTileMasses[l];
  }
  c.mapRows = f.rows;
  c.mapCols = f.cols;
  return c;
}

// FNV-1a over bytes.
struct Digest {
  std::uint64_t h = 14695981039346656037ull;
  template <class T>
  void mix(const std::vector<T>& values) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(values.data());
    for (std::size_t i = 0; i < values.size() * sizeof(T); ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
};

std::uint64_t outputDigest(const refinetest::Outcome& out) {
  Digest d;
  d.mix(out.labels);
  d.mix(out.features);
  d.mix(out.sizes);
  return d.h;
}

std::uint64_t kernelDigest(const refinetest::Outcome& out) {
  const refine::RefineStats& s = out.stats;
  Digest d;
  d.mix(out.flags);
  d.mix(std::vector<std::int64_t>{s.sweeps, s.cellVisits, s.boundaryCellVisits, s.tileVisits, s.cellMoves,
                                  s.tileMoves});
  return d.h;
}

RefineFixture withNan(RefineFixture f, double share, unsigned seed) {
  refinefixture::sprinkleNan(f, share, seed);
  return f;
}

// Dissimilarities at the edges of what the link bounds handle in their
// usual way: -0 (under the Windows rule the links' order then shows in the
// maxima), negative values, infinities, values beyond the largest float and
// subnormals, at random links and in whole runs of a column.
RefineFixture withExtremeLinks(RefineFixture f, unsigned seed) {
  const double extremes[] = {-0.0, -1.5, std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 1e300, 4.9e-324, 3.4028235677973366e38};
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> which(0, std::size(extremes) - 1);
  std::uniform_real_distribution<double> pick(0.0, 1.0);
  for (std::size_t v = 0; v < f.dissimilarity.size(); ++v) {
    // Every 37th run of 16 links (four cells) entirely, elsewhere one link in 20.
    if ((v / 16) % 37 == 5 || pick(rng) < 0.05) f.dissimilarity[v] = extremes[which(rng)];
  }
  return f;
}

// The same tiles anchored at their last cell rather than their first: the
// tile is found through its bounds, not through the anchor's position.
RefineFixture anchoredAtLastCell(RefineFixture f) {
  const std::size_t hw = f.labels.size();
  for (std::size_t p = 0; p < hw; ++p) {
    if (f.anchors[p] != 1) continue;
    f.anchors[p] = 0;
    const std::int32_t lastRow = f.bounds[hw + p] - 1;
    const std::int32_t lastCol = f.bounds[3 * hw + p] - 1;
    f.anchors[f.at(lastRow, lastCol)] = 2;  // marked apart until the loop ends
  }
  for (std::int32_t& a : f.anchors) a = a == 2 ? 1 : a;
  return f;
}

struct GoldenCase {
  const char* name;
  std::function<RefineFixture()> make;
  std::uint64_t ignoreNan;   // refineSegmentMap_mex
  std::uint64_t replaceNan;  // refineSegmentMapAlt_mex
  // The kernel library's final boundary flags and sweep counts, both policies.
  std::uint64_t kernelIgnoreNan;
  std::uint64_t kernelReplaceNan;
};

// The benchmark's three fixtures, the same with NaNs, small grids whose
// cells lie mostly on the grid border (single rows and columns, tiles in the
// corners), and a grid whose regions lose the link holding their internal
// maximum in later sweeps, so often that some sweeps gather the maxima again
// in a pass and the next ones behind the sweep.
const GoldenCase kCases[] = {
    {"level5", [] { return refinefixture::level5Fixture(256, 384, 20, 20, 20240611); },
     0x1f3b222211683cc5ull, 0x1f3b222211683cc5ull, 0x111f2f5f1207d884ull, 0x111f2f5f1207d884ull},
    {"level5Nan", [] { return withNan(refinefixture::level5Fixture(256, 384, 20, 20, 20240611), 0.02, 5); },
     0x0cc63fbad4261e42ull, 0xc01cbaade7075690ull, 0x95481f1aa95c3377ull, 0x6f65cf887149aeb7ull},
    {"level5ExtremeLinks", [] { return withExtremeLinks(refinefixture::level5Fixture(64, 96, 8, 8, 99), 17); },
     0x3456f3aede192e61ull, 0x3456f3aede192e61ull, 0x6243ef2690291ceaull, 0x6243ef2690291ceaull},
    {"tilesOnly", [] { return refinefixture::tileFixture(128, 192, 16, 16, 0.0, 777); },
     0xb7e52384ad257392ull, 0xb7e52384ad257392ull, 0x971127b12f86df9cull, 0x971127b12f86df9cull},
    {"tilesMixed", [] { return refinefixture::tileFixture(128, 192, 16, 16, 0.2, 777); },
     0xa5614e03e61dc7a4ull, 0xa5614e03e61dc7a4ull, 0x98745592d32a32a2ull, 0x98745592d32a32a2ull},
    {"tilesMixedNan", [] { return withNan(refinefixture::tileFixture(128, 192, 16, 16, 0.2, 777), 0.02, 6); },
     0xd95ee2a365dc89dcull, 0xcf20d983bf42ab7aull, 0x7d978d417ffc8c54ull, 0x5a9ab60fc3a402dcull},
    {"tilesMixedLastAnchor", [] { return anchoredAtLastCell(refinefixture::tileFixture(128, 192, 16, 16, 0.2, 777)); },
     0xf8a6bc65ce42063cull, 0xf8a6bc65ce42063cull, 0xa02afb8d129292acull, 0xa02afb8d129292acull},
    {"row", [] { return refinefixture::level5Fixture(1, 40, 1, 5, 11, true); },
     0x0aa7700182b8a20aull, 0x0aa7700182b8a20aull, 0x1764b9ffa1bed6a3ull, 0x1764b9ffa1bed6a3ull},
    {"column", [] { return refinefixture::level5Fixture(40, 1, 5, 1, 12, true); },
     0xe435b9ccd64d68a8ull, 0xe435b9ccd64d68a8ull, 0xc1f71684c8eddda5ull, 0xc1f71684c8eddda5ull},
    {"twoByThree", [] { return refinefixture::level5Fixture(2, 3, 2, 2, 13, true); },
     0x7696ac145438a4c9ull, 0x7696ac145438a4c9ull, 0x734156a31d620312ull, 0x734156a31d620312ull},
    {"smallNan", [] { return withNan(refinefixture::level5Fixture(9, 7, 3, 3, 14, true), 0.1, 7); },
     0x0b1a17b4e7318f50ull, 0x94d0e9c94afe7d1bull, 0x90b4d723b5e81b26ull, 0x7fb3275c43fe2e9dull},
    {"smallTiles", [] { return refinefixture::tileFixture(8, 12, 3, 3, 0.3, 15); },
     0x1cbc2cc5732e0146ull, 0x1cbc2cc5732e0146ull, 0x51e9b4ee0ccb5d1cull, 0x51e9b4ee0ccb5d1cull},
    {"regathered", [] { return refinefixture::level5Fixture(16, 20, 3, 4, 3); },
     0x1ac4dce436754c8bull, 0x1ac4dce436754c8bull, 0x1258847f2b894e24ull, 0x1258847f2b894e24ull},
    {"smallTilesNan", [] { return withNan(refinefixture::tileFixture(12, 8, 3, 2, 0.3, 16), 0.1, 8); },
     0xd8a894a15b3b8f3bull, 0xd8a894a15b3b8f3bull, 0xeaa0d9ec1dbf4facull, 0xeaa0d9ec1dbf4facull},
};

TEST(RefineGolden, OutputBitsMatchTheReferenceKernelOnBothBuilds) {
  harness::Module linuxBuild("refineSegmentMap_mex");
  harness::Module windowsBuild("refineSegmentMapAlt_mex");
  for (const GoldenCase& g : kCases) {
    SCOPED_TRACE(g.name);
    const refinetest::RefineCase c = asCase(g.make());
    const refinetest::Outcome a = refinetest::runModule(linuxBuild, c);
    const refinetest::Outcome b = refinetest::runModule(windowsBuild, c);
    ASSERT_TRUE(a.ok) << a.message;
    ASSERT_TRUE(b.ok) << b.message;
    EXPECT_EQ(outputDigest(a), g.ignoreNan);
    EXPECT_EQ(outputDigest(b), g.replaceNan);
    // The module and the library agree, and the library's flags and counts
    // are pinned as well.
    const refinetest::Outcome ka = refinetest::runKernel(c, false);
    const refinetest::Outcome kb = refinetest::runKernel(c, true);
    EXPECT_EQ(outputDigest(ka), g.ignoreNan);
    EXPECT_EQ(outputDigest(kb), g.replaceNan);
    EXPECT_EQ(kernelDigest(ka), g.kernelIgnoreNan);
    EXPECT_EQ(kernelDigest(kb), g.kernelReplaceNan);
  }
}

std::uint64_t sweepDigest(const refinetest::Outcome& out) {
  const refine::RefineStats& s = out.stats;
  Digest d;
  d.mix(out.internalMax);
  d.mix(std::vector<std::int64_t>{s.sweeps, s.cellVisits, s.boundaryCellVisits, s.tileVisits, s.cellMoves,
                                  s.tileMoves});
  return d.h;
}

// The pipeline's call: no flags given (the kernel finds them in its copy of
// the labels), no tile inputs at level 5, and below it tile bounds and map
// positions that point nowhere except at the anchors. Every output bit, the
// internal maxima and the counts stay those of the call with everything given.
TEST(RefineGolden, InProcessCallWithoutFlagsOrUnreadTileInputsGivesTheSameBits) {
  for (const GoldenCase& g : kCases) {
    SCOPED_TRACE(g.name);
    refinetest::RefineCase c = asCase(g.make());
    const refinetest::Outcome ka = refinetest::runKernel(c, false);
    const refinetest::Outcome kb = refinetest::runKernel(c, true);
    if (c.level == 5) {
      for (auto* v : {&c.cellLevels, &c.anchors, &c.bounds, &c.cellMapRows, &c.cellMapCols}) v->clear();
    } else {
      const std::size_t hw = c.labels.size();
      for (std::size_t p = 0; p < hw; ++p) {
        if (c.anchors[p] == 1 && c.cellLevels[p] != c.level) continue;
        for (std::size_t k = 0; k < 4; ++k) c.bounds[k * hw + p] = -7;
        c.cellMapRows[p] = -7;
        c.cellMapCols[p] = -7;
      }
    }
    const refinetest::Outcome ia = refinetest::runKernel(c, false, {}, true);
    const refinetest::Outcome ib = refinetest::runKernel(c, true, {}, true);
    EXPECT_EQ(outputDigest(ia), g.ignoreNan);
    EXPECT_EQ(outputDigest(ib), g.replaceNan);
    EXPECT_EQ(sweepDigest(ia), sweepDigest(ka));
    EXPECT_EQ(sweepDigest(ib), sweepDigest(kb));
    EXPECT_TRUE(ia.flags.empty());
  }
}

}  // namespace
