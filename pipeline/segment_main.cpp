// segment: the native segmentation from the command line.
//
//   segment [-k K] [-o FOLDER] [-t THREADS] [--raw] IMAGE...
//
// For every PNG or JPEG IMAGE it writes, into FOLDER (default: the current
// folder), NAME_labels.png, a 16-bit grey PNG of the labels 1..K' (or, with
// --raw or when there are more than 65535 regions, NAME_labels.int32: the
// labels as little-endian int32, rows outer, no header), and
// NAME_boundaries.png, the image with every pixel whose right or lower
// neighbour has another label painted yellow. It prints one line per image
// with the region count and the milliseconds of each stage.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pipeline/ImageFiles.hpp"
#include "pipeline/Segmenter.hpp"

namespace {

const char* const kUsage =
    "usage: segment [-k K] [-o FOLDER] [-t THREADS] [--raw] IMAGE...\n"
    "  -k K        about K regions per image (default 400)\n"
    "  -o FOLDER   where the outputs go (default: the current folder; created if missing)\n"
    "  -t THREADS  threads per image, 0 for one per core (default 0)\n"
    "  --raw       write the labels as NAME_labels.int32 (little-endian int32, rows outer)\n";

struct Arguments {
  double K = 400;
  std::string folder = ".";
  std::int32_t threads = 0;
  bool raw = false;
  std::vector<std::string> images;
};

bool parseNumber(const char* text, double& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text, &end);
  return errno == 0 && end != text && *end == '\0';
}

// Fills `args`; false (after a message) on a usage fault.
bool parse(int argc, char** argv, Arguments& args) {
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    const bool takesValue = a == "-k" || a == "-o" || a == "-t";
    if (takesValue && k + 1 >= argc) {
      std::fprintf(stderr, "segment: %s needs a value\n%s", a.c_str(), kUsage);
      return false;
    }
    double v = 0;
    if (a == "-k") {
      if (!parseNumber(argv[++k], v) || !(v >= 1 && v < 1e9)) {
        std::fprintf(stderr, "segment: -k needs a number of at least 1, got '%s'\n", argv[k]);
        return false;
      }
      args.K = v;
    } else if (a == "-o") {
      args.folder = argv[++k];
    } else if (a == "-t") {
      if (!parseNumber(argv[++k], v) || !(v >= 0 && v <= 1024 && v == static_cast<std::int32_t>(v))) {
        std::fprintf(stderr, "segment: -t needs a whole number from 0 to 1024, got '%s'\n", argv[k]);
        return false;
      }
      args.threads = static_cast<std::int32_t>(v);
    } else if (a == "--raw") {
      args.raw = true;
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "segment: unknown option '%s'\n%s", a.c_str(), kUsage);
      return false;
    } else {
      args.images.push_back(a);
    }
  }
  if (args.images.empty()) {
    std::fputs(kUsage, stderr);
    return false;
  }
  return true;
}

// The image at 8 bits with the boundary pixels painted yellow.
std::vector<std::uint8_t> boundaryPicture(const segpipeline::DecodedImage& image,
                                          const std::vector<std::int32_t>& labels) {
  const std::int32_t H = image.rows;
  const std::int32_t W = image.cols;
  const std::size_t plane = static_cast<std::size_t>(H) * static_cast<std::size_t>(W);
  std::vector<std::uint8_t> out = image.bytes;
  if (out.empty()) {
    out.resize(image.words.size());
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = static_cast<std::uint8_t>(image.words[k] / 65535.0 * 255.0 + 0.5);
  }
  const std::uint8_t yellow[3] = {255, 255, 0};
  for (std::int32_t j = 0; j < W; ++j) {
    for (std::int32_t i = 0; i < H; ++i) {
      const std::size_t p = static_cast<std::size_t>(i) + static_cast<std::size_t>(H) * j;
      const bool edge = (i + 1 < H && labels[p] != labels[p + 1]) || (j + 1 < W && labels[p] != labels[p + H]);
      if (!edge) continue;
      for (std::size_t c = 0; c < 3; ++c) out[c * plane + p] = yellow[c];
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (!parse(argc, argv, args)) return 2;
  std::error_code made;
  std::filesystem::create_directories(args.folder, made);
  if (made) {
    std::fprintf(stderr, "segment: cannot create the folder '%s': %s\n", args.folder.c_str(), made.message().c_str());
    return 1;
  }
  segpipeline::SegmentOptions options;
  options.threads = args.threads;
  int failures = 0;
  for (const std::string& path : args.images) {
    try {
      const segpipeline::DecodedImage image = segpipeline::readImage(path);
      segpipeline::RgbImage view{nullptr, image.rows, image.cols};
      if (image.bytes.empty()) {
        view.words = image.words.data();
      } else {
        view.bytes = image.bytes.data();
      }
      const segpipeline::Segmentation s = segpipeline::segmentImage(view, args.K, options);
      const std::string stem = std::filesystem::path(path).stem().string();
      const std::filesystem::path base = std::filesystem::path(args.folder) / stem;
      if (args.raw || s.regionCount > 65535) {
        segpipeline::writeLabelRaw(base.string() + "_labels.int32", s.labels.data(), image.rows, image.cols);
      } else {
        segpipeline::writeLabelPng(base.string() + "_labels.png", s.labels.data(), image.rows, image.cols);
      }
      segpipeline::writeRgbPng(base.string() + "_boundaries.png", boundaryPicture(image, s.labels).data(), image.rows,
                               image.cols);
      double total = 0;
      std::string stages;
      for (std::int32_t k = 0; k < segpipeline::kStageCount; ++k) {
        total += s.stageMilliseconds[k];
        char part[64];
        std::snprintf(part, sizeof part, " %s %.1f", segpipeline::stageName(k), s.stageMilliseconds[k]);
        stages += part;
      }
      std::printf("%s: %d x %d, %d regions, %.1f ms (%s )\n", path.c_str(), image.cols, image.rows, s.regionCount, total,
                  stages.c_str() + 1);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "segment: %s\n", e.what());
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
