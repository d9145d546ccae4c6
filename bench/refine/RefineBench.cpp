// Speed and memory of the region refinement kernel, called through its
// host-independent library on procedurally built inputs (fixed seeds,
// bench/refine/RefineFixtures.cpp):
//   Level5/<policy>   256 x 384 cells, ~400 blocky regions with ragged
//                     boundaries, smooth random features; every cell refined.
//   Tiles/<layout>    a level-4 call (128 x 192 cells) in which anchored 4 x 4
//                     (level 2) and 2 x 2 (level 3) tiles cover the grid,
//                     alone or mixed with single cells.
// Each reports the sweeps run, nanoseconds per visit, and the ratio of one
// sweep to a floor pass (every cell's label and its four neighbours' labels,
// in the same raster order): every iteration times floor passes and then a
// call, and the median and quartiles of the per-iteration ratios are shown
// (sweep/floor, q1, q3). A counting allocator shows that the sweeps allocate
// nothing when given the raster workspace, and a whole call only its flags,
// its region maxima and its raster copies.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "bench/refine/RefineFixtures.hpp"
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

// ---- the fixtures, each with its views bound once ----

struct BenchCall {
  refinefixture::RefineFixture f;
  RefineInputs in;
  explicit BenchCall(refinefixture::RefineFixture fixture) : f(std::move(fixture)), in(f.inputs()) {}
};

const BenchCall& level5Call() {
  static const BenchCall call(refinefixture::level5Fixture(256, 384, 20, 20, 20240611));
  return call;
}
const BenchCall& tilesOnlyCall() {
  static const BenchCall call(refinefixture::tileFixture(128, 192, 16, 16, 0.0, 777));
  return call;
}
const BenchCall& tilesMixedCall() {
  static const BenchCall call(refinefixture::tileFixture(128, 192, 16, 16, 0.2, 777));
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

double secondsOf(std::chrono::steady_clock::time_point t0, std::chrono::steady_clock::time_point t1) {
  return std::chrono::duration<double>(t1 - t0).count();
}

// The quickest of a few floor passes, taken right before each call.
double floorSeconds(const BenchCall& c) {
  double best = 1e30;
  for (int rep = 0; rep < 3; ++rep) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(floorPass(c.f.labels, c.in.grid));
    best = std::min(best, secondsOf(t0, std::chrono::steady_clock::now()));
  }
  return best;
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const double at = q * static_cast<double>(v.size() - 1);
  const std::size_t lo = static_cast<std::size_t>(at);
  const std::size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (at - static_cast<double>(lo)) * (v[hi] - v[lo]);
}

// Each iteration times floor passes and then one whole call, so the ratio
// of every iteration compares two measurements taken moments apart; the
// medians and quartiles of those ratios are what the noisy machine allows.
template <class Policy>
void runBenchmark(benchmark::State& state, const BenchCall& c, const char* name) {
  const refinefixture::RefineFixture& f = c.f;
  const std::size_t hw = f.labels.size();
  std::vector<std::int32_t> labels(hw), flags(hw);
  std::vector<double> features(f.regionFeatures.size()), sizes(f.regionSizes.size()),
      internalMax(static_cast<std::size_t>(f.regions));
  std::vector<std::uint8_t> raster(refine::rasterWorkspaceBytes(c.in));
  const RefineOutputs out{{labels.data(), hw}, {features.data(), features.size()}, {sizes.data(), sizes.size()}};
  const RefineWorkspace work{{flags.data(), hw}, {internalMax.data(), internalMax.size()}, {raster.data(), raster.size()}};
  auto reset = [&] {
    std::copy(f.labels.begin(), f.labels.end(), labels.begin());
    std::copy(f.regionFeatures.begin(), f.regionFeatures.end(), features.begin());
    std::copy(f.regionSizes.begin(), f.regionSizes.end(), sizes.begin());
    refine::initRefineFlags(out.labels, c.in.grid, work.boundaryFlags);
  };

  RefineStats stats;
  std::vector<double> callNs, floorNs, ratios;
  for (auto _ : state) {
    reset();
    const double floor = floorSeconds(c);
    const auto t0 = std::chrono::steady_clock::now();
    stats = refine::runRefineIterations<Policy>(c.in, out, work);
    const double seconds = secondsOf(t0, std::chrono::steady_clock::now());
    state.SetIterationTime(seconds);
    benchmark::DoNotOptimize(labels.data());
    callNs.push_back(1e9 * seconds);
    floorNs.push_back(1e9 * floor);
    if (stats.sweeps > 0) ratios.push_back(seconds / static_cast<double>(stats.sweeps) / floor);
  }
  const double call = quantile(callNs, 0.5);

  // Memory: nothing during the sweeps; a whole call allocates its flags, its
  // region maxima and its raster copies, once.
  reset();
  const AllocationCount sweepAllocs = countAllocations([&] { refine::runRefineIterations<Policy>(c.in, out, work); });
  reset();
  const AllocationCount callAllocs = countAllocations([&] { refine::refineSegmentMap<Policy>(c.in, out); });

  auto perVisit = [&](std::int64_t visits) { return visits > 0 ? call / static_cast<double>(visits) : 0.0; };
  state.counters["sweeps"] = static_cast<double>(stats.sweeps);
  state.counters["moves"] = static_cast<double>(stats.cellMoves + stats.tileMoves);
  state.counters["ns/cell"] = perVisit(stats.cellVisits);
  state.counters["ns/bcell"] = perVisit(stats.boundaryCellVisits);
  state.counters["ns/tile"] = perVisit(stats.tileVisits);
  state.counters["ns/visit"] = perVisit(stats.cellVisits + stats.tileVisits);
  state.counters["floor_us"] = quantile(floorNs, 0.5) / 1e3;
  state.counters["sweep/floor"] = quantile(ratios, 0.5);
  state.counters["q1"] = quantile(ratios, 0.25);
  state.counters["q3"] = quantile(ratios, 0.75);
  state.counters["sweepAllocs"] = static_cast<double>(sweepAllocs.allocations);
  state.counters["callAllocs"] = static_cast<double>(callAllocs.allocations);
  state.counters["callBytes"] = static_cast<double>(callAllocs.bytes);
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
