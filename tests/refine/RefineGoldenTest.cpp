// The refinement modules' output bits on the benchmark fixtures, pinned by
// digests of the outputs taken from the straightforward kernel (column-major
// data read in place, one bounds test per neighbour). Any change to the
// order of the visits or of the floating-point operations shows up here.
#include <gtest/gtest.h>

#include <functional>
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

// The benchmark's three fixtures, the same with NaNs, and small grids whose
// cells lie mostly on the grid border (single rows and columns, tiles in the
// corners).
const GoldenCase kCases[] = {
    {"level5", [] { return refinefixture::level5Fixture(256, 384, 20, 20, 20240611); },
     0xbe59f8c8382ddc56ull, 0xbe59f8c8382ddc56ull, 0x5f987662a7f01f0eull, 0x5f987662a7f01f0eull},
    {"level5Nan", [] { return withNan(refinefixture::level5Fixture(256, 384, 20, 20, 20240611), 0.02, 5); },
     0xf86758cb0eb3828cull, 0x66e8eeac631292caull, 0xab344fd5f2bf1b79ull, 0x288f408bd3eb9df1ull},
    {"tilesOnly", [] { return refinefixture::tileFixture(128, 192, 16, 16, 0.0, 777); },
     0x54e2cf81ebadbc98ull, 0x54e2cf81ebadbc98ull, 0x6ad7fd29b407efe7ull, 0x6ad7fd29b407efe7ull},
    {"tilesMixed", [] { return refinefixture::tileFixture(128, 192, 16, 16, 0.2, 777); },
     0xf521d8a93d32fb62ull, 0xf521d8a93d32fb62ull, 0xfd577918ced33b3aull, 0xfd577918ced33b3aull},
    {"tilesMixedNan", [] { return withNan(refinefixture::tileFixture(128, 192, 16, 16, 0.2, 777), 0.02, 6); },
     0xf2d9b0bd86aefbe0ull, 0xcc82f4fdb8fe8240ull, 0x35cdbf8f0f83b066ull, 0x7c192a93e1c0bf1full},
    {"tilesMixedLastAnchor", [] { return anchoredAtLastCell(refinefixture::tileFixture(128, 192, 16, 16, 0.2, 777)); },
     0x3c3764cc22c1048full, 0x3c3764cc22c1048full, 0xfd63e1b9fb54b34eull, 0xfd63e1b9fb54b34eull},
    {"row", [] { return refinefixture::level5Fixture(1, 40, 1, 5, 11, true); },
     0x21edc8e7ed89e446ull, 0x21edc8e7ed89e446ull, 0xfe4767894b9c1c46ull, 0xfe4767894b9c1c46ull},
    {"column", [] { return refinefixture::level5Fixture(40, 1, 5, 1, 12, true); },
     0xca7046bb1c4b2cdbull, 0xca7046bb1c4b2cdbull, 0xbe39faf026c0c539ull, 0xbe39faf026c0c539ull},
    {"twoByThree", [] { return refinefixture::level5Fixture(2, 3, 2, 2, 13, true); },
     0xdf7ebd63a4bfb0bfull, 0xdf7ebd63a4bfb0bfull, 0x7360e81ca330a963ull, 0x7360e81ca330a963ull},
    {"smallNan", [] { return withNan(refinefixture::level5Fixture(9, 7, 3, 3, 14, true), 0.1, 7); },
     0xdb03e86292075963ull, 0x266bdf3a05453195ull, 0x720c36ffd5474296ull, 0x7513b989a4659b3dull},
    {"smallTiles", [] { return refinefixture::tileFixture(8, 12, 3, 3, 0.3, 15); },
     0x082439072eb06633ull, 0x082439072eb06633ull, 0xdc42f77e5b7549a1ull, 0xdc42f77e5b7549a1ull},
    {"smallTilesNan", [] { return withNan(refinefixture::tileFixture(12, 8, 3, 2, 0.3, 16), 0.1, 8); },
     0x71c715b42950f120ull, 0x71c715b42950f120ull, 0x2e71b116d5cc433full, 0x2e71b116d5cc433full},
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

}  // namespace
