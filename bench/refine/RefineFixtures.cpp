/*
 * Builds complete refinement inputs in memory from a seed, with one random generator threaded
 * through all the steps, so the order of the draws is part of the result. Labels are drawn first,
 * then colours and masses, and the link values and region means are computed from those. Shared
 * tables and placeholder arrays must be set before tiles write their bounds and anchors, and the
 * tiles must settle the labels before region statistics are summed. The finished fixture owns all
 * the storage, and the kernel's inputs are only views into it.
 */
#include "bench/refine/RefineFixtures.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <type_traits>

namespace refinefixture {

namespace {

// The fixtures are built from + - * /, floor, sqrt and the standard
// library's generators and uniform distributions only, all of which give
// the same bits on every platform, so the digests of the outputs computed
// from them hold on every platform too (a C library's sin or log need not).

// sin(x) to within 4e-6, from a degree-9 polynomial on [-pi/2, pi/2].
double wave(double x) {
  const double pi = 3.141592653589793;
  double t = x - 2.0 * pi * std::floor(x / (2.0 * pi));  // [0, 2 pi)
  if (t > pi) t -= 2.0 * pi;                              // (-pi, pi]
  // Fold the outer quarters inward, since sin(pi - t) = sin(t), to stay where the polynomial is
  // accurate. For example x = 4 becomes -2.283 above and -0.858 here, and both have sine -0.757.
  if (t > pi / 2) {
    t = pi - t;
  } else if (t < -pi / 2) {
    t = -pi - t;
  }
  const double t2 = t * t;
  return t * (1.0 + t2 * (-1.0 / 6 + t2 * (1.0 / 120 + t2 * (-1.0 / 5040 + t2 * (1.0 / 362880)))));
}

// Roughly normal noise of the given deviation: a scaled sum of four
// uniform values.
double noise(std::mt19937& rng, double deviation) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  double sum = unit(rng);  // one draw per statement: the order is fixed
  sum += unit(rng);
  sum += unit(rng);
  sum += unit(rng);
  // Four uniform values sum to mean 2 and variance 4/12, so sqrt(3) scales the centred sum to
  // deviation 1. The result is bounded by 2 * sqrt(3), about 3.46 deviations.
  return deviation * 1.7320508075688772 * (sum - 2.0);
}

// ---- look-up tables as the host toolbox builds them ----

// (4, 8) simple-point test through the connectivity number of the ring.
std::vector<std::int32_t> topologyTable() {
  std::vector<std::int32_t> table(256);
  for (std::int32_t code = 0; code < 256; ++code) {
    auto x = [&](std::int32_t bit) { return (code & bit) != 0 ? 1 : 0; };
    const int e = x(16), ne = x(4), n = x(2), nw = x(1), w = x(8), sw = x(32), s = x(64), se = x(128);
    // Each term counts a side neighbour unless the next diagonal and side neighbours in the ring
    // are set too, so c is the number of separate side-connected runs. North alone (code 2) gives
    // 1; north and east (18) give 2 and are refused; adding the north-east corner (22) joins them
    // and gives 1. An empty ring and a full ring both give 0 and are refused.
    const int c = (e - e * ne * n) + (n - n * nw * w) + (w - w * sw * s) + (s - s * se * e);
    table[static_cast<std::size_t>(code)] = c == 1 ? 1 : 0;
  }
  return table;
}

// One run of region cells along the cyclic ring allows the move.
std::vector<std::int32_t> ringTable(int bits) {
  std::vector<std::int32_t> table(std::size_t{1} << bits);
  for (std::size_t code = 0; code < table.size(); ++code) {
    int starts = 0;
    // Start from the last bit, so that a run wrapping past the end of the ring is not counted
    // twice. With 12 bits, code 0x801 (bits 0 and 11) has one start and is allowed, while code 5
    // (bits 0 and 2) has two and is not. All zeros and all ones have no start, so both store 0.
    bool previous = (code >> (bits - 1)) & 1;
    for (int k = 0; k < bits; ++k) {
      const bool current = (code >> k) & 1;
      if (current && !previous) ++starts;
      previous = current;
    }
    table[code] = starts == 1 ? 1 : 0;
  }
  return table;
}

// Blocks of a regular grid whose borders are pushed by a smooth random
// displacement plus cell noise, so the region boundaries are ragged.
std::vector<std::int32_t> blockyLabels(std::int32_t h, std::int32_t w, std::int32_t blockRows,
                                       std::int32_t blockCols, std::mt19937& rng) {
  std::uniform_real_distribution<double> phase(0.0, 6.283185307179586);
  std::uniform_int_distribution<int> jitter(-1, 1);
  const double a1 = phase(rng), a2 = phase(rng), a3 = phase(rng), a4 = phase(rng);
  const double bh = static_cast<double>(h) / blockRows, bw = static_cast<double>(w) / blockCols;
  std::vector<std::int32_t> labels(static_cast<std::size_t>(h * w));
  for (std::int32_t j = 0; j < w; ++j) {
    for (std::int32_t i = 0; i < h; ++i) {
      // The displacement is at most 2.5 + 1.5 + 1 = 5 cells either way. The two jitter draws
      // happen in separate statements, which keeps their order fixed.
      const double di = 2.5 * wave(j * 0.21 + a1) + 1.5 * wave(i * 0.13 + a2) + jitter(rng);
      const double dj = 2.5 * wave(i * 0.19 + a3) + 1.5 * wave(j * 0.11 + a4) + jitter(rng);
      // The clamp keeps displaced border cells in the outermost blocks. With h = 256 and 20 block
      // rows, bh is 12.8: row 100 lies in block 7, but a displacement of 3 puts it in block 103 /
      // 12.8 = 8.
      const std::int32_t bi = std::clamp(static_cast<std::int32_t>((i + di) / bh), 0, blockRows - 1);
      const std::int32_t bj = std::clamp(static_cast<std::int32_t>((j + dj) / bw), 0, blockCols - 1);
      // Labels are 1-based and column-major over the blocks: bi = 8, bj = 2 with 20 block rows
      // gives 49.
      labels[static_cast<std::size_t>(i + h * j)] = 1 + bi + blockRows * bj;
    }
  }
  return labels;
}

// Features, links and region statistics for given labels. The colours are
// a smooth random field with cell noise, independent of the labels, as when
// a coarser level's labelling first meets the finer tiles' colours.
void fillCellData(RefineFixture& c, std::mt19937& rng) {
  // The dimensions, region count and labels must already be set. Tile features are five planes of
  // hw values: three colours, then the row and column positions.
  const std::int32_t hw = c.rows * c.cols;
  std::uniform_real_distribution<double> phase(0.0, 6.283185307179586);
  std::uniform_real_distribution<double> frequency(0.01, 0.08);
  struct Wave {
    double fi, fj, phase, amplitude;
  };
  std::vector<Wave> waves;
  // Four waves per colour channel. A braced list is evaluated left to right, so the three draws of
  // each wave keep their order.
  for (int n = 0; n < 3 * 4; ++n) waves.push_back({frequency(rng), frequency(rng), phase(rng), 12.0});
  c.tileFeatures.assign(5 * static_cast<std::size_t>(hw), 0.0);
  c.tileMasses.assign(static_cast<std::size_t>(hw), 0.0);
  std::uniform_int_distribution<int> area(3, 5);
  for (std::int32_t j = 0; j < c.cols; ++j) {
    for (std::int32_t i = 0; i < c.rows; ++i) {
      const std::size_t p = c.at(i, j);
      for (std::int32_t ch = 0; ch < 3; ++ch) {
        double v = 50.0;
        for (int n = 0; n < 4; ++n) {
          const Wave& w = waves[static_cast<std::size_t>(4 * ch + n)];
          v += w.amplitude * wave(w.fi * i + w.fj * j + w.phase);
        }
        c.tileFeatures[ch * static_cast<std::size_t>(hw) + p] = v + noise(rng, 1.5);
      }
      // Positions advance by 2 per cell: cell 0 gets 1.5, the mean of 1 and 2, and cell 1 gets
      // 3.5.
      c.tileFeatures[3 * static_cast<std::size_t>(hw) + p] = 2.0 * i + 1.5;
      c.tileFeatures[4 * static_cast<std::size_t>(hw) + p] = 2.0 * j + 1.5;
      // Masses are whole numbers from 3 to 5, never zero, so a mean over at least one cell can
      // divide by their sum.
      c.tileMasses[p] = area(rng);
    }
  }
  c.dissimilarity.assign(4 * static_cast<std::size_t>(hw), 0.0);
  c.evidence.assign(4 * static_cast<std::size_t>(hw), 0.0);
  const std::int32_t dr[4] = {1, 0, -1, 0}, dc[4] = {0, 1, 0, -1};
  for (std::int32_t j = 0; j < c.cols; ++j) {
    for (std::int32_t i = 0; i < c.rows; ++i) {
      const std::size_t p = c.at(i, j);
      for (std::int32_t k = 0; k < 4; ++k) {
        const std::int32_t ni = i + dr[k], nj = j + dc[k];
        // Links that leave the grid keep the zeros assigned above. The link order k is down,
        // right, up, left.
        if (ni < 0 || nj < 0 || ni >= c.rows || nj >= c.cols) continue;
        const std::size_t q = c.at(ni, nj);
        double d = 0;
        for (std::int32_t ch = 0; ch < 3; ++ch) {
          const double x = c.tileFeatures[ch * static_cast<std::size_t>(hw) + p] -
                           c.tileFeatures[ch * static_cast<std::size_t>(hw) + q];
          d += x * x;
        }
        // The two link arrays are laid out differently: dissimilarity keeps a cell's four links
        // side by side, evidence keeps one whole plane per direction. Evidence saturates at 1 from
        // a colour distance of 100; d = 2500 gives 0.5.
        c.dissimilarity[4 * p + static_cast<std::size_t>(k)] = d;
        c.evidence[static_cast<std::size_t>(k) * hw + p] = std::min(1.0, 0.01 * std::sqrt(d));
      }
    }
  }
  c.regionSizes.assign(static_cast<std::size_t>(c.regions), 0.0);
  c.regionFeatures.assign(5 * static_cast<std::size_t>(c.regions), 0.0);
  for (std::int32_t p = 0; p < hw; ++p) {
    const std::int32_t r = c.labels[static_cast<std::size_t>(p)] - 1;
    const double m = c.tileMasses[static_cast<std::size_t>(p)];
    c.regionSizes[static_cast<std::size_t>(r)] += m;
    for (std::int32_t ch = 0; ch < 5; ++ch) {
      c.regionFeatures[static_cast<std::size_t>(r + c.regions * ch)] +=
          m * c.tileFeatures[ch * static_cast<std::size_t>(hw) + static_cast<std::size_t>(p)];
    }
  }
  for (std::int32_t r = 0; r < c.regions; ++r) {
    for (std::int32_t ch = 0; ch < 5; ++ch) {
      double& f = c.regionFeatures[static_cast<std::size_t>(r + c.regions * ch)];
      // A region may own no cell once displacement or tiles have overwritten its label; it gets
      // zero means instead of the NaN of 0 / 0.
      f = c.regionSizes[static_cast<std::size_t>(r)] > 0 ? f / c.regionSizes[static_cast<std::size_t>(r)] : 0.0;
    }
  }
}

// Resets bounds and anchors for the whole grid, so it has to run before any tile is written.
// Levels without data get one-element arrays, so their views are not empty.
void commonTables(RefineFixture& c) {
  c.topology = topologyTable();
  c.ring12 = ringTable(12);
  c.ring20 = ringTable(20);
  const std::size_t hw = static_cast<std::size_t>(c.rows * c.cols);
  c.bounds.assign(4 * hw, 1);
  c.anchors.assign(hw, 0);
  c.mapRowsOf.assign(hw, 1);
  c.mapColsOf.assign(hw, 1);
  for (int l = 0; l < 5; ++l) {
    if (c.pixelTileMaps[l].empty()) c.pixelTileMaps[l] = {0};
    if (c.levelTileFeatures[l].empty()) c.levelTileFeatures[l] = {0.0};
    if (c.levelTileMasses[l].empty()) c.levelTileMasses[l] = {0.0};
  }
}

}  // namespace

// The views stay valid only while this fixture lives and its vectors are not resized. Labels and
// region statistics are left out, because the kernel updates those through its outputs.
refine::RefineInputs RefineFixture::inputs() const {
  auto view = [](const auto& v) { return segcore::ConstSpan<std::decay_t<decltype(v[0])>>{v.data(), v.size()}; };
  refine::RefineInputs in;
  in.level = level;
  in.grid = {rows, cols};
  in.regionCount = regions;
  in.mapRows = rows;
  in.mapCols = cols;
  in.cellTileBounds = view(bounds);
  in.cellMapRows = view(mapRowsOf);
  in.cellMapColumns = view(mapColsOf);
  in.cellLevels = view(cellLevels);
  in.tileAnchors = view(anchors);
  in.tileFeatures = view(tileFeatures);
  in.dissimilarity = view(dissimilarity);
  in.evidence = view(evidence);
  in.tileMasses = view(tileMasses);
  in.topologyLookup = view(topology);
  in.ringLookup12 = view(ring12);
  in.ringLookup20 = view(ring20);
  for (int l = 0; l < 5; ++l) {
    in.levels[l].tileRows = levelRows[l];
    in.levels[l].tileCols = levelCols[l];
    in.levels[l].pixelTileMap = view(pixelTileMaps[l]);
    in.levels[l].tileFeatures = view(levelTileFeatures[l]);
    in.levels[l].tileMasses = view(levelTileMasses[l]);
  }
  return in;
}

RefineFixture level5Fixture(std::int32_t rows, std::int32_t cols, std::int32_t blockRows, std::int32_t blockCols,
                            unsigned seed, bool permissiveTopology) {
  RefineFixture c;
  c.rows = rows;
  c.cols = cols;
  c.regions = blockRows * blockCols;
  c.level = 5;
  std::mt19937 rng(seed);
  c.labels = blockyLabels(c.rows, c.cols, blockRows, blockCols, rng);
  fillCellData(c, rng);
  commonTables(c);
  // Must follow commonTables, which would otherwise overwrite it with the regular table.
  if (permissiveTopology) c.topology.assign(256, 1);
  c.cellLevels.assign(c.labels.size(), 5);
  c.levelRows[4] = c.rows;
  c.levelCols[4] = c.cols;
  return c;
}

RefineFixture tileFixture(std::int32_t rows, std::int32_t cols, std::int32_t blockRows, std::int32_t blockCols,
                          double cellShare, unsigned seed) {
  RefineFixture c;
  c.rows = rows;
  c.cols = cols;
  c.regions = blockRows * blockCols;
  c.level = 4;
  std::mt19937 rng(seed);
  c.labels = blockyLabels(c.rows, c.cols, blockRows, blockCols, rng);
  commonTables(c);
  const std::size_t hw = static_cast<std::size_t>(c.rows * c.cols);
  c.cellLevels.assign(hw, 4);
  std::uniform_real_distribution<double> pick(0.0, 1.0);
  // Tiles take one label (the caller's guarantee), the label at their centre.
  auto makeTile = [&](std::int32_t r0, std::int32_t c0, std::int32_t side, std::int32_t lv) {
    // Read before the loops overwrite the tile. The centre is offset by 2 for side 4 and by 1 for
    // side 2.
    const std::int32_t label = c.labels[c.at(r0 + side / 2, c0 + side / 2)];
    for (std::int32_t j = c0; j < c0 + side; ++j) {
      for (std::int32_t i = r0; i < r0 + side; ++i) {
        const std::size_t p = c.at(i, j);
        c.labels[p] = label;
        c.cellLevels[p] = lv;
        // Four planes hold first row, last row, first column and last column, 1-based and
        // inclusive. A 2 x 2 tile at (4, 8) stores 5, 6, 9, 10 in each of its cells.
        c.bounds[p] = r0 + 1;
        c.bounds[hw + p] = r0 + side;
        c.bounds[2 * hw + p] = c0 + 1;
        c.bounds[3 * hw + p] = c0 + side;
      }
    }
    c.anchors[c.at(r0, c0)] = 1;
  };
  for (std::int32_t bj = 0; bj < c.cols; bj += 4) {
    for (std::int32_t bi = 0; bi < c.rows; bi += 4) {
      // One draw decides the whole block. With cellShare 0.2, below 0.2 leaves single cells at
      // level 4, below 0.6 makes one 4 x 4 tile, and the rest make four 2 x 2 tiles.
      const double u = pick(rng);
      if (u < cellShare) continue;
      if (u < cellShare + (1.0 - cellShare) / 2) {
        makeTile(bi, bj, 4, 2);
      } else {
        for (std::int32_t di = 0; di < 4; di += 2) {
          for (std::int32_t dj = 0; dj < 4; dj += 2) makeTile(bi + di, bj + dj, 2, 3);
        }
      }
    }
  }
  // Only now are the labels final; filling earlier would give region sums that disagree with them.
  fillCellData(c, rng);
  // The map grid is the cell grid; level lv's tiles are 2^(4 - lv) cells wide.
  for (std::int32_t j = 0; j < c.cols; ++j) {
    for (std::int32_t i = 0; i < c.rows; ++i) {
      c.mapRowsOf[c.at(i, j)] = i + 1;
      c.mapColsOf[c.at(i, j)] = j + 1;
    }
  }
  for (std::int32_t lv = 2; lv <= 4; ++lv) {
    const std::int32_t side = 1 << (4 - lv);
    const std::int32_t a = c.rows / side, b = c.cols / side;
    c.levelRows[lv - 1] = a;
    c.levelCols[lv - 1] = b;
    auto& map = c.pixelTileMaps[lv - 1];
    map.assign(2 * hw, 0);
    auto& feats = c.levelTileFeatures[lv - 1];
    auto& masses = c.levelTileMasses[lv - 1];
    feats.assign(5 * static_cast<std::size_t>(a * b), 0.0);
    masses.assign(static_cast<std::size_t>(a * b), 0.0);
    for (std::int32_t j = 0; j < c.cols; ++j) {
      for (std::int32_t i = 0; i < c.rows; ++i) {
        const std::size_t p = c.at(i, j);
        const std::int32_t ti = i / side, tj = j / side;
        // Tile coordinates are 1-based, rows in the first plane and columns in the second. At
        // level 3 (side 2), cell (5, 9) maps to (3, 5); with 64 tile rows its sums go to index 2 +
        // 64 * 4 = 258.
        map[p] = ti + 1;
        map[hw + p] = tj + 1;
        const std::size_t t = static_cast<std::size_t>(ti + a * tj);
        masses[t] += c.tileMasses[p];
        for (std::int32_t ch = 0; ch < 5; ++ch) {
          feats[t + static_cast<std::size_t>(a * b * ch)] += c.tileMasses[p] * c.tileFeatures[ch * hw + p];
        }
      }
    }
    for (std::size_t t = 0; t < masses.size(); ++t) {
      for (std::int32_t ch = 0; ch < 5; ++ch) feats[t + static_cast<std::size_t>(a * b * ch)] /= masses[t];
    }
  }
  return c;
}

// Works on a finished fixture: region means and per-level tile features were computed before and
// stay finite. Every value takes one draw whether or not it is replaced, and a share of 0 changes
// nothing.
void sprinkleNan(RefineFixture& f, double share, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> pick(0.0, 1.0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double& v : f.dissimilarity) {
    if (pick(rng) < share) v = nan;
  }
  for (double& v : f.evidence) {
    if (pick(rng) < share) v = nan;
  }
  // A few cell colours, so that some contrasts are NaN; a tenth as often,
  // since a NaN colour spreads into its region's means once the cell moves.
  const std::size_t colourValues = 3 * static_cast<std::size_t>(f.rows * f.cols);
  // Stops after the three colour planes, so the position planes keep their values.
  for (std::size_t v = 0; v < colourValues; ++v) {
    if (pick(rng) < share / 10) f.tileFeatures[v] = nan;
  }
}

}  // namespace refinefixture
