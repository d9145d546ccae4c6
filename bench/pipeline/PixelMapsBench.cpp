// The colour stage (rgbToLab) and the evidence stage (edgeEvidence) of the
// native pipeline alone, one thread, on the toolbox's synthetic images at
// 481 x 321 and 1280 x 720, as generated (doubles) and rounded to 8 bits.
//
// Each iteration runs the stage and then a floor pass over the same memory
// (the stage's input read once and its output planes written once), so that
// the machine's load falls on both alike; the counters are the medians of
// the stage (elapsed, with quartiles, and processor time) and of the floor in
// milliseconds, and the median of the per-iteration ratio stage / floor with
// its quartiles.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <vector>

#include "bench/pipeline/Synthetic.hpp"
#include "pipeline/PixelMaps.hpp"

namespace {

struct Image {
  int H = 0;
  int W = 0;
  std::vector<double> rgb;
  std::vector<std::uint8_t> bytes;
};

const Image& image(int H, int W) {
  static std::vector<Image> images;
  for (const Image& im : images) {
    if (im.H == H && im.W == W) return im;
  }
  Image im;
  im.H = H;
  im.W = W;
  im.rgb = evaluation::syntheticImage(1, H, W).rgb;
  im.bytes.resize(im.rgb.size());
  for (std::size_t k = 0; k < im.rgb.size(); ++k) {
    im.bytes[k] = static_cast<std::uint8_t>(std::lround(std::clamp(im.rgb[k], 0.0, 1.0) * 255.0));
  }
  images.push_back(std::move(im));
  return images.back();
}

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Milliseconds of processor time this thread has used: unlike the elapsed
// time, it leaves out the time the thread waited for a core.
double threadMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

// Runs stage and floor alternately and reports their medians and ratio.
template <class Stage, class Floor>
void alternate(benchmark::State& state, Stage stage, Floor floor) {
  std::vector<double> stageMs;
  std::vector<double> floorMs;
  std::vector<double> ratio;
  std::vector<double> cpuMs;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    const double cpu = threadMs();
    stage();
    cpuMs.push_back(threadMs() - cpu);
    const double s = msSince(start);
    start = std::chrono::steady_clock::now();
    floor();
    const double f = msSince(start);
    state.SetIterationTime(s / 1000.0);
    stageMs.push_back(s);
    floorMs.push_back(f);
    ratio.push_back(s / f);
  }
  state.counters["ms"] = quantile(stageMs, 0.5);
  state.counters["ms_p25"] = quantile(stageMs, 0.25);
  state.counters["ms_p75"] = quantile(stageMs, 0.75);
  state.counters["cpu_ms"] = quantile(cpuMs, 0.5);
  state.counters["floor_ms"] = quantile(floorMs, 0.5);
  state.counters["x_floor"] = quantile(ratio, 0.5);
  state.counters["x_p25"] = quantile(ratio, 0.25);
  state.counters["x_p75"] = quantile(ratio, 0.75);
}

// The input planes summed (so the read is not dropped) into the output planes.
template <class T>
void floorPass(const T* in, double* out, std::int64_t n) {
  for (std::int64_t k = 0; k < n; ++k) out[k] = static_cast<double>(in[k]);
  benchmark::DoNotOptimize(out);
  benchmark::ClobberMemory();
}

// The image's colour planes as the stages read them: its 8-bit values or its
// doubles.
segpipeline::ColourPlanes planesOf(const Image& im, bool bytes) {
  segpipeline::ColourPlanes planes;
  if (bytes) {
    planes.bytes = im.bytes.data();
  } else {
    planes.doubles = im.rgb.data();
  }
  return planes;
}

// What both stages start from: the image the benchmark's arguments name (H,
// W, 8-bit or doubles), its planes as the stages read them, and room for its
// CIELAB values.
struct StageImage {
  explicit StageImage(const benchmark::State& state)
      : im(image(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)))),
        bytes(state.range(2) != 0),
        n(static_cast<std::int64_t>(im.H) * im.W),
        lab(static_cast<std::size_t>(3 * n)),
        planes(planesOf(im, bytes)) {}
  const Image& im;
  const bool bytes;
  const std::int64_t n;
  std::vector<double> lab;
  const segpipeline::SrgbTable table;
  const segpipeline::ColourPlanes planes;
};

void colourStage(benchmark::State& state) {
  StageImage stage(state);
  const Image& im = stage.im;
  const std::int64_t n = stage.n;
  std::vector<double>& lab = stage.lab;
  alternate(
      state,
      [&] {
        segpipeline::rgbToLab(stage.table, stage.planes, lab.data(), n, 0, n);
        benchmark::ClobberMemory();
      },
      [&] {
        if (stage.bytes) {
          floorPass(im.bytes.data(), lab.data(), 3 * n);
        } else {
          floorPass(im.rgb.data(), lab.data(), 3 * n);
        }
      });
}

void evidenceStage(benchmark::State& state) {
  StageImage stage(state);
  const Image& im = stage.im;
  const std::int64_t n = stage.n;
  const std::vector<double>& lab = stage.lab;
  segpipeline::rgbToLab(stage.table, stage.planes, stage.lab.data(), n, 0, n);
  std::vector<double> down(static_cast<std::size_t>(n));
  std::vector<double> right(static_cast<std::size_t>(n));
  std::vector<double> smooth(static_cast<std::size_t>(n));
  std::vector<double> partial(static_cast<std::size_t>(im.H) * static_cast<std::size_t>(im.W + 4));
  std::vector<double> floorOut(static_cast<std::size_t>(2 * n));
  alternate(
      state,
      [&] {
        segpipeline::edgeEvidence(lab.data(), segcore::GridShape{im.H, im.W}, 16.0, down.data(), right.data(),
                                  smooth.data(), partial.data(), 1);
        benchmark::ClobberMemory();
      },
      [&] {
        // Three planes read, two written.
        for (std::int64_t k = 0; k < n; ++k) {
          const double v = lab[static_cast<std::size_t>(k)] + lab[static_cast<std::size_t>(n + k)] +
                           lab[static_cast<std::size_t>(2 * n + k)];
          floorOut[static_cast<std::size_t>(k)] = v;
          floorOut[static_cast<std::size_t>(n + k)] = v;
        }
        benchmark::DoNotOptimize(floorOut.data());
        benchmark::ClobberMemory();
      });
}

void sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"H", "W", "uint8"});
  for (int bytes : {0, 1}) {
    b->Args({321, 481, bytes});
    b->Args({720, 1280, bytes});
  }
  b->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
}

BENCHMARK(colourStage)->Apply(sizes);
BENCHMARK(evidenceStage)->Apply(sizes);

}  // namespace
