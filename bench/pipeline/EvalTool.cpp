// Command-line access to the comparison's building blocks, for host scripts:
//   pipeline_eval_tool synthetic SEED H W NREGIONS FILE
//       writes the synthetic image (H*W*3 doubles, column-major) followed by
//       its ground truth (H*W int32) to FILE, native byte order;
//   pipeline_eval_tool quality H W LABELS TRUTH RGB
//       reads int32 labels, int32 truth and double RGB (raw, column-major)
//       and prints recall, undersegmentation, ASA, explained variation,
//       compactness and regions after splitting into 4-connected pieces;
//   pipeline_eval_tool peers SEED H W K ROUNDS
//       times OpenCV SLIC and SEEDS (one thread) on the synthetic image,
//       ROUNDS runs each after one untimed run, alternating, and prints
//       each run's milliseconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "bench/pipeline/Metrics.hpp"
#include "bench/pipeline/Peers.hpp"
#include "bench/pipeline/Synthetic.hpp"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: pipeline_eval_tool synthetic SEED H W NREGIONS FILE\n"
               "       pipeline_eval_tool quality H W LABELS TRUTH RGB\n"
               "       pipeline_eval_tool peers SEED H W K ROUNDS\n");
  return 2;
}

int toInt(const char* text, long least = 0) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < least || v > 1 << 20) {
    std::fprintf(stderr, "pipeline_eval_tool: '%s' is not a count of at least %ld\n", text, least);
    std::exit(2);
  }
  return static_cast<int>(v);
}

template <class T>
std::vector<T> readRaw(const char* path, std::size_t count) {
  std::vector<T> data(count);
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(count * sizeof(T)));
  if (!in || in.peek() != std::ifstream::traits_type::eof()) {
    std::fprintf(stderr, "pipeline_eval_tool: %s does not hold exactly %zu values of %zu bytes\n", path, count,
                 sizeof(T));
    std::exit(1);
  }
  return data;
}

double millisecondsOf(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  if (command == "synthetic" && argc == 7) {
    const evaluation::SyntheticImage image =
        evaluation::syntheticImage(toInt(argv[2]), toInt(argv[3], 1), toInt(argv[4], 1), toInt(argv[5], 1));
    std::ofstream out(argv[6], std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.rgb.data()),
              static_cast<std::streamsize>(image.rgb.size() * sizeof(double)));
    out.write(reinterpret_cast<const char*>(image.truth.data()),
              static_cast<std::streamsize>(image.truth.size() * sizeof(std::int32_t)));
    return out ? 0 : 1;
  }
  if (command == "quality" && argc == 7) {
    const int H = toInt(argv[2], 1), W = toInt(argv[3], 1);
    const std::size_t n = static_cast<std::size_t>(H) * W;
    const auto labels = readRaw<std::int32_t>(argv[4], n);
    const auto truth = readRaw<std::int32_t>(argv[5], n);
    const auto rgb = readRaw<double>(argv[6], 3 * n);
    const evaluation::Quality q = evaluation::measureQuality(labels.data(), truth.data(), rgb.data(), H, W);
    std::printf("%.17g %.17g %.17g %.17g %.17g %d\n", q.boundaryRecall, q.underseg, q.asa, q.explainedVariation,
                q.compactness, q.regions);
    return 0;
  }
  if (command == "peers" && argc == 7) {
    cv::setNumThreads(1);
    const int H = toInt(argv[3], 2), W = toInt(argv[4], 2), K = toInt(argv[5], 1), rounds = toInt(argv[6]);
    const evaluation::SyntheticImage image = evaluation::syntheticImage(toInt(argv[2]), H, W);
    const cv::Mat bgr = evaluation::toBgr8(image.rgb.data(), H, W);
    const int seedsRequest = evaluation::seedsRequest(H, W, K);
    // One untimed call of each first: OpenCV builds its colour conversion
    // tables on first use, which would otherwise land in the first timing.
    evaluation::runSlic(bgr, K);
    evaluation::runSeeds(bgr, seedsRequest);
    for (int r = 0; r < rounds; ++r) {
      auto start = std::chrono::steady_clock::now();
      cv::Mat slic = evaluation::runSlic(bgr, K);
      const double slicMs = millisecondsOf(start);
      start = std::chrono::steady_clock::now();
      cv::Mat seeds = evaluation::runSeeds(bgr, seedsRequest);
      const double seedsMs = millisecondsOf(start);
      std::printf("%.4f %.4f\n", slicMs, seedsMs);
    }
    return 0;
  }
  return usage();
}
