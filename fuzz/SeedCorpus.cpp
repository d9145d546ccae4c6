// Writes the seed corpora of the module fuzzers: small, valid calls of every
// module, so that fuzzing starts past the entry checks and inside the sweeps.
//
//   make_seed_corpus .       writes fuzz/corpus/<module>/<seed>,
//                            fuzz/regressions/<module>/<case> and the calls
//                            of tests/robustness/faults/
//
// Every call is built with the fixtures the module tests use (RefineCase,
// Frame, the tile and boundary fixtures), whose host arrays are written in
// the fuzz format; the regression cases are inputs that once broke a
// module, written readably the same way. Both committed folders are this
// program's output.
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "advance/AdvanceCall.hpp"
#include "boundary/SeamStrengthCall.hpp"
#include "pipeline/SegmentImageCall.hpp"
#include "fuzz/FuzzCall.hpp"
#include "tests/advance/AdvanceFrame.hpp"
#include "tests/boundary/BoundaryFixtures.hpp"
#include "tests/pipeline/SegmentImageFixture.hpp"
#include "tests/refine/RefineCase.hpp"
#include "tests/support/ModuleContract.hpp"
#include "tests/support/Lcg.hpp"
#include "tests/tiles/TileTestSupport.hpp"

namespace {

using harness::HostArray;
using harness::Lcg;
using Values = std::vector<double>;

const double kNaN = std::nan("");

struct Seed {
  std::string name;
  std::vector<std::uint8_t> bytes;
};
using SeedList = std::vector<Seed>;

Seed seedOf(const std::string& name, int nlhs, const std::vector<HostArray>& inputs) {
  return {name, segfuzz::writeCall(nlhs, harness::views(inputs))};
}

// A topology table that lets an element change its label when the elements
// around it that share its label form a single run around the ring.
std::vector<std::int32_t> topologyTable() {
  // Ring order of the pattern bits: up-left, up, up-right, right,
  // down-right, down, down-left, left.
  const int ring[8] = {1, 2, 4, 16, 128, 64, 32, 8};
  std::vector<std::int32_t> table(256, 0);
  for (int code = 0; code < 256; ++code) {
    int runs = 0;
    for (int k = 0; k < 8; ++k) {
      const bool here = (code & ring[k]) != 0;
      const bool before = (code & ring[(k + 7) % 8]) != 0;
      if (here && !before) ++runs;
    }
    table[static_cast<std::size_t>(code)] = (runs == 1 && code != 255) ? 1 : 0;
  }
  return table;
}

// An image of values in sixteenths, which the fuzz format stores in two bytes.
tiletest::Image image(int h, int w, std::uint32_t seed) {
  Lcg rng(seed);
  return tiletest::imageOf(h, w, [&](std::int32_t, std::int32_t, std::int32_t) { return rng.sixteenths(0, 100); });
}

// ---- seeds per module ------------------------------------------------------

SeedList probeSeeds() {
  std::vector<HostArray> three, none;
  three.push_back(harness::int32s({1, 3}, {7, 8, 9}));
  three.push_back(harness::scalar(3));
  none.push_back(harness::int32s({0, 0}, {}));
  none.push_back(harness::scalar(0));
  return {seedOf("seed-three-values", 3, three), seedOf("seed-zero-count", 1, none)};
}

Seed gridSetupSeed(const std::string& name, int t, int u, int h, int w, double sR, double sC, std::uint32_t seed) {
  return seedOf(name, 7, tiletest::setupInputs(t, u, image(h, w, seed), sR, sC));
}

SeedList gridSetupSeeds() {
  return {gridSetupSeed("seed-even-2x3", 2, 3, 6, 9, 3, 3, 1),
          gridSetupSeed("seed-fractional-steps", 3, 4, 10, 9, 10.0 / 3.0, 2.25, 2),
          gridSetupSeed("seed-empty-tile-row", 4, 1, 3, 2, 0.75, 2, 3),
          gridSetupSeed("seed-no-tiles", 0, 2, 4, 4, 1, 2, 4)};
}

// Level 1 of an h x w image, as tileGridSetup_mex builds it.
tilesref::LevelArrays levelOne(int t, int u, const tiletest::Image& img, double sR, double sC) {
  return tilesref::setup(t, u, img, sR, sC);
}

SeedList gridSplitSeeds() {
  SeedList s;
  const tiletest::Image six = image(6, 9, 5);
  const tilesref::LevelArrays one = levelOne(2, 3, six, 3, 3);
  s.push_back(seedOf("seed-level2-of-6x9", 7, tiletest::splitInputs(one, six, 1)));
  s.push_back(seedOf("seed-level3-of-6x9", 7, tiletest::splitInputs(tilesref::split(one, six), six, 2)));
  const tiletest::Image thin = image(2, 3, 7);  // single-row parents: empty upper children
  s.push_back(seedOf("seed-single-row-parents", 7, tiletest::splitInputs(levelOne(2, 2, thin, 1, 1.5), thin, 1)));
  const tiletest::Image uneven = image(10, 7, 8);
  s.push_back(
      seedOf("seed-uneven-10x7", 7, tiletest::splitInputs(levelOne(3, 2, uneven, 10.0 / 3.0, 3.5), uneven, 1)));
  // Parents that overlap and leave pixels uncovered: no grid.
  const tiletest::Image eight = image(8, 8, 9);
  tilesref::LevelArrays overlapping = levelOne(2, 2, eight, 4, 4);
  overlapping.firstRow = {1, 3, 2, 5};
  overlapping.lastRow = {5, 8, 4, 8};
  overlapping.firstCol = {1, 2, 4, 6};
  overlapping.lastCol = {4, 6, 8, 7};
  s.push_back(seedOf("seed-overlapping-parents", 7, tiletest::splitInputs(overlapping, eight, 1)));
  return s;
}

// Random labels 0..2 in patches of the given side at the given origins.
boundarytest::TallyCall tallyCall(int side, int h, int w, const Values& originRows, const Values& originCols,
                                  std::uint32_t seed) {
  Lcg rng(seed);
  boundarytest::TallyCall c;
  c.side = side;
  c.rows = h;
  c.cols = w;
  c.originRows = originRows;
  c.originCols = originCols;
  for (std::size_t k = 0; k < originRows.size(); ++k) {
    std::vector<std::uint8_t> patch(static_cast<std::size_t>(side * side));
    for (std::uint8_t& v : patch) v = static_cast<std::uint8_t>(rng.below(3));
    c.patches.push_back(patch);
  }
  return c;
}

SeedList pairTallySeeds() {
  SeedList s;
  s.push_back(seedOf("seed-two-patches", 2, tallyCall(7, 10, 12, {1, 4}, {1, 6}, 11).hostInputs()));
  boundarytest::TallyCall logical = tallyCall(5, 8, 8, {1, 4, 2}, {1, 4, 3}, 12);
  for (auto& patch : logical.patches) {
    for (std::uint8_t& v : patch) v = v > 1 ? 1 : 0;
  }
  logical.logicalPatches = true;
  s.push_back(seedOf("seed-side5-logical", 2, logical.hostInputs()));
  s.push_back(seedOf("seed-overlapping", 2, tallyCall(7, 7, 7, {1, 1}, {1, 1}, 13).hostInputs()));
  s.push_back(seedOf("seed-no-patches", 2, tallyCall(7, 3, 4, {}, {}, 14).hostInputs()));
  // A table that lists an offset twice, holds (0, 0) and offsets that point
  // down and right.
  boundarytest::TallyCall odd = tallyCall(7, 9, 9, {1, 3}, {2, 1}, 15);
  odd.rowOffsets[1] = odd.rowOffsets[0];
  odd.colOffsets[1] = odd.colOffsets[0];
  odd.rowOffsets[2] = 0;
  odd.colOffsets[2] = 0;
  odd.rowOffsets[3] = 2;
  odd.colOffsets[3] = 3;
  s.push_back(seedOf("seed-odd-offsets", 2, odd.hostInputs()));
  return s;
}

boundarytest::SeamCall seamCall(int h, int w, std::vector<int> rowStarts, std::vector<int> colStarts,
                                std::uint32_t seed, int lo, int hi) {
  boundarytest::SeamCall c(h, w, std::move(rowStarts), std::move(colStarts));
  c.standardTable();
  c.strength = Lcg(seed).values(c.strength.size(), lo, hi);
  return c;
}

SeedList seamStrengthSeeds() {
  SeedList s;
  // 4 x 6 tiles over 8 x 9 pixels.
  s.push_back(seedOf("seed-level2-8x9", 2, seamCall(8, 9, {1, 3, 5, 7}, {1, 3, 4, 6, 7, 9}, 21, 0, 4).hostInputs()));
  boundarytest::SeamCall withNaN = seamCall(6, 6, {1, 4}, {1, 4}, 22, -1, 3);
  for (std::size_t i = 0; i < withNaN.strength.size(); i += 7) withNaN.strength[i] = kNaN;
  s.push_back(seedOf("seed-nan-strengths", 2, withNaN.hostInputs()));
  s.push_back(seedOf("seed-single-tile", 2, seamCall(4, 5, {1}, {1}, 23, 0, 2).hostInputs()));
  // A map that is no grid: every pixel in a tile of its own choosing, and a
  // table that lists some offsets twice.
  boundarytest::SeamCall noGrid = seamCall(7, 8, {1, 3, 5}, {1, 5}, 25, 0, 5);
  Lcg rng(24);
  for (std::size_t p = 0; p < 7 * 8; ++p) {
    noGrid.tileMap[p] = 1 + rng.below(3);
    noGrid.tileMap[p + 7 * 8] = 1 + rng.below(2);
  }
  noGrid.rowOffsets[5] = noGrid.rowOffsets[4];
  noGrid.colOffsets[5] = noGrid.colOffsets[4];
  s.push_back(seedOf("seed-no-grid", 2, noGrid.hostInputs()));
  return s;
}

// A labelled frame for the next-frame kernel: regions in vertical bands
// (labels 1..bands) with ragged seams, the pixels of every
// unlabelledEvery-th position 0, region means from the labelled pixels.
advancetest::Frame advanceFrame(int h, int w, int bands, int unlabelledEvery, bool nanEvidence, bool allowAll,
                                std::uint32_t seed) {
  Lcg rng(seed);
  advancetest::Frame f = advancetest::Frame::empty(h, w, bands);
  f.evidenceSlots = 31;
  f.resize();
  const std::size_t hw = f.hw();
  for (int j = 0; j < w; ++j) {
    for (int i = 0; i < h; ++i) {
      const std::size_t p = f.at(i, j);
      int label = 1 + (j * bands) / w;
      if ((i + j) % 3 == 0 && j > 0 && j < w - 1) label = 1 + ((j + 1) * bands) / w;
      if (unlabelledEvery > 0 && p % static_cast<std::size_t>(unlabelledEvery) == 3) label = 0;
      f.labels[p] = label;
      const double colour = 20.0 * label + rng.sixteenths(0, 8);
      f.setPixelFeatures(i, j, {colour, colour / 2, 100 - colour, i + 1.0, j + 1.0});
    }
  }
  const std::size_t n = static_cast<std::size_t>(bands);
  f.sizes.assign(n, 0.0);
  f.features.assign(5 * n, 0.0);
  for (std::size_t p = 0; p < hw; ++p) {
    if (f.labels[p] == 0) continue;
    const std::size_t r = static_cast<std::size_t>(f.labels[p]) - 1;
    f.sizes[r] += 1;
    for (std::size_t c = 0; c < 5; ++c) f.features[r + n * c] += f.pixelFeatures[c * hw + p];
  }
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t c = 0; c < 5; ++c) {
      if (f.sizes[r] > 0) f.features[r + n * c] = std::round(16 * f.features[r + n * c] / f.sizes[r]) / 16;
    }
    for (std::size_t c = 0; c < 3; ++c) f.reference[r + n * c] = f.features[r + n * c];
  }
  f.evidence = rng.values(hw * 31, 0, 2);
  if (nanEvidence) {
    for (std::size_t i = 0; i < f.evidence.size(); i += 5) f.evidence[i] = kNaN;
  }
  f.dissimilarity = rng.values(4 * hw, 0, 3);
  f.topology = allowAll ? std::vector<std::int32_t>(256, 1) : topologyTable();
  return f;
}

SeedList advanceSeeds() {
  return {seedOf("seed-bands-with-holes", 3, advanceFrame(6, 7, 3, 5, false, false, 31).inputs()),
          seedOf("seed-bands-all-labelled", 3, advanceFrame(5, 8, 2, 0, false, false, 32).inputs()),
          seedOf("seed-nan-evidence", 3, advanceFrame(6, 6, 3, 4, true, true, 33).inputs()),
          seedOf("seed-single-pixel", 3, advanceFrame(1, 1, 1, 0, false, true, 34).inputs())};
}

// A call of the region refinement kernel at `level` (2 to 5) over a pyramid
// whose level 1 is one tile of a 16 x 16 pixel image, so that level 5 has
// one pixel per cell. The four quadrants of the grid start as the regions
// (labels 1..4); coarse tiles of `tileLevel` (below `level`, 0 for none) are
// marked in a checkerboard to move as wholes at their top-left cells, the
// other cells are refined on their own.
refinetest::RefineCase refineCase(int level, int tileLevel, bool nanEvidence, std::uint32_t seed) {
  const int pixels = 16;
  const tiletest::Image img = image(pixels, pixels, seed);
  std::vector<tilesref::LevelArrays> levels = {tilesref::setup(1, 1, img, pixels, pixels)};
  // Level 1's pixel map: every pixel in tile (1, 1).
  levels[0].links.assign(2 * pixels * pixels, 1);
  for (int lv = 2; lv <= 5; ++lv) levels.push_back(tilesref::split(levels.back(), img));

  const tilesref::LevelArrays& here = levels[static_cast<std::size_t>(level - 1)];
  const int h = here.tileRows, w = here.tileCols;
  refinetest::RefineCase c(h, w, 4, level);
  const int cellPixels = pixels / h;
  const int tileCells = tileLevel > 0 ? 1 << (level - tileLevel) : 1;
  for (int j = 0; j < w; ++j) {
    for (int i = 0; i < h; ++i) {
      const std::size_t p = c.at(i, j);
      const int ti = i / tileCells, tj = j / tileCells;
      c.setTile(i, j, ti * tileCells + 1, (ti + 1) * tileCells, tj * tileCells + 1, (tj + 1) * tileCells);
      c.cellMapRows[p] = i * cellPixels + 1;
      c.cellMapCols[p] = j * cellPixels + 1;
      c.labels[p] = 1 + (2 * i >= h ? 1 : 0) + (2 * j >= w ? 2 : 0);
      const bool coarse = tileLevel > 0 && (ti + tj) % 2 == 0;
      c.cellLevels[p] = coarse ? tileLevel : level;
      c.anchors[p] = coarse && i % tileCells == 0 && j % tileCells == 0 ? 1 : 0;
      c.tileMasses[p] = cellPixels * cellPixels;
    }
  }
  for (int lv = 0; lv < 5; ++lv) {
    const tilesref::LevelArrays& b = levels[static_cast<std::size_t>(lv)];
    c.levelRows[static_cast<std::size_t>(lv)] = b.tileRows;
    c.levelCols[static_cast<std::size_t>(lv)] = b.tileCols;
    c.pixelTileMaps[lv] = b.links;
    c.levelTileFeatures[lv] = b.features;
    c.levelTileMasses[lv].assign(b.areas.begin(), b.areas.end());
  }
  c.tileFeatures = here.features;
  const std::size_t n = 4, hw = static_cast<std::size_t>(h * w);
  c.regionSizes.assign(n, 0.0);
  c.regionFeatures.assign(5 * n, 0.0);
  for (std::size_t p = 0; p < hw; ++p) {
    const std::size_t r = static_cast<std::size_t>(c.labels[p]) - 1;
    c.regionSizes[r] += c.tileMasses[p];
    for (std::size_t f = 0; f < 5; ++f) c.regionFeatures[r + n * f] += c.tileMasses[p] * c.tileFeatures[f * hw + p];
  }
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t f = 0; f < 5; ++f) c.regionFeatures[r + n * f] = std::round(c.regionFeatures[r + n * f] / c.regionSizes[r]);
  }
  Lcg rng(seed + 1000);
  c.evidence = rng.values(4 * hw, 0, 3);
  if (nanEvidence) {
    for (std::size_t i = 0; i < c.evidence.size(); i += 3) c.evidence[i] = kNaN;
  }
  c.dissimilarity = rng.values(4 * hw, 0, 3);
  c.topology = topologyTable();
  c.ring20.assign(c.ring20.size(), 1);
  for (std::size_t k = 2; k < c.ring20.size(); k += 3) c.ring20[k] = 0;
  c.mapRows = pixels;
  c.mapCols = pixels;
  return c;
}

SeedList refineSeeds() {
  return {seedOf("seed-level2-cells", 3, refineCase(2, 0, false, 41).hostInputs()),
          seedOf("seed-level3-with-2x2-tiles", 3, refineCase(3, 2, false, 42).hostInputs()),
          seedOf("seed-level4-with-4x4-tiles", 3, refineCase(4, 2, false, 43).hostInputs()),
          seedOf("seed-level4-nan-evidence", 3, refineCase(4, 3, true, 44).hostInputs()),
          seedOf("seed-level5-cells", 3, refineCase(5, 0, false, 45).hostInputs())};
}

// A smooth picture with a few colour blobs, in sixteenths.
std::vector<double> picture(int h, int w, std::uint32_t seed) {
  Lcg rng(seed);
  const double cr = rng.below(h), cc = rng.below(w);
  return segmenttest::image(h, w, [&](int i, int j, int c) {
    const double near = (i - cr) * (i - cr) + (j - cc) * (j - cc) < 0.2 * h * w ? 1.0 : 0.0;
    return std::round(16 * (0.2 + 0.5 * near * (c == 0 ? 1 : 0.3) + 0.25 * rng.sixteenths(0, 1))) / 16;
  });
}

SeedList segmentImageSeeds() {
  SeedList s;
  segmenttest::Call blobs(12, 17, picture(12, 17, 51), 8);
  s.push_back(seedOf("seed-blobs-12x17", 5, blobs.values));
  segmenttest::Call colourEvidence(9, 14, picture(9, 14, 52), 5);
  colourEvidence.values[segmentimagecall::kEvidence - 1] = harness::scalar(2);  // colour
  colourEvidence.values[segmentimagecall::kLevels - 1] = harness::scalar(3);
  colourEvidence.values[segmentimagecall::kThreads - 1] = harness::scalar(2);
  s.push_back(seedOf("seed-colour-evidence-9x14", 5, colourEvidence.values));
  return s;
}

// ---- inputs that once broke a module: kept as regression cases -------------

SeedList gridSetupRegressions() {
  // No tile rows but 2^31 - 1 tile columns: the 0 x (2^32 - 2) parent map
  // cannot be created; the error must still name the module.
  const tiletest::Image none{0, 0, 3, {}};
  return {seedOf("parent-map-beyond-index-range", 7, tiletest::setupInputs(0, 2147483647, none, 1, 1))};
}

// A level-2 split of one parent tile with the given bounds on a 4 x 4 image.
Seed oneParentSplit(const std::string& name, double firstRow, double firstCol, double lastRow, double lastCol) {
  tilesref::LevelArrays parent;
  parent.tileRows = 1;
  parent.tileCols = 1;
  parent.firstRow = {static_cast<std::int32_t>(firstRow)};
  parent.firstCol = {static_cast<std::int32_t>(firstCol)};
  parent.lastRow = {static_cast<std::int32_t>(lastRow)};
  parent.lastCol = {static_cast<std::int32_t>(lastCol)};
  const tiletest::Image zeros = tiletest::imageOf(4, 4, [](std::int32_t, std::int32_t, std::int32_t) { return 0.0; });
  return seedOf(name, 7, tiletest::splitInputs(parent, zeros, 1));
}

SeedList gridSplitRegressions() {
  // Parents without columns have no pixels, so no image check applies to
  // their rows; the children's rows must still not be walked. Rows 1 to
  // 2^31 - 1 took seconds per call; rows from -2^31 overflowed int32.
  return {oneParentSplit("empty-parent-of-2e9-rows", 1, 5, 2147483647.0, 4),
          oneParentSplit("empty-parent-from-row-int-min", -2147483648.0, 5, 4, 4)};
}

// Empty grids of 2^31 - 1 rows and no columns, or no rows and 2^31 - 1
// columns: no element, so a call must cost nothing, not a walk over 2^31
// empty rows or columns. The arrays are those of an empty grid; only the
// sizes say otherwise.
constexpr double kHugeExtent = 2147483647.0;

Seed advanceEmptyGrid(const std::string& name, double rows, double cols) {
  std::vector<HostArray> in = advancetest::Frame::empty(0, 0, 1).inputs();
  in[advancecall::kRows - 1] = harness::scalar(rows);
  in[advancecall::kCols - 1] = harness::scalar(cols);
  return seedOf(name, 3, in);
}

Seed refineEmptyGrid(const std::string& name, double rows, double cols) {
  refinetest::RefineCase c(0, 0, 1, 1);
  c.levelRows[0] = rows;
  c.levelCols[0] = cols;
  return seedOf(name, 3, c.hostInputs());
}

Seed seamEmptyGrid(const std::string& name, double rows, double cols) {
  boundarytest::SeamCall c(0, 0, {1}, {1});
  c.standardTable();
  std::vector<HostArray> in = c.hostInputs();
  in[seamcall::kRows - 1] = harness::scalar(rows);
  in[seamcall::kCols - 1] = harness::scalar(cols);
  return seedOf(name, 2, in);
}

template <Seed (*call)(const std::string&, double, double)>
SeedList emptyGridRegressions() {
  return {call("rows-without-columns", kHugeExtent, 0), call("columns-without-rows", 0, kHugeExtent)};
}

struct ModuleSeeds {
  const char* module;
  std::function<SeedList()> seeds;
};

void makeDir(const std::string& path) { mkdir(path.c_str(), 0755); }

}  // namespace

// The same calls for the module and for its twin with the other NaN policy.
void writeSeeds(const std::string& root, const ModuleSeeds& m) {
  const SeedList seeds = m.seeds();
  for (const std::string& module : {std::string(m.module), harness::twinOf(m.module)}) {
    if (module.empty()) continue;
    const std::string dir = root + "/" + module;
    makeDir(dir);
    std::size_t bytes = 0;
    for (const Seed& seed : seeds) {
      segfuzz::writeFile(dir + "/" + seed.name, seed.bytes);
      bytes += seed.bytes.size();
    }
    std::printf("%-40s %zu inputs, %zu bytes\n", dir.c_str(), seeds.size(), bytes);
  }
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <source root>\n", argv[0]);
    return 2;
  }
  const std::string corpus = std::string(argv[1]) + "/fuzz/corpus";
  const std::string regressions = std::string(argv[1]) + "/fuzz/regressions";
  const std::string faults = std::string(argv[1]) + "/tests/robustness/faults";
  const ModuleSeeds modules[] = {
      {"bridgeProbe_mex", probeSeeds},
      {"refineSegmentMap_mex", refineSeeds},
      {"advanceSegmentMap_mex", advanceSeeds},
      {"tileGridSetup_mex", gridSetupSeeds},
      {"tileGridSplit_mex", gridSplitSeeds},
      {"tilePairTally_mex", pairTallySeeds},
      {"tileSeamStrength_mex", seamStrengthSeeds},
      {"segmentImage_mex", segmentImageSeeds},
  };
  const ModuleSeeds regressionCases[] = {
      {"tileGridSetup_mex", gridSetupRegressions},
      {"tileGridSplit_mex", gridSplitRegressions},
      {"advanceSegmentMap_mex", emptyGridRegressions<advanceEmptyGrid>},
      {"refineSegmentMap_mex", emptyGridRegressions<refineEmptyGrid>},
      {"tileSeamStrength_mex", emptyGridRegressions<seamEmptyGrid>},
  };
  makeDir(corpus);
  for (const ModuleSeeds& m : modules) writeSeeds(corpus, m);
  makeDir(regressions);
  for (const ModuleSeeds& m : regressionCases) writeSeeds(regressions, m);
  // One call per fault of the faulty test module: its first input names it.
  makeDir(faults);
  const char* const kFaults[] = {"leak-on-error", "wrong-shape", "hang", "writes-input", "buffer-leak-on-error"};
  for (int mode = 0; mode <= 5; ++mode) {
    std::vector<HostArray> in;
    in.push_back(harness::scalar(mode));
    segfuzz::writeFile(faults + "/" + (mode == 0 ? "sound" : kFaults[mode - 1]), seedOf("", 1, in).bytes);
  }
  return 0;
}
