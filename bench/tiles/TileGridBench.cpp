// Tile hierarchy kernels on a 1080 x 1920 colour image: level 1 with 16 x 28
// tiles, then the split to each of levels 2 to 5.
//
// Every call is timed against a floor measured in the same run, interleaved
// with the calls: one pass that reads the three colour planes once and writes
// an H x W x 2 int32 plane, the least any split must do. Each benchmark
// reports the median milliseconds per call ("ms"), the floor's median over
// the same iterations ("floor_ms"), their ratio ("x_floor") and, as the
// spread, the quartiles of the per-iteration ratios ("x_q1", "x_q3"). Output
// buffers are allocated once and reused, for the floor as for the kernels,
// so neither pays for fresh pages. The kernels are called directly, without
// the host's array creation.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "tiles/TileGrid.hpp"

namespace {

constexpr std::int32_t kRows = 1080;
constexpr std::int32_t kCols = 1920;
constexpr std::int32_t kTileRows = 16;
constexpr std::int32_t kTileCols = 28;
constexpr std::int32_t kPlane = kRows * kCols;

const std::vector<double>& imageValues() {
  static const std::vector<double> values = [] {
    std::vector<double> v(static_cast<std::size_t>(3) * kPlane);
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> value(0.0, 1.0);
    for (double& x : v) x = value(gen);
    return v;
  }();
  return values;
}

tiles::ColourImage image() { return {imageValues().data(), {kRows, kCols}}; }

// The arrays of one level, allocated once.
struct LevelBuffers {
  tiles::GridShape tiles;
  std::vector<std::int32_t> firstRow, lastRow, firstCol, lastCol, areas, links;
  std::vector<double> features;

  LevelBuffers(std::int32_t t, std::int32_t u, std::size_t linkCount)
      : tiles{t, u},
        firstRow(t * u),
        lastRow(t * u),
        firstCol(t * u),
        lastCol(t * u),
        areas(t * u),
        links(linkCount),
        features(static_cast<std::size_t>(5) * t * u) {}

  tiles::TileBoundsMaps bounds() {
    return {{firstRow.data(), firstRow.size()}, {lastRow.data(), lastRow.size()},
            {firstCol.data(), firstCol.size()}, {lastCol.data(), lastCol.size()}, tiles};
  }
  tiles::ConstTileBounds parentBounds() { return tiles::asConst(bounds()); }
};

void runLevelOne(LevelBuffers& level) {
  tiles::LevelOneOutputs out{level.bounds(),
                             {level.areas.data(), level.areas.size()},
                             {level.features.data(), level.features.size()},
                             {level.links.data(), level.links.size()}};
  tiles::buildLevelOne(static_cast<double>(kRows) / kTileRows, static_cast<double>(kCols) / kTileCols, image(), out);
}

void runSplit(LevelBuffers& parent, LevelBuffers& level) {
  tiles::SplitOutputs out{level.bounds(),
                          {level.areas.data(), level.areas.size()},
                          {level.features.data(), level.features.size()},
                          {level.links.data(), level.links.size()}};
  tiles::splitLevel(parent.parentBounds(), image(), out);
}

// Levels 1 to 5 (index 0 to 4), each built once so that every split has its
// parent bounds ready.
std::vector<LevelBuffers>& hierarchy() {
  static std::vector<LevelBuffers> levels = [] {
    std::vector<LevelBuffers> v;
    v.emplace_back(kTileRows, kTileCols, static_cast<std::size_t>(4) * kTileRows * kTileCols);
    for (int level = 2; level <= 5; ++level) {
      const std::int32_t scale = 1 << (level - 1);
      v.emplace_back(scale * kTileRows, scale * kTileCols, static_cast<std::size_t>(2) * kPlane);
    }
    runLevelOne(v[0]);
    for (std::size_t k = 1; k < v.size(); ++k) runSplit(v[k - 1], v[k]);
    return v;
  }();
  return levels;
}

// The floor: read each pixel of the three planes once, write two int32 layers.
void floorPass(const double* pixels, std::int32_t* out) {
  const double* c0 = pixels;
  const double* c1 = pixels + kPlane;
  const double* c2 = pixels + 2 * kPlane;
  std::int32_t* layer1 = out;
  std::int32_t* layer2 = out + kPlane;
  for (std::int32_t p = 0; p < kPlane; ++p) {
    layer1[p] = c0[p] < c1[p] ? 1 : 2;
    layer2[p] = c2[p] < 0.5 ? 1 : 2;
  }
}

double millisecondsOf(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

std::vector<std::int32_t>& floorOutput() {
  static std::vector<std::int32_t> out(static_cast<std::size_t>(2) * kPlane);
  return out;
}

void runFloor() { floorPass(imageValues().data(), floorOutput().data()); }

// Times `call` and, interleaved with it, the floor: each iteration runs one
// floor pass (outside the benchmark's own timing) and one call, so both
// medians come from the same stretch of the run and a change of load on the
// machine moves them together.
template <class F>
void timeCalls(benchmark::State& state, F&& call) {
  runFloor();  // touch every page of the floor's output first
  std::vector<double> floorSamples, samples;
  for (auto _ : state) {
    state.PauseTiming();
    auto start = std::chrono::steady_clock::now();
    runFloor();
    benchmark::ClobberMemory();
    floorSamples.push_back(millisecondsOf(start));
    state.ResumeTiming();
    start = std::chrono::steady_clock::now();
    call();
    benchmark::ClobberMemory();
    samples.push_back(millisecondsOf(start));
  }
  const double ms = median(samples);
  const double floor = median(floorSamples);
  state.counters["ms"] = ms;
  state.counters["floor_ms"] = floor;
  state.counters["x_floor"] = ms / floor;
  // The spread: quartiles of the ratio of each call to the floor pass timed
  // just before it.
  std::vector<double> ratios;
  for (std::size_t k = 0; k < samples.size(); ++k) ratios.push_back(samples[k] / floorSamples[k]);
  std::sort(ratios.begin(), ratios.end());
  if (!ratios.empty()) {
    state.counters["x_q1"] = ratios[ratios.size() / 4];
    state.counters["x_q3"] = ratios[(3 * ratios.size()) / 4];
  }
}

void BM_Floor(benchmark::State& state) { timeCalls(state, runFloor); }

void BM_Setup(benchmark::State& state) {
  LevelBuffers& level = hierarchy()[0];
  timeCalls(state, [&] { runLevelOne(level); });
}

void BM_Split(benchmark::State& state) {
  const auto level = static_cast<std::size_t>(state.range(0));
  std::vector<LevelBuffers>& levels = hierarchy();
  timeCalls(state, [&] { runSplit(levels[level - 2], levels[level - 1]); });
}

BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Setup)->Name("tileGridSetup/level:1")->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Split)
    ->Name("tileGridSplit")
    ->ArgName("level")
    ->DenseRange(2, 5)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

}  // namespace
