// The native pipeline against OpenCV's SLIC and SEEDS, in one run, one
// thread each, on the toolbox's synthetic images (exact ground truth) and on
// a few photographs (no ground truth: explained variation and shape only).
//
// Every scenario runs its images in rounds; within a round each image goes
// through every tool back to back, in an order that rotates from image to
// image, so that the machine's load drifts over all tools alike. The peers
// take the image rounded to 8 bits; ours runs on the image as generated and
// on those same 8-bit values (as an image read from a file would come). Each
// scenario prints, per tool, the median milliseconds with the quartiles and
// extremes, our ratio to each peer (of the medians, and the median of the
// per-image ratios with its quartiles), the quality (the first round; every
// tool is deterministic), and the median time of each pipeline stage.
//
// Flags besides Google Benchmark's: --images=N (synthetic images per
// scenario; default 24 at 481 x 321, a third of that at 1280 x 720),
// --rounds=N (default 3), --photos=DIR (default scikit-image's data folder),
// and pipeline options as --levels=L, --pixelPasses=P, --evidence=seam|colour|none,
// --tileMoves=0|1, --compactness=C, to compare settings.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "bench/pipeline/Metrics.hpp"
#include "bench/pipeline/Peers.hpp"
#include "bench/pipeline/Synthetic.hpp"
#include "pipeline/Segmenter.hpp"

namespace {

using evaluation::Quality;

struct Flags {
  int images = 24;
  int rounds = 3;
  std::string photos = "/usr/lib/python3/dist-packages/skimage/data";
  segpipeline::SegmentOptions options;
};
Flags gFlags;

struct Picture {
  std::string name;
  int H = 0, W = 0;
  std::vector<double> rgb;          // column-major, [0, 1]
  std::vector<std::int32_t> truth;  // empty for photographs
  cv::Mat bgr;                      // the peers' input: rgb rounded to 8 bits
  std::vector<std::uint8_t> bytes;  // the same 8-bit values, column-major RGB planes
};

// Ours runs twice per image: on the image as generated (doubles) and on the
// 8-bit image the peers are given, so that one row compares like with like.
enum Tool { kOurs = 0, kOurs8, kSeeds, kSlic, kToolCount };
const char* const kToolNames[kToolCount] = {"native pipeline", "native pipeline, 8-bit input", "OpenCV SEEDS",
                                            "OpenCV SLIC"};
bool isOurs(int tool) { return tool == kOurs || tool == kOurs8; }

struct Percentiles {
  double min, q1, median, q3, max;
};

Percentiles percentiles(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double f) {
    const double pos = f * static_cast<double>(v.size() - 1);
    const std::size_t lo = static_cast<std::size_t>(pos);
    const std::size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
  };
  return {v.front(), at(0.25), at(0.5), at(0.75), v.back()};
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

Picture fromRgb(std::string name, int H, int W, std::vector<double> rgb, std::vector<std::int32_t> truth) {
  Picture p;
  p.name = std::move(name);
  p.H = H;
  p.W = W;
  p.rgb = std::move(rgb);
  p.truth = std::move(truth);
  p.bgr = evaluation::toBgr8(p.rgb.data(), H, W);
  const std::size_t n = static_cast<std::size_t>(H) * W;
  p.bytes.resize(3 * n);
  for (int i = 0; i < H; ++i) {
    const auto* row = p.bgr.ptr<cv::Vec3b>(i);
    for (int j = 0; j < W; ++j) {
      for (int ch = 0; ch < 3; ++ch) p.bytes[ch * n + static_cast<std::size_t>(i) + static_cast<std::size_t>(H) * j] = row[j][2 - ch];
    }
  }
  return p;
}

// A photograph as the toolbox reads it: 8-bit values divided by 255.
bool readPhoto(const std::string& path, Picture& out) {
  const cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
  if (bgr.empty()) return false;
  const int H = bgr.rows, W = bgr.cols;
  const std::size_t n = static_cast<std::size_t>(H) * W;
  std::vector<double> rgb(3 * n);
  for (int i = 0; i < H; ++i) {
    const auto* row = bgr.ptr<cv::Vec3b>(i);
    for (int j = 0; j < W; ++j) {
      for (int ch = 0; ch < 3; ++ch) {
        rgb[ch * n + static_cast<std::size_t>(i) + static_cast<std::size_t>(H) * j] = row[j][2 - ch] / 255.0;
      }
    }
  }
  const std::size_t slash = path.find_last_of('/');
  out = fromRgb(path.substr(slash + 1), H, W, std::move(rgb), {});
  return true;
}

struct ScenarioResult {
  std::string title;
  int images = 0;
  bool truth = false;  // synthetic: recall, undersegmentation and ASA are measured
  int seedsRequest = 0;  // of the first image
  std::vector<double> ms[kToolCount];
  std::vector<double> ratio[kToolCount];   // ours / tool, per image and round
  std::vector<double> ratio8[kToolCount];  // ours on 8-bit input / tool
  std::vector<double> stageMs[segpipeline::kStageCount];
  std::vector<double> stageMs8[segpipeline::kStageCount];
  std::vector<Quality> quality[kToolCount];
};
std::vector<ScenarioResult> gResults;

ScenarioResult runScenario(const std::string& title, const std::vector<Picture>& pictures, int K) {
  ScenarioResult result;
  result.title = title;
  result.images = static_cast<int>(pictures.size());
  result.truth = !pictures.front().truth.empty();
  segpipeline::SegmentOptions options = gFlags.options;
  options.threads = 1;
  std::vector<int> seedsRequests;
  for (const Picture& pic : pictures) seedsRequests.push_back(evaluation::seedsRequest(pic.H, pic.W, K));
  result.seedsRequest = seedsRequests.front();
  // One untimed run of every tool first: OpenCV builds its colour
  // conversion tables on first use, and every tool's memory gets touched.
  {
    const Picture& pic = pictures.front();
    segpipeline::segmentImage(segpipeline::RgbImage{pic.rgb.data(), pic.H, pic.W}, K, options);
    evaluation::runSeeds(pic.bgr, seedsRequests.front());
    evaluation::runSlic(pic.bgr, K);
  }
  for (int round = 0; round < gFlags.rounds; ++round) {
    for (std::size_t k = 0; k < pictures.size(); ++k) {
      const Picture& pic = pictures[k];
      double ms[kToolCount];
      std::vector<std::int32_t> labels[kToolCount];
      for (int step = 0; step < kToolCount; ++step) {
        const int tool = static_cast<int>((step + k + static_cast<std::size_t>(round)) % kToolCount);
        const auto start = std::chrono::steady_clock::now();
        if (isOurs(tool)) {
          segpipeline::RgbImage image{nullptr, pic.H, pic.W};
          if (tool == kOurs) {
            image.pixels = pic.rgb.data();
          } else {
            image.bytes = pic.bytes.data();
          }
          segpipeline::Segmentation s = segpipeline::segmentImage(image, K, options);
          ms[tool] = millisecondsSince(start);
          auto& stages = tool == kOurs ? result.stageMs : result.stageMs8;
          for (int st = 0; st < segpipeline::kStageCount; ++st) stages[st].push_back(s.stageMilliseconds[st]);
          labels[tool] = std::move(s.labels);
        } else {
          const cv::Mat out = tool == kSeeds ? evaluation::runSeeds(pic.bgr, seedsRequests[k])
                                             : evaluation::runSlic(pic.bgr, K);
          ms[tool] = millisecondsSince(start);
          labels[tool] = evaluation::toColumnMajor(out);
        }
      }
      for (int tool = 0; tool < kToolCount; ++tool) {
        result.ms[tool].push_back(ms[tool]);
        result.ratio[tool].push_back(ms[kOurs] / ms[tool]);
        result.ratio8[tool].push_back(ms[kOurs8] / ms[tool]);
        if (round == 0) {
          result.quality[tool].push_back(evaluation::measureQuality(
              labels[tool].data(), pic.truth.empty() ? nullptr : pic.truth.data(), pic.rgb.data(), pic.H, pic.W));
        }
      }
    }
  }
  return result;
}

void reportCounters(benchmark::State& state, const ScenarioResult& r) {
  const double ours = percentiles(r.ms[kOurs]).median;
  state.SetIterationTime(ours / 1000.0);
  state.counters["ours_ms"] = ours;
  state.counters["seeds_ms"] = percentiles(r.ms[kSeeds]).median;
  state.counters["slic_ms"] = percentiles(r.ms[kSlic]).median;
  state.counters["x_slic"] = percentiles(r.ratio[kSlic]).median;
  state.counters["x_seeds"] = percentiles(r.ratio[kSeeds]).median;
  state.counters["ours8_ms"] = percentiles(r.ms[kOurs8]).median;
  state.counters["x8_slic"] = percentiles(r.ratio8[kSlic]).median;
}

void syntheticScenario(benchmark::State& state, int H, int W, int K, int images) {
  std::vector<Picture> pictures;
  for (int seed = 1; seed <= images; ++seed) {
    evaluation::SyntheticImage s = evaluation::syntheticImage(seed, H, W);
    pictures.push_back(fromRgb("seed " + std::to_string(seed), H, W, std::move(s.rgb), std::move(s.truth)));
  }
  for (auto _ : state) {
    gResults.push_back(runScenario(std::to_string(W) + " x " + std::to_string(H) + ", K = " + std::to_string(K) +
                                       ", " + std::to_string(images) + " synthetic images",
                                   pictures, K));
  }
  reportCounters(state, gResults.back());
}

void photoScenario(benchmark::State& state, int K) {
  std::vector<Picture> pictures;
  for (const char* name : {"astronaut.png", "coffee.png", "chelsea.png", "rocket.jpg", "grass.png", "gravel.png"}) {
    Picture p;
    if (readPhoto(gFlags.photos + "/" + name, p)) pictures.push_back(std::move(p));
  }
  if (pictures.empty()) {
    state.SkipWithError(("no photographs in " + gFlags.photos).c_str());
    return;
  }
  for (auto _ : state) {
    gResults.push_back(runScenario("photographs, K = " + std::to_string(K) + " (" + std::to_string(pictures.size()) +
                                       " from " + gFlags.photos + ")",
                                   pictures, K));
  }
  reportCounters(state, gResults.back());
}

void printQuality(const ScenarioResult& r) {
  std::printf("| tool | recall | underseg | ASA | explained var. | compactness | regions | ms median | ms quartiles | ms range |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (int tool = 0; tool < kToolCount; ++tool) {
    Quality mean;
    for (const Quality& q : r.quality[tool]) {
      mean.boundaryRecall += q.boundaryRecall;
      mean.underseg += q.underseg;
      mean.asa += q.asa;
      mean.explainedVariation += q.explainedVariation;
      mean.compactness += q.compactness;
      mean.regions += q.regions;
    }
    const double n = static_cast<double>(r.quality[tool].size());
    const Percentiles t = percentiles(r.ms[tool]);
    if (r.truth) {
      std::printf("| %s | %.4f | %.4f | %.4f", kToolNames[tool], mean.boundaryRecall / n, mean.underseg / n,
                  mean.asa / n);
    } else {
      std::printf("| %s | - | - | -", kToolNames[tool]);
    }
    std::printf(" | %.4f | %.4f | %.0f | %.2f | %.2f-%.2f | %.2f-%.2f |\n", mean.explainedVariation / n,
                mean.compactness / n, mean.regions / n, t.median, t.q1, t.q3, t.min, t.max);
  }
}

void printSummary() {
  for (const ScenarioResult& r : gResults) {
    std::printf("\n## %s, %d round(s), one thread\n\n", r.title.c_str(), static_cast<int>(r.ms[kOurs].size()) / r.images);
    printQuality(r);
    std::printf("\nSEEDS asked for %d superpixels%s.\n", r.seedsRequest, r.truth ? "" : " (first photograph)");
    for (int input = 0; input < 2; ++input) {
      const int ours = input == 0 ? kOurs : kOurs8;
      const double oursMs = percentiles(r.ms[ours]).median;
      for (int peer : {kSlic, kSeeds}) {
        const Percentiles p = percentiles(input == 0 ? r.ratio[peer] : r.ratio8[peer]);
        std::printf("\n%s / %s: %.3f of the medians; per image %.3f (quartiles %.3f-%.3f, range %.3f-%.3f)",
                    kToolNames[ours], kToolNames[peer], oursMs / percentiles(r.ms[peer]).median, p.median, p.q1, p.q3,
                    p.min, p.max);
      }
    }
    for (int input = 0; input < 2; ++input) {
      std::printf("\n\n%s stages (median ms, quartiles):", kToolNames[input == 0 ? kOurs : kOurs8]);
      for (int st = 0; st < segpipeline::kStageCount; ++st) {
        const Percentiles p = percentiles(input == 0 ? r.stageMs[st] : r.stageMs8[st]);
        std::printf("%s %s %.2f (%.2f-%.2f)", st == 0 ? "" : ";", segpipeline::stageName(st), p.median, p.q1, p.q3);
      }
    }
    std::printf("\n");
  }
}

bool takeFlag(const char* arg) {
  const char* v = nullptr;
  auto is = [&](const char* name) {
    const std::size_t len = std::strlen(name);
    if (std::strncmp(arg, name, len) != 0) return false;
    v = arg + len;
    return true;
  };
  segpipeline::SegmentOptions& o = gFlags.options;
  if (is("--images=")) {
    gFlags.images = std::atoi(v);
  } else if (is("--rounds=")) {
    gFlags.rounds = std::max(1, std::atoi(v));
  } else if (is("--photos=")) {
    gFlags.photos = v;
  } else if (is("--levels=")) {
    o.levels = std::atoi(v);
  } else if (is("--pixelPasses=")) {
    o.pixelPasses = std::atoi(v);
  } else if (is("--tileMoves=")) {
    o.tileMoves = std::atoi(v) != 0;
  } else if (is("--compactness=")) {
    o.compactness = std::atof(v);
  } else if (is("--evidence=")) {
    const std::string e = v;
    if (e != "seam" && e != "colour" && e != "none") {
      std::fprintf(stderr, "pipeline_bench: --evidence must be seam, colour or none\n");
      std::exit(2);
    }
    o.evidence = e == "seam" ? segpipeline::Evidence::Seam
                             : e == "colour" ? segpipeline::Evidence::Colour : segpipeline::Evidence::None;
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest{argv[0]};
  for (int k = 1; k < argc; ++k) {
    if (!takeFlag(argv[k])) rest.push_back(argv[k]);
  }
  try {
    segpipeline::checkSegmentInput(321, 481, 400, gFlags.options);
  } catch (const segpipeline::SegmentError& e) {
    std::fprintf(stderr, "pipeline_bench: %s\n", e.what());
    return 2;
  }
  int restCount = static_cast<int>(rest.size());
  cv::setNumThreads(1);
  const int images = std::max(1, gFlags.images);
  auto add = [](const std::string& name, auto&& body) {
    benchmark::RegisterBenchmark(name.c_str(), body)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  };
  add("Synthetic/481x321/K400", [images](benchmark::State& s) { syntheticScenario(s, 321, 481, 400, images); });
  add("Synthetic/481x321/K1600", [images](benchmark::State& s) { syntheticScenario(s, 321, 481, 1600, images); });
  add("Synthetic/1280x720/K400",
      [images](benchmark::State& s) { syntheticScenario(s, 720, 1280, 400, std::max(1, images / 3)); });
  add("Photos/K400", [](benchmark::State& s) { photoScenario(s, 400); });
  benchmark::Initialize(&restCount, rest.data());
  if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printSummary();
  return 0;
}
