// Speed of the boundary kernels against a floor measured in the same run.
//
//   tally: 7 x 7 patches at every second position of a 321 x 481 label map,
//          against a pass that adds 1 to as many doubles, in sequence, as
//          the kernel updates (target: at most 3x);
//   seam:  a 1080 x 1920 PairStrength of 24 planes over the 256 x 448 tiles
//          of level 5 (16 x 28 at level 1), against a pass that reads every
//          PairStrength value once (target: at most 1.5x), under both
//          not-a-number policies; and the in-process form over the two
//          planes the toolbox fills (up and left), told that the map is a
//          grid (both policies) or testing it as it reads it (as the native
//          pipeline calls it), against a pass that reads those two planes
//          once.
//
// Every iteration times one call and, right after it, one floor pass; each
// benchmark prints ns per neighbour test and the median ratio of call to
// floor over the iterations ("ratio_to_floor"), with its first and third
// quartiles ("ratio_q1", "ratio_q3") as the spread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "boundary/PairTally.hpp"
#include "boundary/SeamStrength.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Median and quartiles of per-iteration ratios, into the counters.
void reportRatios(benchmark::State& state, std::vector<double> ratios) {
  if (ratios.empty()) return;
  std::sort(ratios.begin(), ratios.end());
  const std::size_t n = ratios.size();
  state.counters["ratio_to_floor"] = ratios[n / 2];
  state.counters["ratio_q1"] = ratios[n / 4];
  state.counters["ratio_q3"] = ratios[(3 * n) / 4];
}

std::uint32_t hash(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}

segboundary::PairOffsetTable standardTable() {
  segboundary::PairOffsetTable table;
  int n = 0;
  for (int dr = -3; dr <= -1; ++dr)
    for (int dc = -3; dc <= 3; ++dc) table.rows[n] = dr, table.cols[n++] = dc;
  for (int dc = -3; dc <= -1; ++dc) table.rows[n] = 0, table.cols[n++] = dc;
  return table;
}

// A label map of about 40 regions: nearest of scattered seeds, with wavy
// boundaries so the patches see boundaries at every angle.
std::vector<std::uint8_t> labelMap(int rows, int cols) {
  constexpr int kSeeds = 40;
  double seedRow[kSeeds], seedCol[kSeeds];
  for (int s = 0; s < kSeeds; ++s) {
    seedRow[s] = hash(2 * s + 1) % rows;
    seedCol[s] = hash(2 * s + 2) % cols;
  }
  std::vector<std::uint8_t> labels(static_cast<std::size_t>(rows) * cols);
  for (int c = 0; c < cols; ++c)
    for (int r = 0; r < rows; ++r) {
      const double wr = r + 6 * std::sin(c / 17.0), wc = c + 6 * std::cos(r / 13.0);
      int best = 0;
      double bestDistance = 1e300;
      for (int s = 0; s < kSeeds; ++s) {
        const double d = (wr - seedRow[s]) * (wr - seedRow[s]) + (wc - seedCol[s]) * (wc - seedCol[s]);
        if (d < bestDistance) bestDistance = d, best = s;
      }
      labels[r + static_cast<std::size_t>(rows) * c] = static_cast<std::uint8_t>(1 + best);
    }
  return labels;
}

struct TallySetup {
  static constexpr int kRows = 321, kCols = 481, kSide = 7;
  std::vector<std::uint8_t> patches;
  std::vector<double> originRows, originCols;
  std::vector<double> outputs;  // PairSplitCounts then PairCounts
  segboundary::PairOffsetTable table = standardTable();
  double updates = 0;

  TallySetup() {
    const std::vector<std::uint8_t> labels = labelMap(kRows, kCols);
    for (int c = 1; c + kSide - 1 <= kCols; c += 2)
      for (int r = 1; r + kSide - 1 <= kRows; r += 2) {
        originRows.push_back(r);
        originCols.push_back(c);
        for (int e = 0; e < 49; ++e) {
          const int a = e % kSide, b = e / kSide;
          patches.push_back(e < kSide * kSide ? labels[(r - 1 + a) + kRows * (c - 1 + b)] : 0);
        }
      }
    outputs.assign(2 * plane() * 48, 0.0);
    run();
    for (double v : outputs) updates += v;  // every update added exactly 1
  }
  std::size_t plane() const { return static_cast<std::size_t>(kRows) * kCols; }
  std::int32_t count() const { return static_cast<std::int32_t>(originRows.size()); }
  double neighbourTests() const { return static_cast<double>(count()) * kSide * kSide * 24; }

  void run() {
    segboundary::LabelPatchStack stack;
    stack.labels = {patches.data(), patches.size()};
    stack.side = kSide;
    stack.count = count();
    stack.originRows = {originRows.data(), originRows.size()};
    stack.originCols = {originCols.data(), originCols.size()};
    segboundary::PairTallies out;
    out.splitCounts = {outputs.data(), plane() * 48};
    out.pairCounts = {outputs.data() + plane() * 48, plane() * 48};
    segboundary::tallyPairs(stack, table, segcore::GridShape{kRows, kCols}, out);
  }

  // Adds 1 to as many doubles as the kernel updates, in sequence through the
  // same two outputs.
  [[gnu::noinline]] void floor() {
    std::size_t remaining = static_cast<std::size_t>(updates);
    while (remaining > 0) {
      const std::size_t n = std::min(remaining, outputs.size());
      double* v = outputs.data();
      for (std::size_t i = 0; i < n; ++i) v[i] += 1.0;
      remaining -= n;
    }
    benchmark::DoNotOptimize(outputs.data());
    benchmark::ClobberMemory();
  }
};

void PairTally(benchmark::State& state) {
  TallySetup setup;
  double kernelSeconds = 0, floorSeconds = 0;
  std::vector<double> ratios;
  for (auto _ : state) {
    auto start = Clock::now();
    setup.run();
    benchmark::ClobberMemory();
    const double kernel = secondsSince(start);
    start = Clock::now();
    setup.floor();
    const double floor = secondsSince(start);
    floorSeconds += floor;
    kernelSeconds += kernel;
    ratios.push_back(kernel / floor);
    state.SetIterationTime(kernel);
  }
  const double tests = setup.neighbourTests() * static_cast<double>(state.iterations());
  state.counters["patches"] = setup.count();
  state.counters["updates_per_test"] = setup.updates / setup.neighbourTests();
  state.counters["ns_per_test"] = kernelSeconds * 1e9 / tests;
  state.counters["floor_ns_per_test"] = floorSeconds * 1e9 / tests;
  reportRatios(state, std::move(ratios));
}
BENCHMARK(PairTally)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Tile spans of one axis: level 1 from a fractional step, rounded half up,
// then every span split at its midpoint once per further level.
std::vector<std::int32_t> tileOfPixel(int pixels, int level1Tiles, int level) {
  std::vector<std::pair<int, int>> spans;
  const double step = static_cast<double>(pixels) / level1Tiles;
  int first = 1;
  for (int i = 1; i <= level1Tiles; ++i) {
    const int last = static_cast<int>(i * step + 0.5);
    spans.push_back({first, last});
    first = last + 1;
  }
  for (int l = 2; l <= level; ++l) {
    std::vector<std::pair<int, int>> children;
    for (auto [f, last] : spans) {
      const int mid = static_cast<int>((f + last) * 0.5 + 0.5);
      children.push_back({f, mid - 1});
      children.push_back({mid, last});
    }
    spans = children;
  }
  std::vector<std::int32_t> tile(pixels);
  for (std::size_t i = 0; i < spans.size(); ++i)
    for (int p = spans[i].first; p <= spans[i].second; ++p) tile[p - 1] = static_cast<std::int32_t>(i + 1);
  return tile;
}

struct SeamSetup {
  static constexpr int kRows = 1080, kCols = 1920, kLevel = 5;
  std::vector<std::int32_t> tileMap;
  std::vector<double> strength;
  std::vector<double> seamMax, interiorMax;
  int tileRows = 0, tileCols = 0;

  SeamSetup() {
    const std::vector<std::int32_t> rowTile = tileOfPixel(kRows, 16, kLevel);
    const std::vector<std::int32_t> colTile = tileOfPixel(kCols, 28, kLevel);
    tileRows = 16 << (kLevel - 1);
    tileCols = 28 << (kLevel - 1);
    tileMap.resize(2 * plane());
    for (int c = 0; c < kCols; ++c)
      for (int r = 0; r < kRows; ++r) {
        tileMap[r + kRows * static_cast<std::size_t>(c)] = rowTile[r];
        tileMap[r + kRows * static_cast<std::size_t>(c) + plane()] = colTile[c];
      }
    strength.resize(24 * plane());
    for (std::size_t i = 0; i < strength.size(); ++i) strength[i] = (hash(static_cast<std::uint32_t>(i)) >> 8) * 0x1p-24;
    seamMax.resize(static_cast<std::size_t>(tileRows) * tileCols * 4);
    interiorMax.resize(static_cast<std::size_t>(tileRows) * tileCols);
  }
  std::size_t plane() const { return static_cast<std::size_t>(kRows) * kCols; }
  double neighbourTests() const { return 24.0 * static_cast<double>(plane()); }

  template <class NanPolicy>
  void run() {
    segboundary::SeamStrengthInputs in;
    in.pixelTileMap = {tileMap.data(), tileMap.size()};
    in.image = segcore::GridShape{kRows, kCols};
    in.tiles = segcore::GridShape{tileRows, tileCols};
    in.offsets = standardTable();
    in.pairStrength = {strength.data(), strength.size()};
    segboundary::computeSeamStrength<NanPolicy>(in, {{seamMax.data(), seamMax.size()},
                                                      {interiorMax.data(), interiorMax.size()}});
    benchmark::DoNotOptimize(seamMax.data());
    benchmark::ClobberMemory();
  }

  // The toolbox's two planes, up (entry 18) and left (entry 24), alone;
  // with `vouched` the caller's word that the map is a grid, else the map is
  // tested as it is read (as the native pipeline calls it).
  template <class NanPolicy>
  void runTwoPlanes(bool vouched) {
    segboundary::SeamStrengthInputs in;
    in.pixelTileMap = {tileMap.data(), tileMap.size()};
    in.image = segcore::GridShape{kRows, kCols};
    in.tiles = segcore::GridShape{tileRows, tileCols};
    in.offsets = standardTable();
    segboundary::SeamStrengthPlanes planes;
    for (int n : kToolboxEntries) planes.plane[n] = strength.data() + plane() * n;
    planes.mapIsGrid = vouched;
    segboundary::computeSeamStrength<NanPolicy>(in, planes, {{seamMax.data(), seamMax.size()},
                                                             {interiorMax.data(), interiorMax.size()}});
    benchmark::DoNotOptimize(seamMax.data());
    benchmark::ClobberMemory();
  }
  static constexpr std::array<int, 2> kToolboxEntries = {17, 23};

  // Reads every PairStrength value once, in memory order.
  [[gnu::noinline]] double floor() const { return floorOver(strength.data(), strength.size()); }
  // Reads the two toolbox planes once.
  [[gnu::noinline]] double floorTwoPlanes() const {
    double m = 0;
    for (int n : kToolboxEntries) m = std::max(m, floorOver(strength.data() + plane() * n, plane()));
    return m;
  }
  static double floorOver(const double* v, std::size_t n) {
    double m0 = 0, m1 = 0, m2 = 0, m3 = 0;
    for (std::size_t i = 0; i + 3 < n; i += 4) {
      m0 = m0 > v[i] ? m0 : v[i];
      m1 = m1 > v[i + 1] ? m1 : v[i + 1];
      m2 = m2 > v[i + 2] ? m2 : v[i + 2];
      m3 = m3 > v[i + 3] ? m3 : v[i + 3];
    }
    return std::max(std::max(m0, m1), std::max(m2, m3));
  }
};

// The forms of the seam call measured: all 24 planes; the two toolbox
// planes, the map vouched for; the two planes, the map tested.
enum SeamForm { kAllPlanes, kTwoPlanesVouched, kTwoPlanesTested };

// Both not-a-number policies; the strengths hold numbers only.
template <class NanPolicy, SeamForm kForm>
void SeamStrength(benchmark::State& state) {
  constexpr bool kTwoPlanes = kForm != kAllPlanes;
  SeamSetup setup;
  double kernelSeconds = 0, floorSeconds = 0;
  std::vector<double> ratios;
  for (auto _ : state) {
    auto start = Clock::now();
    if (kTwoPlanes) {
      setup.runTwoPlanes<NanPolicy>(kForm == kTwoPlanesVouched);
    } else {
      setup.run<NanPolicy>();
    }
    const double kernel = secondsSince(start);
    start = Clock::now();
    benchmark::DoNotOptimize(kTwoPlanes ? setup.floorTwoPlanes() : setup.floor());
    const double floor = secondsSince(start);
    floorSeconds += floor;
    kernelSeconds += kernel;
    ratios.push_back(kernel / floor);
    state.SetIterationTime(kernel);
  }
  const double planes = kTwoPlanes ? 2.0 : 24.0;
  const double tests = planes / 24.0 * setup.neighbourTests() * static_cast<double>(state.iterations());
  state.counters["tiles"] = setup.tileRows * setup.tileCols;
  state.counters["ns_per_test"] = kernelSeconds * 1e9 / tests;
  state.counters["floor_ns_per_test"] = floorSeconds * 1e9 / tests;
  reportRatios(state, std::move(ratios));
}
BENCHMARK(SeamStrength<segcore::IgnoreNanPolicy, kAllPlanes>)
    ->Name("SeamStrength/Linux")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(SeamStrength<segcore::ReplaceNanPolicy, kAllPlanes>)
    ->Name("SeamStrength/Windows")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(SeamStrength<segcore::IgnoreNanPolicy, kTwoPlanesVouched>)
    ->Name("SeamStrength/Linux/twoPlanes")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(SeamStrength<segcore::ReplaceNanPolicy, kTwoPlanesVouched>)
    ->Name("SeamStrength/Windows/twoPlanes")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(SeamStrength<segcore::IgnoreNanPolicy, kTwoPlanesTested>)
    ->Name("SeamStrength/Linux/twoPlanes/mapTested")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace
