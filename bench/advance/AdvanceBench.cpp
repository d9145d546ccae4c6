// The next-frame kernel on a 640 x 480 frame with 400 regions (a 20 x 20
// grid of wavy blocks) whose labels come from the frame before: the image
// has moved two pixels down and one to the right, and 2% of the pixels are
// unlabelled, in 2 x 2 holes. OffsetEvidence has 48 slots (118 MB), and
// RegionPixelWeights one layer per region (983 MB): the visits read both at
// scattered places, which is what a visit mostly costs.
//
// Every round runs a whole call (workspace, working copies, initial flags and
// all iterations) under each NaN rule, each beside a floor pass: read every
// pixel's label and its four neighbours' in the sweep's order, from the
// host's column-major map (median of 7 passes). Reported, as medians over the
// rounds, per rule (linux_, windows_):
//   x_floor        one iteration (the call's time over its sweeps) against
//                  the floor of the same round; _min and _max give the spread
//   ms_per_sweep   milliseconds per iteration
//   setup_ms       of the call, the workspace, working copies and initial flags
//   ns_per_visit   nanoseconds per boundary-pixel visit (pixels that pass
//                  the boundary test), over the whole call
// and for the call: sweeps, moves, visits_per_sweep, skipped_per_sweep (of
// those visits, the ones skipped as unchanged since the pixel's last check
// that kept its label), floor_ms, ns_per_pixel
// (per pixel and iteration), allocs_in_iterations (heap allocations while
// the iterations run: 0) and working_bytes (the workspace).
// Output buffers are allocated once and refilled from the copies before
// each call, outside the timing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "advance/AdvanceKernel.hpp"

// Every heap allocation of the process is counted, so a run can show that
// nothing is allocated once the working buffers exist.
namespace {
std::size_t gAllocations = 0;

__attribute__((noinline)) void* acquire(std::size_t size) {
  ++gAllocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
__attribute__((noinline)) void release(void* p) noexcept { std::free(p); }
}  // namespace

void* operator new(std::size_t size) { return acquire(size); }
void* operator new[](std::size_t size) { return acquire(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace {

constexpr std::int32_t kRows = 480;
constexpr std::int32_t kCols = 640;
constexpr std::int32_t kPixels = kRows * kCols;
constexpr std::int32_t kGrid = 20;  // 20 x 20 regions
constexpr std::int32_t kRegions = kGrid * kGrid;
constexpr std::int32_t kSlots = 48;

// Block of pixel (i, j) with wavy block edges; the region label, from 1.
std::int32_t regionOf(double i, double j) {
  const double rowEdge = i + 3.0 * std::sin(j / 17.0);
  const double colEdge = j + 4.0 * std::sin(i / 13.0);
  const auto block = [](double x, double size) {
    return std::clamp(static_cast<std::int32_t>(std::floor(x / size)), 0, kGrid - 1);
  };
  return 1 + block(rowEdge, kRows / static_cast<double>(kGrid)) + kGrid * block(colEdge, kCols / static_cast<double>(kGrid));
}

struct BenchFrame {
  std::vector<std::int32_t> labels, topology, labelToRegion;
  std::vector<double> sizes, features, reference, dissimilarity, weights, pixelFeatures, evidence;

  BenchFrame() {
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> base(0.0, 100.0);
    std::normal_distribution<double> noise(0.0, 2.0);
    std::vector<double> colour(static_cast<std::size_t>(3) * kRegions);
    for (double& c : colour) c = base(gen);

    // The image of this frame, from the true regions.
    pixelFeatures.assign(static_cast<std::size_t>(5) * kPixels, 0.0);
    for (std::int32_t j = 0; j < kCols; ++j) {
      for (std::int32_t i = 0; i < kRows; ++i) {
        const std::int32_t p = i + kRows * j;
        const std::int32_t r = regionOf(i, j) - 1;
        for (std::int32_t c = 0; c < 3; ++c) pixelFeatures[c * kPixels + p] = colour[3 * r + c] + noise(gen);
        pixelFeatures[3 * kPixels + p] = i + 1;
        pixelFeatures[4 * kPixels + p] = j + 1;
      }
    }
    // The labels carried over from the frame before, then 2% of holes.
    labels.resize(kPixels);
    for (std::int32_t j = 0; j < kCols; ++j) {
      for (std::int32_t i = 0; i < kRows; ++i) labels[i + kRows * j] = regionOf(i - 2, j - 1);
    }
    std::uniform_int_distribution<std::int32_t> row(0, kRows - 2), col(0, kCols - 2);
    std::int32_t unlabelled = 0;
    while (unlabelled < kPixels / 50) {
      const std::int32_t i = row(gen), j = col(gen);
      for (std::int32_t d = 0; d < 4; ++d) {
        std::int32_t& l = labels[(i + d % 2) + kRows * (j + d / 2)];
        if (l != 0) ++unlabelled;
        l = 0;
      }
    }

    // Region statistics of the carried labels; reference colours are the
    // regions' colours in the frame before.
    sizes.assign(kRegions, 0.0);
    features.assign(static_cast<std::size_t>(5) * kRegions, 0.0);
    for (std::int32_t p = 0; p < kPixels; ++p) {
      if (labels[p] == 0) continue;
      const std::int32_t r = labels[p] - 1;
      sizes[r] += 1.0;
      for (std::int32_t c = 0; c < 5; ++c) features[r + kRegions * c] += pixelFeatures[c * kPixels + p];
    }
    for (std::int32_t r = 0; r < kRegions; ++r) {
      for (std::int32_t c = 0; c < 5; ++c) features[r + kRegions * c] /= std::max(sizes[r], 1.0);
    }
    reference.resize(static_cast<std::size_t>(3) * kRegions);
    for (std::int32_t r = 0; r < kRegions; ++r) {
      for (std::int32_t c = 0; c < 3; ++c) reference[r + kRegions * c] = colour[3 * r + c];
    }

    // Dissimilarity: the squared colour difference to each neighbour.
    const std::int32_t di[4] = {1, 0, -1, 0}, dj[4] = {0, 1, 0, -1};
    dissimilarity.assign(static_cast<std::size_t>(4) * kPixels, 0.0);
    for (std::int32_t j = 0; j < kCols; ++j) {
      for (std::int32_t i = 0; i < kRows; ++i) {
        for (std::int32_t k = 0; k < 4; ++k) {
          const std::int32_t ni = i + di[k], nj = j + dj[k];
          if (ni < 0 || nj < 0 || ni >= kRows || nj >= kCols) continue;
          double d = 0.0;
          for (std::int32_t c = 0; c < 3; ++c) {
            const double x = pixelFeatures[c * kPixels + i + kRows * j] - pixelFeatures[c * kPixels + ni + kRows * nj];
            d += x * x;
          }
          dissimilarity[4 * (i + kRows * j) + k] = d;
        }
      }
    }
    weights.assign(static_cast<std::size_t>(kPixels) * kRegions, 1.0);
    evidence.resize(static_cast<std::size_t>(kPixels) * kSlots);
    std::uniform_real_distribution<double> small(0.0, 0.3);
    for (double& e : evidence) e = small(gen);
    for (std::int32_t l = 1; l <= kRegions; ++l) labelToRegion.push_back(l);

    // A pixel may change its label when the pixels of its label around it
    // form one run on the ring of 8 that holds a 4-neighbour, so that the
    // change neither splits nor pierces the region.
    topology.assign(256, 0);
    const std::int32_t ring[8] = {1, 2, 4, 16, 128, 64, 32, 8};  // clockwise from up-left
    for (std::int32_t code = 0; code < 256; ++code) {
      std::int32_t runs = 0;
      for (std::int32_t k = 0; k < 8; ++k) {
        const bool here = (code & ring[k]) != 0, next = (code & ring[(k + 1) % 8]) != 0;
        if (here && !next) ++runs;
      }
      const bool fourNeighbour = (code & (2 | 8 | 16 | 64)) != 0;
      topology[code] = (runs == 1 && fourNeighbour) ? 1 : 0;
    }
  }

  segadvance::AdvanceInputs inputs() const {
    segadvance::AdvanceInputs in;
    in.grid = {kRows, kCols};
    in.regionRows = kRegions;
    in.referenceColours = {reference.data(), reference.size()};
    in.dissimilarity4 = {dissimilarity.data(), dissimilarity.size()};
    in.pixelWeights = {weights.data(), weights.size()};
    in.topology = {topology.data(), topology.size()};
    in.pixelFeatures = {pixelFeatures.data(), pixelFeatures.size()};
    in.labelToRegion = {labelToRegion.data(), labelToRegion.size()};
    in.offsetEvidence = {evidence.data(), evidence.size()};
    return in;
  }

  // The same values as the native pipeline passes them: one weight plane for
  // every region (the first layer) and the four evidence planes that are read.
  segadvance::AdvanceInputs inProcessInputs() const {
    segadvance::AdvanceInputs in = inputs();
    in.weightLayout = segadvance::PixelWeightLayout::PerPixel;
    in.pixelWeights = {weights.data(), static_cast<std::size_t>(kPixels)};
    for (std::int32_t k = 0; k < 4; ++k) {
      in.evidence4[k] = {evidence.data() + static_cast<std::size_t>(segadvance::kOffsetSlots4[k] - 1) * kPixels,
                         static_cast<std::size_t>(kPixels)};
    }
    return in;
  }
};

const BenchFrame& frame() {
  static const BenchFrame f;
  return f;
}

// The floor: every pixel's label and its four neighbours', rows outer and
// columns inner as the sweep visits them.
std::int32_t floorPass(const std::int32_t* labels) {
  std::int32_t differing = 0;
  for (std::int32_t i = 0; i < kRows; ++i) {
    for (std::int32_t j = 0; j < kCols; ++j) {
      const std::int32_t p = i + kRows * j;
      const std::int32_t l = labels[p];
      if (i + 1 < kRows) differing += labels[p + 1] != l;
      if (j + 1 < kCols) differing += labels[p + kRows] != l;
      if (i > 0) differing += labels[p - 1] != l;
      if (j > 0) differing += labels[p - kRows] != l;
    }
  }
  return differing;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Median of 7 floor passes, taken right next to a kernel run.
double floorMilliseconds(const std::int32_t* labels) {
  std::vector<double> passes;
  for (int k = 0; k < 7; ++k) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(floorPass(labels));
    passes.push_back(millisecondsSince(start));
  }
  return median(passes);
}

struct Outputs {
  std::vector<std::int32_t> labels;
  std::vector<double> features, sizes;
  segadvance::AdvanceOutputs view() {
    return {{labels.data(), labels.size()}, {features.data(), features.size()}, {sizes.data(), sizes.size()}};
  }
};

// One whole call of the kernel (workspace, working copies, initial flags and
// every iteration) on fresh copies of the outputs.
struct CallFigures {
  double ms = 0.0;
  double setupMs = 0.0;  // workspace, working copies and initial flags
  segadvance::AdvanceRun run;
  std::size_t allocationsInIterations = 0;
  std::size_t workingBytes = 0;
};

template <class Policy>
CallFigures timedCall(const BenchFrame& f, const segadvance::AdvanceInputs& in, Outputs& out) {
  std::copy(f.labels.begin(), f.labels.end(), out.labels.begin());
  std::copy(f.features.begin(), f.features.end(), out.features.begin());
  std::copy(f.sizes.begin(), f.sizes.end(), out.sizes.begin());
  CallFigures figures;
  const auto start = std::chrono::steady_clock::now();
  segadvance::AdvanceWorkspace workspace({kRows, kCols}, kRegions);
  segadvance::AdvanceState state(in, out.view(), workspace);
  segadvance::initBoundaryFlags(state);
  figures.setupMs = millisecondsSince(start);
  const std::size_t before = gAllocations;
  figures.run = segadvance::runAdvanceIterations<Policy>(state);
  figures.allocationsInIterations = gAllocations - before;
  figures.ms = millisecondsSince(start);
  figures.workingBytes = workspace.bytes();
  benchmark::DoNotOptimize(out.labels.data());
  return figures;
}

// Each round runs the floor, the Linux rule, the floor, the Windows rule, so
// that both rules and the floor share the machine's state of the moment; the
// counters are medians over the rounds, with the spread (smallest and
// largest) of the per-round ratios.
void BM_AdvanceFrame(benchmark::State& bench) {
  const BenchFrame& f = frame();
  const segadvance::AdvanceInputs in = bench.range(0) == 0 ? f.inputs() : f.inProcessInputs();
  Outputs out{f.labels, f.features, f.sizes};
  std::vector<double> ratio[2], sweepMs[2], setupMs[2], floorMs;
  CallFigures last[2];
  std::size_t allocationsInIterations = 0;
  for (auto _ : bench) {
    for (int policy = 0; policy < 2; ++policy) {
      const double floor = floorMilliseconds(f.labels.data());
      const CallFigures call = policy == 0 ? timedCall<segcore::IgnoreNanPolicy>(f, in, out)
                                           : timedCall<segcore::ReplaceNanPolicy>(f, in, out);
      const double perSweep = call.ms / call.run.iterations;
      floorMs.push_back(floor);
      sweepMs[policy].push_back(perSweep);
      setupMs[policy].push_back(call.setupMs);
      ratio[policy].push_back(perSweep / floor);
      allocationsInIterations = std::max(allocationsInIterations, call.allocationsInIterations);
      last[policy] = call;
    }
  }

  const char* names[2] = {"linux", "windows"};
  for (int policy = 0; policy < 2; ++policy) {
    const std::string name = names[policy];
    const double perSweep = median(sweepMs[policy]);
    bench.counters[name + "_x_floor"] = median(ratio[policy]);
    bench.counters[name + "_x_floor_min"] = *std::min_element(ratio[policy].begin(), ratio[policy].end());
    bench.counters[name + "_x_floor_max"] = *std::max_element(ratio[policy].begin(), ratio[policy].end());
    bench.counters[name + "_ms_per_sweep"] = perSweep;
    bench.counters[name + "_setup_ms"] = median(setupMs[policy]);
    bench.counters[name + "_ns_per_visit"] =
        perSweep * last[policy].run.iterations * 1e6 / static_cast<double>(last[policy].run.boundaryVisits);
  }
  const segadvance::AdvanceRun& run = last[0].run;
  bench.counters["sweeps"] = run.iterations;
  bench.counters["moves"] = static_cast<double>(run.moves);
  bench.counters["visits_per_sweep"] = static_cast<double>(run.boundaryVisits) / run.iterations;
  bench.counters["skipped_per_sweep"] = static_cast<double>(run.skippedVisits) / run.iterations;
  bench.counters["floor_ms"] = median(floorMs);
  bench.counters["ns_per_pixel"] = median(sweepMs[0]) * 1e6 / kPixels;
  bench.counters["allocs_in_iterations"] = static_cast<double>(allocationsInIterations);
  bench.counters["working_bytes"] = static_cast<double>(last[0].workingBytes);
}

// Small windows as the native pipeline passes them, one call each: 6 x 4
// pixels cut from the frame on a regular grid, with the region rows present
// renumbered from 1 and one weight plane of ones. Each round makes every call
// once with a fresh workspace (what advanceSegmentMap(inputs, outputs) does)
// and once on one workspace kept across the calls; per_call_us_fresh and
// per_call_us_reused are medians over the rounds, reused_x_fresh the median
// of the per-round ratios with its spread.
struct SmallWindow {
  std::vector<std::int32_t> labels, labelToRegion;
  std::vector<double> sizes, features, reference, dissimilarity, weights, pixelFeatures, evidence;
  std::int32_t regionRows = 0;

  segadvance::AdvanceInputs inputs(const BenchFrame& f) const {
    constexpr std::int32_t kHw = 24;
    segadvance::AdvanceInputs in;
    in.grid = {6, 4};
    in.regionRows = regionRows;
    in.referenceColours = {reference.data(), reference.size()};
    in.dissimilarity4 = {dissimilarity.data(), dissimilarity.size()};
    in.weightLayout = segadvance::PixelWeightLayout::PerPixel;
    in.pixelWeights = {weights.data(), weights.size()};
    in.topology = {f.topology.data(), f.topology.size()};
    in.pixelFeatures = {pixelFeatures.data(), pixelFeatures.size()};
    in.labelToRegion = {labelToRegion.data(), labelToRegion.size()};
    for (std::int32_t k = 0; k < 4; ++k) in.evidence4[k] = {evidence.data() + k * kHw, static_cast<std::size_t>(kHw)};
    return in;
  }
};

std::vector<SmallWindow> smallWindows(const BenchFrame& f) {
  constexpr std::int32_t h = 6, w = 4, hw = h * w;
  std::vector<SmallWindow> windows;
  for (std::int32_t top = 10; top + h <= kRows && windows.size() < 600; top += 19) {
    for (std::int32_t left = 10; left + w <= kCols && windows.size() < 600; left += 23) {
      SmallWindow win;
      win.labelToRegion.assign(kRegions, 1);
      std::vector<std::int32_t> present;
      for (std::int32_t j = 0; j < w; ++j) {
        for (std::int32_t i = 0; i < h; ++i) {
          const std::int32_t l = f.labels[(top + i) + kRows * (left + j)];
          if (l > 0 && std::find(present.begin(), present.end(), l) == present.end()) present.push_back(l);
        }
      }
      win.regionRows = static_cast<std::int32_t>(present.size());
      const std::size_t n = present.size();
      win.sizes.resize(n);
      win.features.resize(5 * n);
      win.reference.resize(3 * n);
      for (std::size_t k = 0; k < n; ++k) {
        const std::int32_t row = present[k] - 1;
        win.labelToRegion[static_cast<std::size_t>(row)] = static_cast<std::int32_t>(k) + 1;
        win.sizes[k] = f.sizes[row];
        for (std::size_t c = 0; c < 5; ++c) win.features[k + n * c] = f.features[row + kRegions * c];
        for (std::size_t c = 0; c < 3; ++c) win.reference[k + n * c] = f.reference[row + kRegions * c];
      }
      win.labels.resize(hw);
      win.dissimilarity.resize(4 * hw);
      win.weights.assign(hw, 1.0);
      win.pixelFeatures.resize(5 * hw);
      win.evidence.resize(4 * hw);
      for (std::int32_t j = 0; j < w; ++j) {
        for (std::int32_t i = 0; i < h; ++i) {
          const std::int32_t p = i + h * j, q = (top + i) + kRows * (left + j);
          win.labels[p] = f.labels[q];
          for (std::int32_t k = 0; k < 4; ++k) win.dissimilarity[4 * p + k] = f.dissimilarity[4 * q + k];
          for (std::int32_t c = 0; c < 5; ++c) win.pixelFeatures[c * hw + p] = f.pixelFeatures[c * kPixels + q];
          for (std::int32_t k = 0; k < 4; ++k) {
            win.evidence[k * hw + p] = f.evidence[static_cast<std::size_t>(segadvance::kOffsetSlots4[k] - 1) * kPixels + q];
          }
        }
      }
      windows.push_back(std::move(win));
    }
  }
  return windows;
}

void BM_AdvanceSmallWindows(benchmark::State& bench) {
  const BenchFrame& f = frame();
  const std::vector<SmallWindow> windows = smallWindows(f);
  std::vector<segadvance::AdvanceInputs> inputs;
  std::vector<Outputs> outputs;
  for (const SmallWindow& win : windows) {
    inputs.push_back(win.inputs(f));
    outputs.push_back(Outputs{win.labels, win.features, win.sizes});
  }
  const auto reset = [&] {
    for (std::size_t k = 0; k < windows.size(); ++k) {
      std::copy(windows[k].labels.begin(), windows[k].labels.end(), outputs[k].labels.begin());
      std::copy(windows[k].features.begin(), windows[k].features.end(), outputs[k].features.begin());
      std::copy(windows[k].sizes.begin(), windows[k].sizes.end(), outputs[k].sizes.begin());
    }
  };
  segadvance::AdvanceWorkspace workspace;
  std::vector<double> fresh, reused, ratio;
  std::int64_t moves = 0;
  for (auto _ : bench) {
    reset();
    auto start = std::chrono::steady_clock::now();
    for (std::size_t k = 0; k < windows.size(); ++k) {
      moves += segadvance::advanceSegmentMap<segcore::IgnoreNanPolicy>(inputs[k], outputs[k].view()).moves;
    }
    const double freshMs = millisecondsSince(start);
    reset();
    start = std::chrono::steady_clock::now();
    for (std::size_t k = 0; k < windows.size(); ++k) {
      moves += segadvance::advanceSegmentMap<segcore::IgnoreNanPolicy>(inputs[k], outputs[k].view(), workspace).moves;
    }
    const double reusedMs = millisecondsSince(start);
    fresh.push_back(freshMs * 1e3 / static_cast<double>(windows.size()));
    reused.push_back(reusedMs * 1e3 / static_cast<double>(windows.size()));
    ratio.push_back(reusedMs / freshMs);
  }
  bench.counters["calls"] = static_cast<double>(windows.size());
  bench.counters["moves_per_round"] = static_cast<double>(moves) / (2.0 * static_cast<double>(fresh.size()));
  bench.counters["per_call_us_fresh"] = median(fresh);
  bench.counters["per_call_us_reused"] = median(reused);
  bench.counters["reused_x_fresh"] = median(ratio);
  bench.counters["reused_x_fresh_min"] = *std::min_element(ratio.begin(), ratio.end());
  bench.counters["reused_x_fresh_max"] = *std::max_element(ratio.begin(), ratio.end());
}
BENCHMARK(BM_AdvanceSmallWindows)->Unit(benchmark::kMillisecond)->Iterations(15);

// Windows as the native pipeline's pixel finish makes them: 24 x 24 pixels
// on a grid over the frame, each cropped with a margin of 2 frozen pixels,
// one call per window in raster order, each starting from the labels and
// region statistics the earlier windows left, the regions present renumbered
// from 1. Each round runs all windows three times from the same start: as
// the pipeline called the kernel at first ("cropped": crops of the labels,
// pixel features, dissimilarities and evidence, a weight plane of 1 and Inf,
// a fresh workspace per call), as it called it next ("in place": the labels
// and pixel features cropped, the dissimilarity and evidence planes of the
// whole frame read in place, the frozen margin as the movable window, one
// workspace for all calls) and as it calls it now ("colour links": the same,
// but the dissimilarities, the frame's squared colour distances, worked out
// by the kernel from the cropped colours) and ("colours in place") with the
// colours read from the frame's planes and the row and column features from
// the window's origin, no pixel features cropped. All must end with the same
// labels. Reported: per_call_us_cropped, per_call_us_in_place,
// per_call_us_colour_links and per_call_us_colours_in_place (medians over the
// rounds), in_place_x_cropped, colour_links_x_in_place and
// colours_in_place_x_colour_links (medians of the per-round ratios, with
// their spread), and per call the sweeps, the boundary visits and the
// skipped ones.
class ToolboxWindows {
 public:
  enum Form { kCropped, kInPlace, kColourLinks, kColoursInPlace, kForms };
  static constexpr std::int32_t kSide = 24;
  static constexpr std::int32_t kMargin = 2;

  explicit ToolboxWindows(const BenchFrame& f) : f_(f) {
    for (std::int32_t k = 0; k < 4; ++k) {
      dissimilarity_[k].resize(kPixels);
      for (std::int32_t p = 0; p < kPixels; ++p) dissimilarity_[k][p] = f.dissimilarity[4 * static_cast<std::size_t>(p) + k];
    }
    seen_.assign(kRegions + 1, 0);
    toRegion_.assign(kRegions, 1);
  }

  // All windows once; labels, features and sizes are updated in place. The
  // runs' counts are summed into `total`.
  void run(Form form, std::vector<std::int32_t>& labels, std::vector<double>& features, std::vector<double>& sizes,
           segadvance::AdvanceRun& total) {
    total = {};
    for (std::int32_t r0 = 0; r0 < kRows; r0 += kSide) {
      for (std::int32_t c0 = 0; c0 < kCols; c0 += kSide) {
        const segadvance::AdvanceRun one = window(form, r0, c0, labels, features, sizes);
        total.iterations += one.iterations;
        total.boundaryVisits += one.boundaryVisits;
        total.skippedVisits += one.skippedVisits;
        total.moves += one.moves;
      }
    }
  }

 private:
  segadvance::AdvanceRun window(Form form, std::int32_t r0, std::int32_t c0, std::vector<std::int32_t>& labels,
                                std::vector<double>& features, std::vector<double>& sizes) {
    const std::int32_t r1 = std::min(kRows, r0 + kSide) - 1, c1 = std::min(kCols, c0 + kSide) - 1;
    const std::int32_t top = std::max(0, r0 - kMargin), left = std::max(0, c0 - kMargin);
    const std::int32_t h = std::min(kRows, r1 + kMargin + 1) - top, w = std::min(kCols, c1 + kMargin + 1) - left;
    const std::int32_t hw = h * w;
    const std::int32_t origin = top + kRows * left;
    ++stamp_;
    present_.clear();
    for (std::int32_t j = 0; j < w; ++j) {
      for (std::int32_t i = 0; i < h; ++i) {
        const std::int32_t l = labels[origin + i + kRows * j];
        if (l > 0 && seen_[l] != stamp_) {
          seen_[l] = stamp_;
          present_.push_back(l);
        }
      }
    }
    if (present_.empty()) return {};
    std::sort(present_.begin(), present_.end());
    const std::int32_t n = static_cast<std::int32_t>(present_.size());
    for (std::int32_t k = 0; k < n; ++k) toRegion_[present_[k] - 1] = k + 1;
    localLabels_.resize(hw);
    pixelFeatures_.resize(5 * static_cast<std::size_t>(hw));
    for (std::int32_t j = 0; j < w; ++j) {
      const std::int32_t from = origin + kRows * j;
      std::copy(labels.begin() + from, labels.begin() + from + h, localLabels_.begin() + h * j);
      for (std::int32_t c = 0; c < 5 && form != kColoursInPlace; ++c) {
        const double* column = f_.pixelFeatures.data() + static_cast<std::size_t>(c) * kPixels + from;
        std::copy(column, column + h, pixelFeatures_.begin() + c * hw + h * j);
      }
    }
    localSizes_.resize(n);
    localFeatures_.resize(5 * static_cast<std::size_t>(n));
    localReference_.resize(3 * static_cast<std::size_t>(n));
    for (std::int32_t k = 0; k < n; ++k) {
      const std::int32_t row = present_[k] - 1;
      localSizes_[k] = sizes[row];
      for (std::int32_t c = 0; c < 5; ++c) localFeatures_[k + n * c] = features[row + kRegions * c];
      for (std::int32_t c = 0; c < 3; ++c) localReference_[k + n * c] = f_.reference[row + kRegions * c];
    }

    segadvance::AdvanceInputs in;
    in.grid = {h, w};
    in.regionRows = n;
    in.referenceColours = {localReference_.data(), localReference_.size()};
    in.topology = {f_.topology.data(), f_.topology.size()};
    in.pixelFeatures = {pixelFeatures_.data(), pixelFeatures_.size()};
    in.labelToRegion = {toRegion_.data(), toRegion_.size()};
    segadvance::AdvanceOutputs out{{localLabels_.data(), localLabels_.size()},
                                   {localFeatures_.data(), localFeatures_.size()},
                                   {localSizes_.data(), localSizes_.size()}};
    const double* evidence[4];
    for (std::int32_t k = 0; k < 4; ++k) {
      evidence[k] = f_.evidence.data() + static_cast<std::size_t>(segadvance::kOffsetSlots4[k] - 1) * kPixels;
    }
    const std::size_t span = static_cast<std::size_t>(h + kRows * (w - 1));
    segadvance::AdvanceRun run;
    if (form != kCropped) {
      for (std::int32_t k = 0; k < 4; ++k) {
        if (form == kInPlace) in.dissimilarityPlanes[k] = {dissimilarity_[k].data() + origin, span};
        in.evidence4[k] = {evidence[k] + origin, span};
      }
      in.colourLinks = form == kColourLinks || form == kColoursInPlace;
      in.planeRows = kRows;
      if (form == kColoursInPlace) {
        in.pixelFeatures = {f_.pixelFeatures.data() + origin, 2 * static_cast<std::size_t>(kPixels) + span};
        in.colourRows = kRows;
        in.colourPlane = kPixels;
        in.positionsFromOrigin = true;
        in.originRow = top;
        in.originCol = left;
      }
      in.weightLayout = segadvance::PixelWeightLayout::Unit;
      in.movable = {true, r0 - top, r1 - top, c0 - left, c1 - left};
      run = segadvance::advanceSegmentMap<segcore::IgnoreNanPolicy>(in, out, workspace_);
    } else {
      weights_.resize(hw);
      cropDissimilarity_.resize(4 * static_cast<std::size_t>(hw));
      cropEvidence_.resize(4 * static_cast<std::size_t>(hw));
      for (std::int32_t j = 0; j < w; ++j) {
        for (std::int32_t i = 0; i < h; ++i) {
          const std::int32_t p = i + h * j, q = origin + i + kRows * j;
          const bool inside = top + i >= r0 && top + i <= r1 && left + j >= c0 && left + j <= c1;
          weights_[p] = !inside && localLabels_[p] != 0 ? std::numeric_limits<double>::infinity() : 1.0;
          for (std::int32_t k = 0; k < 4; ++k) cropDissimilarity_[4 * p + k] = dissimilarity_[k][q];
          for (std::int32_t k = 0; k < 4; ++k) cropEvidence_[k * hw + p] = evidence[k][q];
        }
      }
      in.dissimilarity4 = {cropDissimilarity_.data(), cropDissimilarity_.size()};
      in.weightLayout = segadvance::PixelWeightLayout::PerPixel;
      in.pixelWeights = {weights_.data(), weights_.size()};
      for (std::int32_t k = 0; k < 4; ++k) in.evidence4[k] = {cropEvidence_.data() + k * hw, static_cast<std::size_t>(hw)};
      run = segadvance::advanceSegmentMap<segcore::IgnoreNanPolicy>(in, out);
    }

    for (std::int32_t j = 0; j < w; ++j) {
      std::copy(localLabels_.begin() + h * j, localLabels_.begin() + h * (j + 1), labels.begin() + origin + kRows * j);
    }
    for (std::int32_t k = 0; k < n; ++k) {
      const std::int32_t row = present_[k] - 1;
      sizes[row] = localSizes_[k];
      for (std::int32_t c = 0; c < 5; ++c) features[row + kRegions * c] = localFeatures_[k + n * c];
      toRegion_[row] = 1;
    }
    return run;
  }

  const BenchFrame& f_;
  std::vector<double> dissimilarity_[4];  // down, right, up, left planes of the frame
  std::vector<std::int32_t> seen_, present_, toRegion_, localLabels_;
  std::int32_t stamp_ = 0;
  std::vector<double> pixelFeatures_, localSizes_, localFeatures_, localReference_;
  std::vector<double> weights_, cropDissimilarity_, cropEvidence_;
  segadvance::AdvanceWorkspace workspace_;
};

void BM_AdvanceToolboxWindows(benchmark::State& bench) {
  const BenchFrame& f = frame();
  ToolboxWindows windows(f);
  std::vector<double> cropped, inPlace, colourLinks, coloursInPlace, ratio, colourRatio, placedRatio;
  segadvance::AdvanceRun total;
  std::int32_t calls = 0;
  for (std::int32_t r0 = 0; r0 < kRows; r0 += ToolboxWindows::kSide) {
    for (std::int32_t c0 = 0; c0 < kCols; c0 += ToolboxWindows::kSide) ++calls;
  }
  for (auto _ : bench) {
    std::vector<std::int32_t> labels[ToolboxWindows::kForms];
    std::vector<double> features[ToolboxWindows::kForms], sizes[ToolboxWindows::kForms];
    double ms[ToolboxWindows::kForms];
    for (int form = 0; form < ToolboxWindows::kForms; ++form) {
      labels[form] = f.labels;
      features[form] = f.features;
      sizes[form] = f.sizes;
    }
    for (int form = 0; form < ToolboxWindows::kForms; ++form) {
      const auto start = std::chrono::steady_clock::now();
      windows.run(static_cast<ToolboxWindows::Form>(form), labels[form], features[form], sizes[form], total);
      ms[form] = millisecondsSince(start);
    }
    if (labels[0] != labels[1] || labels[0] != labels[2] || labels[0] != labels[3]) {
      bench.SkipWithError("the forms gave different labels");
      return;
    }
    cropped.push_back(ms[0] * 1e3 / calls);
    inPlace.push_back(ms[1] * 1e3 / calls);
    colourLinks.push_back(ms[2] * 1e3 / calls);
    ratio.push_back(ms[1] / ms[0]);
    colourRatio.push_back(ms[2] / ms[1]);
    coloursInPlace.push_back(ms[3] * 1e3 / calls);
    placedRatio.push_back(ms[3] / ms[2]);
  }
  bench.counters["calls"] = calls;
  bench.counters["moves_per_call"] = static_cast<double>(total.moves) / calls;
  bench.counters["sweeps_per_call"] = static_cast<double>(total.iterations) / calls;
  bench.counters["visits_per_call"] = static_cast<double>(total.boundaryVisits) / calls;
  bench.counters["skipped_per_call"] = static_cast<double>(total.skippedVisits) / calls;
  bench.counters["per_call_us_cropped"] = median(cropped);
  bench.counters["per_call_us_in_place"] = median(inPlace);
  bench.counters["in_place_x_cropped"] = median(ratio);
  bench.counters["in_place_x_cropped_min"] = *std::min_element(ratio.begin(), ratio.end());
  bench.counters["in_place_x_cropped_max"] = *std::max_element(ratio.begin(), ratio.end());
  bench.counters["per_call_us_colour_links"] = median(colourLinks);
  bench.counters["colour_links_x_in_place"] = median(colourRatio);
  bench.counters["colour_links_x_in_place_min"] = *std::min_element(colourRatio.begin(), colourRatio.end());
  bench.counters["colour_links_x_in_place_max"] = *std::max_element(colourRatio.begin(), colourRatio.end());
  bench.counters["per_call_us_colours_in_place"] = median(coloursInPlace);
  bench.counters["colours_in_place_x_colour_links"] = median(placedRatio);
  bench.counters["colours_in_place_x_colour_links_min"] = *std::min_element(placedRatio.begin(), placedRatio.end());
  bench.counters["colours_in_place_x_colour_links_max"] = *std::max_element(placedRatio.begin(), placedRatio.end());
}
BENCHMARK(BM_AdvanceToolboxWindows)->Unit(benchmark::kMillisecond)->Iterations(15);

// Argument 0: the module's layouts (H x W x N weights, 48 evidence slots);
// 1: the in-process layouts of the native pipeline.
BENCHMARK(BM_AdvanceFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace
