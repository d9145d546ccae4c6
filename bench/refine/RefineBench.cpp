// Speed and memory of the region refinement kernel, called through its
// host-independent library on procedurally built inputs (fixed seeds):
//   Level5/<policy>   256 x 384 cells, ~400 blocky regions with ragged
//                     boundaries, smooth random features; every cell refined.
//   Tiles/<layout>    a level-4 call (128 x 192 cells) in which anchored 4 x 4
//                     (level 2) and 2 x 2 (level 3) tiles cover the grid,
//                     alone or mixed with single cells.
// Each reports the sweeps run, nanoseconds per visit, and the ratio of one
// sweep to a floor pass (every cell's label and its four neighbours' labels,
// in the same raster order) timed in the same run. A counting allocator
// shows that the sweeps allocate nothing and a whole call only its flags and
// region maxima.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/NanPolicy.hpp"
#include "refine/RefineKernel.hpp"

// ---- counting allocator ----

namespace {
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};
std::atomic<long> gBytes{0};

void* countedAlloc(std::size_t size) {
  if (gCounting.load(std::memory_order_relaxed)) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    gBytes.fetch_add(static_cast<long>(size), std::memory_order_relaxed);
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

struct AllocationCount {
  long allocations;
  long bytes;
};

template <class F>
AllocationCount countAllocations(F&& f) {
  gAllocations = 0;
  gBytes = 0;
  gCounting = true;
  f();
  gCounting = false;
  return {gAllocations.load(), gBytes.load()};
}
}  // namespace

void* operator new(std::size_t size) { return countedAlloc(size); }
void* operator new[](std::size_t size) { return countedAlloc(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using refine::RefineInputs;
using refine::RefineOutputs;
using refine::RefineStats;
using refine::RefineWorkspace;

// ---- look-up tables as the host toolbox builds them ----

// (4, 8) simple-point test through the connectivity number of the ring.
std::vector<std::int32_t> topologyTable() {
  std::vector<std::int32_t> table(256);
  for (std::int32_t code = 0; code < 256; ++code) {
    auto x = [&](std::int32_t bit) { return (code & bit) != 0 ? 1 : 0; };
    const int e = x(16), ne = x(4), n = x(2), nw = x(1), w = x(8), sw = x(32), s = x(64), se = x(128);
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

// ---- a procedural call ----

struct BenchCall {
  std::int32_t rows = 0, cols = 0, regions = 0;
  std::vector<std::int32_t> labels, cellLevels, anchors, bounds, mapRowsOf, mapColsOf;
  std::vector<double> tileFeatures, dissimilarity, evidence, tileMasses, regionSizes, regionFeatures;
  std::vector<std::int32_t> topology, ring12, ring20;
  std::vector<std::int32_t> pixelTileMaps[5];
  std::vector<double> levelTileFeatures[5], levelTileMasses[5];
  std::int32_t levelRows[5] = {}, levelCols[5] = {};
  RefineInputs in;

  std::size_t at(std::int32_t i, std::int32_t j) const { return static_cast<std::size_t>(i + rows * j); }
};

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
      const double di = 2.5 * std::sin(j * 0.21 + a1) + 1.5 * std::sin(i * 0.13 + a2) + jitter(rng);
      const double dj = 2.5 * std::sin(i * 0.19 + a3) + 1.5 * std::sin(j * 0.11 + a4) + jitter(rng);
      const std::int32_t bi = std::clamp(static_cast<std::int32_t>((i + di) / bh), 0, blockRows - 1);
      const std::int32_t bj = std::clamp(static_cast<std::int32_t>((j + dj) / bw), 0, blockCols - 1);
      labels[static_cast<std::size_t>(i + h * j)] = 1 + bi + blockRows * bj;
    }
  }
  return labels;
}

// Features, links and region statistics for given labels. The colours are
// a smooth random field with cell noise, independent of the labels, as when
// a coarser level's labelling first meets the finer tiles' colours.
void fillCellData(BenchCall& c, std::mt19937& rng) {
  const std::int32_t hw = c.rows * c.cols;
  std::uniform_real_distribution<double> phase(0.0, 6.283185307179586);
  std::uniform_real_distribution<double> frequency(0.01, 0.08);
  std::normal_distribution<double> noise(0.0, 1.5);
  struct Wave {
    double fi, fj, phase, amplitude;
  };
  std::vector<Wave> waves;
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
          v += w.amplitude * std::sin(w.fi * i + w.fj * j + w.phase);
        }
        c.tileFeatures[ch * static_cast<std::size_t>(hw) + p] = v + noise(rng);
      }
      c.tileFeatures[3 * static_cast<std::size_t>(hw) + p] = 2.0 * i + 1.5;
      c.tileFeatures[4 * static_cast<std::size_t>(hw) + p] = 2.0 * j + 1.5;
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
        if (ni < 0 || nj < 0 || ni >= c.rows || nj >= c.cols) continue;
        const std::size_t q = c.at(ni, nj);
        double d = 0;
        for (std::int32_t ch = 0; ch < 3; ++ch) {
          const double x = c.tileFeatures[ch * static_cast<std::size_t>(hw) + p] -
                           c.tileFeatures[ch * static_cast<std::size_t>(hw) + q];
          d += x * x;
        }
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
      f = c.regionSizes[static_cast<std::size_t>(r)] > 0 ? f / c.regionSizes[static_cast<std::size_t>(r)] : 0.0;
    }
  }
}

void bindViews(BenchCall& c, std::int32_t level) {
  auto view = [](const auto& v) { return segcore::ConstSpan<std::decay_t<decltype(v[0])>>{v.data(), v.size()}; };
  RefineInputs& in = c.in;
  in.level = level;
  in.grid = {c.rows, c.cols};
  in.regionCount = c.regions;
  in.mapRows = c.rows;
  in.mapCols = c.cols;
  in.cellTileBounds = view(c.bounds);
  in.cellMapRows = view(c.mapRowsOf);
  in.cellMapColumns = view(c.mapColsOf);
  in.cellLevels = view(c.cellLevels);
  in.tileAnchors = view(c.anchors);
  in.tileFeatures = view(c.tileFeatures);
  in.dissimilarity = view(c.dissimilarity);
  in.evidence = view(c.evidence);
  in.tileMasses = view(c.tileMasses);
  in.topologyLookup = view(c.topology);
  in.ringLookup12 = view(c.ring12);
  in.ringLookup20 = view(c.ring20);
  for (int l = 0; l < 5; ++l) {
    in.levels[l].tileRows = c.levelRows[l];
    in.levels[l].tileCols = c.levelCols[l];
    in.levels[l].pixelTileMap = view(c.pixelTileMaps[l]);
    in.levels[l].tileFeatures = view(c.levelTileFeatures[l]);
    in.levels[l].tileMasses = view(c.levelTileMasses[l]);
  }
}

void commonTables(BenchCall& c) {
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

const BenchCall& level5Call() {
  static BenchCall call = [] {
    BenchCall c;
    c.rows = 256;
    c.cols = 384;
    c.regions = 20 * 20;
    std::mt19937 rng(20240611);
    c.labels = blockyLabels(c.rows, c.cols, 20, 20, rng);
    fillCellData(c, rng);
    commonTables(c);
    c.cellLevels.assign(c.labels.size(), 5);
    c.levelRows[4] = c.rows;
    c.levelCols[4] = c.cols;
    bindViews(c, 5);
    return c;
  }();
  return call;
}

// Coarse tiles over a level-4 grid: each 4 x 4 block is one level-2 tile,
// four level-3 tiles or (with probability cellShare) sixteen single cells.
// Tiles take one label (the caller's guarantee), the label at their centre.
BenchCall tileCall(double cellShare) {
  BenchCall c;
  c.rows = 128;
  c.cols = 192;
  c.regions = 16 * 16;
  std::mt19937 rng(777);
  c.labels = blockyLabels(c.rows, c.cols, 16, 16, rng);
  commonTables(c);
  const std::size_t hw = static_cast<std::size_t>(c.rows * c.cols);
  c.cellLevels.assign(hw, 4);
  std::uniform_real_distribution<double> pick(0.0, 1.0);
  auto makeTile = [&](std::int32_t r0, std::int32_t c0, std::int32_t side, std::int32_t lv) {
    const std::int32_t label = c.labels[c.at(r0 + side / 2, c0 + side / 2)];
    for (std::int32_t j = c0; j < c0 + side; ++j) {
      for (std::int32_t i = r0; i < r0 + side; ++i) {
        const std::size_t p = c.at(i, j);
        c.labels[p] = label;
        c.cellLevels[p] = lv;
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
  bindViews(c, 4);
  return c;
}

const BenchCall& tilesOnlyCall() {
  static BenchCall call = tileCall(0.0);
  return call;
}
const BenchCall& tilesMixedCall() {
  static BenchCall call = tileCall(0.2);
  return call;
}

// ---- timing ----

std::int64_t floorPass(const std::vector<std::int32_t>& labels, segcore::GridShape grid) {
  const std::int32_t* l = labels.data();
  std::int64_t sum = 0;
  for (std::int32_t i = 0; i < grid.rows; ++i) {
    for (std::int32_t j = 0; j < grid.cols; ++j) {
      const std::int32_t p = grid.index(i, j);
      std::int32_t s = l[p];
      if (i + 1 < grid.rows) s += l[p + 1];
      if (j + 1 < grid.cols) s += l[p + grid.rows];
      if (i > 0) s += l[p - 1];
      if (j > 0) s += l[p - grid.rows];
      sum += s;
    }
  }
  return sum;
}

double floorSeconds(const BenchCall& c) {
  double best = 1e30;
  for (int rep = 0; rep < 50; ++rep) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(floorPass(c.labels, c.in.grid));
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

template <class Policy>
void runBenchmark(benchmark::State& state, const BenchCall& c, const char* name) {
  const std::size_t hw = c.labels.size();
  std::vector<std::int32_t> labels(hw), flags(hw);
  std::vector<double> features(c.regionFeatures.size()), sizes(c.regionSizes.size()),
      internalMax(static_cast<std::size_t>(c.regions));
  const RefineOutputs out{{labels.data(), hw}, {features.data(), features.size()}, {sizes.data(), sizes.size()}};
  const RefineWorkspace work{{flags.data(), hw}, {internalMax.data(), internalMax.size()}};
  auto reset = [&] {
    std::copy(c.labels.begin(), c.labels.end(), labels.begin());
    std::copy(c.regionFeatures.begin(), c.regionFeatures.end(), features.begin());
    std::copy(c.regionSizes.begin(), c.regionSizes.end(), sizes.begin());
    refine::initRefineFlags(out.labels, c.in.grid, work.boundaryFlags);
  };

  RefineStats stats;
  double totalSeconds = 0.0;
  for (auto _ : state) {
    reset();
    const auto t0 = std::chrono::steady_clock::now();
    stats = refine::runRefineIterations<Policy>(c.in, out, work);
    const auto t1 = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    totalSeconds += seconds;
    state.SetIterationTime(seconds);
    benchmark::DoNotOptimize(labels.data());
  }
  const double callNs = 1e9 * totalSeconds / static_cast<double>(state.iterations());

  // Memory: nothing during the sweeps; a whole call allocates exactly the
  // flags and the region maxima.
  reset();
  const AllocationCount sweepAllocs = countAllocations([&] { refine::runRefineIterations<Policy>(c.in, out, work); });
  reset();
  const AllocationCount callAllocs = countAllocations([&] { refine::refineSegmentMap<Policy>(c.in, out); });

  const double floorNs = 1e9 * floorSeconds(c);
  auto perVisit = [&](std::int64_t visits) { return visits > 0 ? callNs / static_cast<double>(visits) : 0.0; };
  state.counters["sweeps"] = static_cast<double>(stats.sweeps);
  state.counters["moves"] = static_cast<double>(stats.cellMoves + stats.tileMoves);
  state.counters["ns/cell"] = perVisit(stats.cellVisits);
  state.counters["ns/bcell"] = perVisit(stats.boundaryCellVisits);
  state.counters["ns/tile"] = perVisit(stats.tileVisits);
  state.counters["ns/visit"] = perVisit(stats.cellVisits + stats.tileVisits);
  state.counters["floor_us"] = floorNs / 1e3;
  state.counters["sweep/floor"] = stats.sweeps > 0 ? callNs / static_cast<double>(stats.sweeps) / floorNs : 0.0;
  state.counters["sweepAllocs"] = static_cast<double>(sweepAllocs.allocations);
  state.counters["callAllocs"] = static_cast<double>(callAllocs.allocations);
  state.counters["callBytes"] = static_cast<double>(callAllocs.bytes);
  state.counters["4HW+8N"] = static_cast<double>(4 * hw + 8 * static_cast<std::size_t>(c.regions));
  // Google Benchmark runs the function more than once; report each call once.
  static std::set<std::string> reported;
  if (!reported.insert(name).second) return;
  std::printf("%s: %lld sweeps, %lld cell visits (%lld on boundaries), %lld tile visits, %lld moves\n",
              name, static_cast<long long>(stats.sweeps), static_cast<long long>(stats.cellVisits),
              static_cast<long long>(stats.boundaryCellVisits), static_cast<long long>(stats.tileVisits),
              static_cast<long long>(stats.cellMoves + stats.tileMoves));
}

void BM_Level5_Linux(benchmark::State& state) { runBenchmark<segcore::IgnoreNanPolicy>(state, level5Call(), __func__); }
void BM_Level5_Windows(benchmark::State& state) { runBenchmark<segcore::ReplaceNanPolicy>(state, level5Call(), __func__); }
void BM_Tiles_Only_Linux(benchmark::State& state) { runBenchmark<segcore::IgnoreNanPolicy>(state, tilesOnlyCall(), __func__); }
void BM_Tiles_Only_Windows(benchmark::State& state) {
  runBenchmark<segcore::ReplaceNanPolicy>(state, tilesOnlyCall(), __func__);
}
void BM_Tiles_Mixed_Linux(benchmark::State& state) { runBenchmark<segcore::IgnoreNanPolicy>(state, tilesMixedCall(), __func__); }
void BM_Tiles_Mixed_Windows(benchmark::State& state) {
  runBenchmark<segcore::ReplaceNanPolicy>(state, tilesMixedCall(), __func__);
}

BENCHMARK(BM_Level5_Linux)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Level5_Windows)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tiles_Only_Linux)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tiles_Only_Windows)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tiles_Mixed_Linux)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tiles_Mixed_Windows)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
