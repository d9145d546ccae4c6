// Writes the seed corpora of the module fuzzers: small, valid calls of every
// module, so that fuzzing starts past the entry checks and inside the sweeps.
//
//   make_seed_corpus .       writes fuzz/corpus/<module>/<seed>,
//                            fuzz/regressions/<module>/<case> and the calls
//                            of tests/robustness/faults/
//
// The seeds are built here from the documented inputs of each module; the
// regression cases are inputs that once broke a module, rewritten readably.
// Both committed folders are this program's output.
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fuzz/FuzzCall.hpp"

namespace {

using segfuzz::CallWriter;
using segfuzz::FuzzClass;
using Dims = std::vector<std::size_t>;
using Values = std::vector<double>;

const double kNaN = std::nan("");

// Deterministic pseudo-random values in sixteenths, which the fuzz format
// stores in two bytes each.
class Noise {
 public:
  explicit Noise(std::uint32_t seed) : state_(seed) {}
  double next(int lo, int hi) {
    state_ = state_ * 1664525u + 1013904223u;
    const std::uint32_t span = static_cast<std::uint32_t>(hi - lo) * 16u;
    return lo + static_cast<double>((state_ >> 8) % span) / 16.0;
  }
  Values values(std::size_t n, int lo, int hi) {
    Values v(n);
    for (double& x : v) x = next(lo, hi);
    return v;
  }

 private:
  std::uint32_t state_;
};

// Round half up as the tile kernels do.
int roundHalfUp(double x) { return static_cast<int>(x + 0.5); }

// ---- shared tables ---------------------------------------------------------

// The pair-offset table of window slots 1 to 24: rows -3..-1 with columns
// -3..3, then (0, -3), (0, -2), (0, -1).
void pairOffsets(Values& rows, Values& cols) {
  for (int dr = -3; dr <= -1; ++dr) {
    for (int dc = -3; dc <= 3; ++dc) {
      rows.push_back(dr);
      cols.push_back(dc);
    }
  }
  for (int dc = -3; dc <= -1; ++dc) {
    rows.push_back(0);
    cols.push_back(dc);
  }
}

// A topology table that lets an element change its label when the elements
// around it that share its label form a single run around the ring.
Values topologyTable() {
  // Ring order of the pattern bits: up-left, up, up-right, right,
  // down-right, down, down-left, left.
  const int ring[8] = {1, 2, 4, 16, 128, 64, 32, 8};
  Values table(256, 0);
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

// ---- the tile hierarchy, as the seeds of several modules need it -----------

struct Bounds {
  int rows = 0, cols = 0;  // tile rows and columns
  std::vector<double> firstRow, lastRow, firstCol, lastCol;  // column-major rows x cols
};

Bounds levelOne(int t, int u, double sR, double sC) {
  Bounds b;
  b.rows = t;
  b.cols = u;
  const std::size_t n = static_cast<std::size_t>(t * u);
  b.firstRow.resize(n);
  b.lastRow.resize(n);
  b.firstCol.resize(n);
  b.lastCol.resize(n);
  for (int j = 0; j < u; ++j) {
    for (int i = 0; i < t; ++i) {
      const std::size_t at = static_cast<std::size_t>(i + t * j);
      b.lastRow[at] = roundHalfUp((i + 1) * sR);
      b.firstRow[at] = i == 0 ? 1 : roundHalfUp(i * sR) + 1;
      b.lastCol[at] = roundHalfUp((j + 1) * sC);
      b.firstCol[at] = j == 0 ? 1 : roundHalfUp(j * sC) + 1;
    }
  }
  return b;
}

Bounds split(const Bounds& p) {
  Bounds c;
  c.rows = 2 * p.rows;
  c.cols = 2 * p.cols;
  const std::size_t n = static_cast<std::size_t>(c.rows * c.cols);
  c.firstRow.resize(n);
  c.lastRow.resize(n);
  c.firstCol.resize(n);
  c.lastCol.resize(n);
  for (int b = 0; b < p.cols; ++b) {
    for (int a = 0; a < p.rows; ++a) {
      const std::size_t at = static_cast<std::size_t>(a + p.rows * b);
      const int fr = static_cast<int>(p.firstRow[at]), lr = static_cast<int>(p.lastRow[at]);
      const int fc = static_cast<int>(p.firstCol[at]), lc = static_cast<int>(p.lastCol[at]);
      const int midR = roundHalfUp((fr + lr) * 0.5), midC = roundHalfUp((fc + lc) * 0.5);
      for (int di = 0; di < 2; ++di) {
        for (int dj = 0; dj < 2; ++dj) {
          const std::size_t child = static_cast<std::size_t>((2 * a + di) + c.rows * (2 * b + dj));
          c.firstRow[child] = di == 0 ? fr : midR;
          c.lastRow[child] = di == 0 ? midR - 1 : lr;
          c.firstCol[child] = dj == 0 ? fc : midC;
          c.lastCol[child] = dj == 0 ? midC - 1 : lc;
        }
      }
    }
  }
  return c;
}

// PixelTileMap of a level: tile row and column of every pixel, 0 outside.
Values pixelTileMap(const Bounds& b, int h, int w) {
  Values map(static_cast<std::size_t>(2 * h * w), 0);
  for (int j = 0; j < b.cols; ++j) {
    for (int i = 0; i < b.rows; ++i) {
      const std::size_t at = static_cast<std::size_t>(i + b.rows * j);
      for (int q = static_cast<int>(b.firstCol[at]); q <= b.lastCol[at]; ++q) {
        for (int r = static_cast<int>(b.firstRow[at]); r <= b.lastRow[at]; ++r) {
          const std::size_t px = static_cast<std::size_t>((r - 1) + h * (q - 1));
          map[px] = i + 1;
          map[px + static_cast<std::size_t>(h * w)] = j + 1;
        }
      }
    }
  }
  return map;
}

// ---- seeds per module ------------------------------------------------------

struct Seed {
  std::string name;
  std::vector<std::uint8_t> bytes;
};
using SeedList = std::vector<Seed>;

SeedList probeSeeds() {
  SeedList s;
  s.push_back({"seed-three-values", CallWriter(3, 2).int32s({1, 3}, {7, 8, 9}).scalar(3).bytes()});
  s.push_back({"seed-zero-count", CallWriter(1, 2).int32s({0, 0}, {}).scalar(0).bytes()});
  return s;
}

Values image(int h, int w, std::uint32_t seed) { return Noise(seed).values(static_cast<std::size_t>(h * w * 3), 0, 100); }

std::vector<std::uint8_t> gridSetupCall(int t, int u, int h, int w, double sR, double sC, std::uint32_t seed) {
  return CallWriter(7, 7)
      .scalar(t)
      .scalar(u)
      .doubles({static_cast<std::size_t>(h), static_cast<std::size_t>(w), 3}, image(h, w, seed))
      .scalar(sR)
      .scalar(sC)
      .scalar(h)
      .scalar(w)
      .bytes();
}

SeedList gridSetupSeeds() {
  SeedList s;
  s.push_back({"seed-even-2x3", gridSetupCall(2, 3, 6, 9, 3, 3, 1)});
  s.push_back({"seed-fractional-steps", gridSetupCall(3, 4, 10, 9, 10.0 / 3.0, 2.25, 2)});
  s.push_back({"seed-empty-tile-row", gridSetupCall(4, 1, 3, 2, 0.75, 2, 3)});
  s.push_back({"seed-no-tiles", gridSetupCall(0, 2, 4, 4, 1, 2, 4)});
  return s;
}

std::vector<std::uint8_t> gridSplitCall(const Bounds& parent, int level, int h, int w, std::uint32_t seed) {
  // Tile counts of levels 1 to 5, each level twice the one above; the parent
  // is level - 1.
  Values rows, cols;
  const int levelOneRows = parent.rows >> (level - 2);
  const int levelOneCols = parent.cols >> (level - 2);
  for (int lv = 1; lv <= 5; ++lv) {
    rows.push_back(levelOneRows << (lv - 1));
    cols.push_back(levelOneCols << (lv - 1));
  }
  const Dims pd = {static_cast<std::size_t>(parent.rows), static_cast<std::size_t>(parent.cols)};
  return CallWriter(7, 10)
      .doubles({1, 5}, rows)
      .doubles({1, 5}, cols)
      .scalar(level)
      .doubles({static_cast<std::size_t>(h), static_cast<std::size_t>(w), 3}, image(h, w, seed))
      .int32s(pd, parent.firstRow)
      .int32s(pd, parent.firstCol)
      .int32s(pd, parent.lastRow)
      .int32s(pd, parent.lastCol)
      .scalar(h)
      .scalar(w)
      .bytes();
}

SeedList gridSplitSeeds() {
  SeedList s;
  const Bounds one = levelOne(2, 3, 3, 3);
  s.push_back({"seed-level2-of-6x9", gridSplitCall(one, 2, 6, 9, 5)});
  s.push_back({"seed-level3-of-6x9", gridSplitCall(split(one), 3, 6, 9, 6)});
  const Bounds thin = levelOne(2, 2, 1, 1.5);  // single-row parents: empty upper children
  s.push_back({"seed-single-row-parents", gridSplitCall(thin, 2, 2, 3, 7)});
  const Bounds uneven = levelOne(3, 2, 10.0 / 3.0, 3.5);
  s.push_back({"seed-uneven-10x7", gridSplitCall(uneven, 2, 10, 7, 8)});
  // Parents that overlap and leave pixels uncovered: no grid.
  Bounds overlapping = levelOne(2, 2, 4, 4);
  overlapping.firstRow = {1, 3, 2, 5};
  overlapping.lastRow = {5, 8, 4, 8};
  overlapping.firstCol = {1, 2, 4, 6};
  overlapping.lastCol = {4, 6, 8, 7};
  s.push_back({"seed-overlapping-parents", gridSplitCall(overlapping, 2, 8, 8, 9)});
  return s;
}

// With oddOffsets the table lists an offset twice, holds (0, 0) and offsets
// that point down and right.
std::vector<std::uint8_t> pairTallyCall(FuzzClass patchClass, int side, int h, int w, const Values& originRows,
                                        const Values& originCols, std::uint32_t seed, bool oddOffsets = false) {
  const std::size_t k = originRows.size();
  Noise noise(seed);
  Values patches(49 * k);
  for (double& v : patches) v = static_cast<int>(noise.next(0, 3));
  if (patchClass == FuzzClass::kLogical) {
    for (double& v : patches) v = v > 1 ? 1 : 0;
  }
  Values rows, cols;
  pairOffsets(rows, cols);
  if (oddOffsets) {
    rows[1] = rows[0];
    cols[1] = cols[0];
    rows[2] = 0;
    cols[2] = 0;
    rows[3] = 2;
    cols[3] = 3;
  }
  return CallWriter(2, 9)
      .scalar(side)
      .numeric(patchClass, {7, 7, k}, patches)
      .doubles({24, 1}, rows)
      .doubles({24, 1}, cols)
      .doubles({k, 1}, originRows)
      .doubles({k, 1}, originCols)
      .scalar(h)
      .scalar(w)
      .scalar(static_cast<double>(k))
      .bytes();
}

SeedList pairTallySeeds() {
  SeedList s;
  s.push_back({"seed-two-patches", pairTallyCall(FuzzClass::kUint8, 7, 10, 12, {1, 4}, {1, 6}, 11)});
  s.push_back({"seed-side5-logical", pairTallyCall(FuzzClass::kLogical, 5, 8, 8, {1, 4, 2}, {1, 4, 3}, 12)});
  s.push_back({"seed-overlapping", pairTallyCall(FuzzClass::kUint8, 7, 7, 7, {1, 1}, {1, 1}, 13)});
  s.push_back({"seed-no-patches", pairTallyCall(FuzzClass::kUint8, 7, 3, 4, {}, {}, 14)});
  s.push_back({"seed-odd-offsets", pairTallyCall(FuzzClass::kUint8, 7, 9, 9, {1, 3}, {2, 1}, 15, true)});
  return s;
}

std::vector<std::uint8_t> seamStrengthCall(int tileRows, int tileCols, const Values& map, int h, int w,
                                           const Values& strength, const Values& rows, const Values& cols) {
  return CallWriter(2, 8)
      .int32s({static_cast<std::size_t>(h), static_cast<std::size_t>(w), 2}, map)
      .scalar(tileRows)
      .scalar(tileCols)
      .scalar(h)
      .scalar(w)
      .int32s({24, 1}, rows)
      .int32s({24, 1}, cols)
      .doubles({static_cast<std::size_t>(h), static_cast<std::size_t>(w), 24}, strength)
      .bytes();
}

std::vector<std::uint8_t> seamStrengthCall(const Bounds& level, int h, int w, const Values& strength) {
  Values rows, cols;
  pairOffsets(rows, cols);
  return seamStrengthCall(level.rows, level.cols, pixelTileMap(level, h, w), h, w, strength, rows, cols);
}

SeedList seamStrengthSeeds() {
  SeedList s;
  const Bounds two = split(levelOne(2, 3, 4, 3));  // 4 x 6 tiles over 8 x 9 pixels
  s.push_back({"seed-level2-8x9", seamStrengthCall(two, 8, 9, Noise(21).values(8 * 9 * 24, 0, 4))});
  Values withNaN = Noise(22).values(6 * 6 * 24, -1, 3);
  for (std::size_t i = 0; i < withNaN.size(); i += 7) withNaN[i] = kNaN;
  s.push_back({"seed-nan-strengths", seamStrengthCall(levelOne(2, 2, 3, 3), 6, 6, withNaN)});
  s.push_back({"seed-single-tile", seamStrengthCall(levelOne(1, 1, 4, 5), 4, 5, Noise(23).values(4 * 5 * 24, 0, 2))});
  // A map that is no grid: every pixel in a tile of its own choosing, and a
  // table that lists some offsets twice.
  Noise noise(24);
  Values map(2 * 7 * 8);
  for (std::size_t p = 0; p < 7 * 8; ++p) {
    map[p] = 1 + static_cast<int>(noise.next(0, 3));
    map[p + 7 * 8] = 1 + static_cast<int>(noise.next(0, 2));
  }
  Values rows, cols;
  pairOffsets(rows, cols);
  rows[5] = rows[4];
  cols[5] = cols[4];
  s.push_back({"seed-no-grid", seamStrengthCall(3, 2, map, 7, 8, Noise(25).values(7 * 8 * 24, 0, 5), rows, cols)});
  return s;
}

// A labelled frame for the next-frame kernel: regions in vertical bands
// (labels 1..bands), with the pixels of every unlabelledEvery-th position 0.
std::vector<std::uint8_t> advanceCall(int h, int w, int bands, int unlabelledEvery, bool nanEvidence,
                                      bool allowAll, std::uint32_t seed) {
  Noise noise(seed);
  const std::size_t hw = static_cast<std::size_t>(h * w);
  Values labels(hw);
  for (int j = 0; j < w; ++j) {
    for (int i = 0; i < h; ++i) {
      const std::size_t p = static_cast<std::size_t>(i + h * j);
      int label = 1 + (j * bands) / w;
      if ((i + j) % 3 == 0 && j > 0 && j < w - 1) label = 1 + ((j + 1) * bands) / w;  // ragged seams
      if (unlabelledEvery > 0 && p % static_cast<std::size_t>(unlabelledEvery) == 3) label = 0;
      labels[p] = label;
    }
  }
  Values features(hw * 5);
  for (std::size_t p = 0; p < hw; ++p) {
    const double colour = 20.0 * labels[p] + noise.next(0, 8);
    features[p] = colour;
    features[hw + p] = colour / 2;
    features[2 * hw + p] = 100 - colour;
    features[3 * hw + p] = static_cast<double>(p % static_cast<std::size_t>(h)) + 1;
    features[4 * hw + p] = static_cast<double>(p / static_cast<std::size_t>(h)) + 1;
  }
  const std::size_t n = static_cast<std::size_t>(bands);
  Values sizes(n, 0), regionFeatures(n * 5, 0), reference(n * 3, 0);
  for (std::size_t p = 0; p < hw; ++p) {
    if (labels[p] == 0) continue;
    const std::size_t r = static_cast<std::size_t>(labels[p]) - 1;
    sizes[r] += 1;
    for (std::size_t c = 0; c < 5; ++c) regionFeatures[r + n * c] += features[c * hw + p];
  }
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t c = 0; c < 5; ++c) {
      if (sizes[r] > 0) regionFeatures[r + n * c] = std::round(16 * regionFeatures[r + n * c] / sizes[r]) / 16;
    }
    for (std::size_t c = 0; c < 3; ++c) reference[r + n * c] = regionFeatures[r + n * c];
  }
  Values evidence = noise.values(hw * 31, 0, 2);
  if (nanEvidence) {
    for (std::size_t i = 0; i < evidence.size(); i += 5) evidence[i] = kNaN;
  }
  Values labelToRegion(n);
  for (std::size_t r = 0; r < n; ++r) labelToRegion[r] = static_cast<double>(r + 1);
  const std::size_t uh = static_cast<std::size_t>(h), uw = static_cast<std::size_t>(w);
  return CallWriter(3, 13)
      .int32s({uh, uw}, labels)
      .doubles({1, n}, sizes)
      .doubles({n, 5}, regionFeatures)
      .doubles({n, 3}, reference)
      .doubles({4, uh, uw}, noise.values(4 * hw, 0, 3))
      .numeric(FuzzClass::kDouble, {uh, uw, n}, {1.0})
      .scalar(static_cast<double>(n))
      .int32s({256, 1}, allowAll ? Values{1} : topologyTable())
      .scalar(h)
      .scalar(w)
      .doubles({uh, uw, 5}, features)
      .int32s({1, n}, labelToRegion)
      .doubles({uh, uw, 31}, evidence)
      .bytes();
}

SeedList advanceSeeds() {
  SeedList s;
  s.push_back({"seed-bands-with-holes", advanceCall(6, 7, 3, 5, false, false, 31)});
  s.push_back({"seed-bands-all-labelled", advanceCall(5, 8, 2, 0, false, false, 32)});
  s.push_back({"seed-nan-evidence", advanceCall(6, 6, 3, 4, true, true, 33)});
  s.push_back({"seed-single-pixel", advanceCall(1, 1, 1, 0, false, true, 34)});
  return s;
}

// A call of the region refinement kernel at `level` (2 to 5) over a pyramid
// whose level 1 is one tile of a 16 x 16 pixel grid, so that level 5 has one
// pixel per cell. The four quadrants of the grid start as the regions
// (labels 1..4); coarse tiles of `tileLevel` (below `level`, 0 for none) are
// marked in a checkerboard to move as wholes at their top-left cells, the
// other cells are refined on their own.
std::vector<std::uint8_t> refineCall(int level, int tileLevel, bool nanEvidence, std::uint32_t seed) {
  Noise noise(seed);
  const int pixels = 16;
  std::vector<Bounds> levels;
  levels.push_back(levelOne(1, 1, pixels, pixels));
  for (int lv = 2; lv <= 5; ++lv) levels.push_back(split(levels.back()));
  Values rowCounts, colCounts;
  for (const Bounds& b : levels) {
    rowCounts.push_back(b.rows);
    colCounts.push_back(b.cols);
  }
  const int h = levels[static_cast<std::size_t>(level - 1)].rows;
  const int w = levels[static_cast<std::size_t>(level - 1)].cols;
  const std::size_t hw = static_cast<std::size_t>(h * w);
  const int cellPixels = pixels / h;            // pixels per cell side
  const int tileCells = tileLevel > 0 ? 1 << (level - tileLevel) : 1;  // cells per coarse tile side

  Values bounds(hw * 4), mapRows(hw), mapCols(hw), labels(hw), cellLevels(hw), anchors(hw, 0);
  Values cellFeatures(hw * 5), masses(hw);
  for (int j = 0; j < w; ++j) {
    for (int i = 0; i < h; ++i) {
      const std::size_t p = static_cast<std::size_t>(i + h * j);
      const int ti = i / tileCells, tj = j / tileCells;
      bounds[p] = ti * tileCells + 1;
      bounds[hw + p] = (ti + 1) * tileCells;
      bounds[2 * hw + p] = tj * tileCells + 1;
      bounds[3 * hw + p] = (tj + 1) * tileCells;
      mapRows[p] = i * cellPixels + 1;
      mapCols[p] = j * cellPixels + 1;
      labels[p] = 1 + (2 * i >= h ? 1 : 0) + (2 * j >= w ? 2 : 0);
      // Coarse tiles in a checkerboard move as wholes; the rest are single cells.
      const bool coarse = tileLevel > 0 && (ti + tj) % 2 == 0;
      cellLevels[p] = coarse ? tileLevel : level;
      if (coarse && i % tileCells == 0 && j % tileCells == 0) anchors[p] = 1;
      masses[p] = cellPixels * cellPixels;
    }
  }
  // Per-level tile features and masses, and the features of the current level.
  std::vector<Values> levelFeatures, levelMasses, levelMaps;
  for (const Bounds& b : levels) {
    const std::size_t n = static_cast<std::size_t>(b.rows * b.cols);
    Values f(n * 5), m(n);
    for (std::size_t t = 0; t < n; ++t) {
      const double area = (b.lastRow[t] - b.firstRow[t] + 1) * (b.lastCol[t] - b.firstCol[t] + 1);
      m[t] = area;
      for (std::size_t c = 0; c < 3; ++c) f[t + n * c] = noise.next(0, 100);
      f[t + n * 3] = (b.firstRow[t] + b.lastRow[t]) * 0.5;
      f[t + n * 4] = (b.firstCol[t] + b.lastCol[t]) * 0.5;
    }
    levelFeatures.push_back(f);
    levelMasses.push_back(m);
    levelMaps.push_back(pixelTileMap(b, pixels, pixels));
  }
  cellFeatures = levelFeatures[static_cast<std::size_t>(level - 1)];
  const std::size_t n = 4;
  Values sizes(n, 0), regionFeatures(n * 5, 0);
  for (std::size_t p = 0; p < hw; ++p) {
    const std::size_t r = static_cast<std::size_t>(labels[p]) - 1;
    sizes[r] += masses[p];
    for (std::size_t c = 0; c < 5; ++c) regionFeatures[r + n * c] += masses[p] * cellFeatures[c * hw + p];
  }
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t c = 0; c < 5; ++c) regionFeatures[r + n * c] = std::round(regionFeatures[r + n * c] / sizes[r]);
  }
  Values evidence = noise.values(hw * 4, 0, 3);
  if (nanEvidence) {
    for (std::size_t i = 0; i < evidence.size(); i += 3) evidence[i] = kNaN;
  }

  const std::size_t uh = static_cast<std::size_t>(h), uw = static_cast<std::size_t>(w);
  const std::size_t up = static_cast<std::size_t>(pixels);
  CallWriter call(3, 24);
  call.int32s({uh, uw, 4}, bounds);
  call.cell(5);
  for (const Values& m : levelMaps) call.int32s({up, up, 2}, m);
  call.int32s({uh, uw}, mapRows)
      .int32s({uh, uw}, mapCols)
      .doubles({1, 5}, rowCounts)
      .doubles({1, 5}, colCounts)
      .int32s({uh, uw}, labels)
      .int32s({uh, uw}, cellLevels)
      .doubles({uh, uw, 5}, cellFeatures)
      .int32s({uh, uw}, anchors)
      .doubles({4, uh, uw}, noise.values(4 * hw, 0, 3))
      .doubles({uh, uw, 4}, evidence)
      .doubles({1, n}, sizes)
      .doubles({uh, uw}, masses)
      .doubles({n, 5}, regionFeatures)
      .scalar(level);
  call.cell(5);
  for (std::size_t lv = 0; lv < 5; ++lv) {
    call.doubles({static_cast<std::size_t>(levels[lv].rows), static_cast<std::size_t>(levels[lv].cols), 5},
                 levelFeatures[lv]);
  }
  call.scalar(static_cast<double>(n))
      .int32s({256, 1}, topologyTable())
      .int32s({4096, 1}, {1})
      .int32s({1048576, 1}, {1, 1, 0});
  call.cell(5);
  for (std::size_t lv = 0; lv < 5; ++lv) {
    call.doubles({static_cast<std::size_t>(levels[lv].rows), static_cast<std::size_t>(levels[lv].cols)},
                 levelMasses[lv]);
  }
  call.scalar(pixels).scalar(pixels);
  return call.bytes();
}

SeedList refineSeeds() {
  SeedList s;
  s.push_back({"seed-level2-cells", refineCall(2, 0, false, 41)});
  s.push_back({"seed-level3-with-2x2-tiles", refineCall(3, 2, false, 42)});
  s.push_back({"seed-level4-with-4x4-tiles", refineCall(4, 2, false, 43)});
  s.push_back({"seed-level4-nan-evidence", refineCall(4, 3, true, 44)});
  s.push_back({"seed-level5-cells", refineCall(5, 0, false, 45)});
  return s;
}

// ---- inputs that once broke a module: kept as regression cases -------------

SeedList gridSetupRegressions() {
  SeedList s;
  // No tile rows but 2^31 - 1 tile columns: the 0 x (2^32 - 2) parent map
  // cannot be created; the error must still name the module.
  s.push_back({"parent-map-beyond-index-range",
               CallWriter(7, 7).scalar(0).scalar(2147483647.0).zeros(FuzzClass::kDouble, {0, 0, 3})
                   .scalar(1).scalar(1).scalar(0).scalar(0).bytes()});
  return s;
}

// A level-2 split of one parent tile with the given bounds on a 4 x 4 image.
std::vector<std::uint8_t> oneParentSplit(double firstRow, double firstCol, double lastRow, double lastCol) {
  return CallWriter(7, 10)
      .doubles({1, 2}, {1, 2})
      .doubles({1, 2}, {1, 2})
      .scalar(2)
      .zeros(FuzzClass::kDouble, {4, 4, 3})
      .int32s({1, 1}, {firstRow})
      .int32s({1, 1}, {firstCol})
      .int32s({1, 1}, {lastRow})
      .int32s({1, 1}, {lastCol})
      .scalar(4)
      .scalar(4)
      .bytes();
}

SeedList gridSplitRegressions() {
  SeedList s;
  // Parents without columns have no pixels, so no image check applies to
  // their rows; the children's rows must still not be walked. Rows 1 to
  // 2^31 - 1 took seconds per call; rows from -2^31 overflowed int32.
  s.push_back({"empty-parent-of-2e9-rows", oneParentSplit(1, 5, 2147483647.0, 4)});
  s.push_back({"empty-parent-from-row-int-min", oneParentSplit(-2147483648.0, 5, 4, 4)});
  return s;
}

// Empty grids of 2^31 - 1 rows and no columns, or no rows and 2^31 - 1
// columns: no element, so a call must cost nothing, not a walk over 2^31
// empty rows or columns.
constexpr double kHugeExtent = 2147483647.0;

std::vector<std::uint8_t> advanceEmptyGrid(double rows, double cols) {
  return CallWriter(3, 13)
      .int32s({0, 0}, {})
      .doubles({1, 1}, {1})
      .doubles({1, 5}, {1, 1, 1, 1, 1})
      .doubles({1, 3}, {1, 1, 1})
      .zeros(FuzzClass::kDouble, {0, 0})
      .zeros(FuzzClass::kDouble, {0, 0})
      .scalar(1)
      .int32s({256, 1}, {1})
      .scalar(rows)
      .scalar(cols)
      .zeros(FuzzClass::kDouble, {0, 0})
      .int32s({1, 1}, {1})
      .zeros(FuzzClass::kDouble, {0, 0})
      .bytes();
}

std::vector<std::uint8_t> refineEmptyGrid(double rows, double cols) {
  CallWriter call(3, 24);
  call.zeros(FuzzClass::kInt32, {0, 0});
  call.cell(5);
  for (int lv = 0; lv < 5; ++lv) call.int32s({1, 1, 2}, {1});
  call.zeros(FuzzClass::kInt32, {0, 0})
      .zeros(FuzzClass::kInt32, {0, 0})
      .doubles({1, 5}, {rows, 1, 1, 1, 1})
      .doubles({1, 5}, {cols, 1, 1, 1, 1})
      .zeros(FuzzClass::kInt32, {0, 0})
      .zeros(FuzzClass::kInt32, {0, 0})
      .zeros(FuzzClass::kDouble, {0, 0})
      .zeros(FuzzClass::kInt32, {0, 0})
      .zeros(FuzzClass::kDouble, {0, 0})
      .zeros(FuzzClass::kDouble, {0, 0})
      .doubles({1, 1}, {1})
      .zeros(FuzzClass::kDouble, {0, 0})
      .doubles({1, 5}, {1, 1, 1, 1, 1})
      .scalar(1);
  call.cell(5);
  for (int lv = 0; lv < 5; ++lv) call.doubles({1, 1, 5}, {1});
  call.scalar(1).int32s({256, 1}, {1}).int32s({4096, 1}, {1}).int32s({1048576, 1}, {1});
  call.cell(5);
  for (int lv = 0; lv < 5; ++lv) call.doubles({1, 1}, {1});
  call.scalar(1).scalar(1);
  return call.bytes();
}

std::vector<std::uint8_t> seamEmptyGrid(double rows, double cols) {
  Values offsetRows, offsetCols;
  pairOffsets(offsetRows, offsetCols);
  return CallWriter(2, 8)
      .zeros(FuzzClass::kInt32, {0, 0})
      .scalar(1)
      .scalar(1)
      .scalar(rows)
      .scalar(cols)
      .int32s({24, 1}, offsetRows)
      .int32s({24, 1}, offsetCols)
      .zeros(FuzzClass::kDouble, {0, 0})
      .bytes();
}

template <std::vector<std::uint8_t> (*call)(double, double)>
SeedList emptyGridRegressions() {
  return {{"rows-without-columns", call(kHugeExtent, 0)}, {"columns-without-rows", call(0, kHugeExtent)}};
}

struct ModuleSeeds {
  const char* module;
  std::function<SeedList()> seeds;
};

void makeDir(const std::string& path) { mkdir(path.c_str(), 0755); }

}  // namespace

void writeSeeds(const std::string& root, const ModuleSeeds& m) {
  const std::string dir = root + "/" + m.module;
  makeDir(dir);
  std::size_t bytes = 0;
  const SeedList seeds = m.seeds();
  for (const Seed& seed : seeds) {
    segfuzz::writeFile(dir + "/" + seed.name, seed.bytes);
    bytes += seed.bytes.size();
  }
  std::printf("%-40s %zu inputs, %zu bytes\n", dir.c_str(), seeds.size(), bytes);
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
      {"refineSegmentMapAlt_mex", refineSeeds},
      {"advanceSegmentMap_mex", advanceSeeds},
      {"advanceSegmentMapAlt_mex", advanceSeeds},
      {"tileGridSetup_mex", gridSetupSeeds},
      {"tileGridSplit_mex", gridSplitSeeds},
      {"tilePairTally_mex", pairTallySeeds},
      {"tileSeamStrength_mex", seamStrengthSeeds},
      {"tileSeamStrengthAlt_mex", seamStrengthSeeds},
  };
  const ModuleSeeds regressionCases[] = {
      {"tileGridSetup_mex", gridSetupRegressions},
      {"tileGridSplit_mex", gridSplitRegressions},
      {"advanceSegmentMap_mex", emptyGridRegressions<advanceEmptyGrid>},
      {"advanceSegmentMapAlt_mex", emptyGridRegressions<advanceEmptyGrid>},
      {"refineSegmentMap_mex", emptyGridRegressions<refineEmptyGrid>},
      {"refineSegmentMapAlt_mex", emptyGridRegressions<refineEmptyGrid>},
      {"tileSeamStrength_mex", emptyGridRegressions<seamEmptyGrid>},
      {"tileSeamStrengthAlt_mex", emptyGridRegressions<seamEmptyGrid>},
  };
  makeDir(corpus);
  for (const ModuleSeeds& m : modules) writeSeeds(corpus, m);
  makeDir(regressions);
  for (const ModuleSeeds& m : regressionCases) writeSeeds(regressions, m);
  // One call per fault of the faulty test module: its first input names it.
  makeDir(faults);
  const char* const kFaults[] = {"leak-on-error", "wrong-shape", "hang", "writes-input", "buffer-leak-on-error"};
  for (int mode = 1; mode <= 5; ++mode) {
    segfuzz::writeFile(faults + "/" + kFaults[mode - 1], CallWriter(1, 1).scalar(mode).bytes());
  }
  segfuzz::writeFile(faults + "/sound", CallWriter(1, 1).scalar(0).bytes());
  return 0;
}
