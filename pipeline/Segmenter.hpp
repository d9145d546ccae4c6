// The whole segmentation of one colour image, in process: CIELAB colour,
// pixel edge evidence, the tile hierarchy level by level (split, seam
// strengths, block layout, region refinement), the windowed pixel-level
// refinement, one label per 4-connected region with small regions merged,
// and the mean features of every region.
//
// It runs the kernels' own code (tiles, boundary, refine, advance) on the
// inputs the toolbox's host-code chain (toolbox/segmentImage.m with
// 'engine', 'host') builds, and gives identical labels and features. Where
// that chain builds an array only because a module takes one, this library
// hands the kernel an equivalent smaller one: per-cell rather than per-pixel
// coarse tile maps, window crops of the pixel arrays.
//
// Nothing is kept between calls; every buffer of a stage is allocated once
// when the stage starts. Results do not depend on the thread count.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "pipeline/SegmentOptions.hpp"

namespace segpipeline {

// An H x W x 3 colour image, column-major, channel c at c*H*W: sRGB values
// (pixels), or 8-bit values (bytes, read as k / 255) or 16-bit values
// (words, read as k / 65535), as the toolbox reads uint8 and uint16 images.
// Set exactly one of the three. Doubles are taken as the toolbox takes a
// double image: all finite (else SegmentError), read as 0..255 when the
// largest is above 1, then clamped to [0, 1]; values in [0, 1] as they are.
struct RgbImage {
  const double* pixels = nullptr;
  std::int32_t rows = 0;
  std::int32_t cols = 0;
  const std::uint8_t* bytes = nullptr;
  const std::uint16_t* words = nullptr;
};

// The stages whose time a call reports, in the order they run.
enum Stage : std::int32_t {
  kStageColour = 0,  // CIELAB conversion and colour scaling
  kStageEvidence,    // pixel edge evidence
  kStageTiles,       // tile levels: setup and splits
  kStageSeams,       // per-tile evidence: seam strengths (or tile colours)
  kStageRefine,      // block layout and region refinement, all levels
  kStagePixels,      // windowed pixel-level refinement
  kStageRelabel,     // connected regions and the small-region merge
  kStageMeans,       // region means
  kStageCount
};

const char* stageName(std::int32_t stage);

struct Segmentation {
  std::vector<std::int32_t> labels;  // H x W, 1..regionCount, each region 4-connected
  std::vector<double> features;      // regionCount x 5: mean r, g, b, row, column
  std::int32_t regionCount = 0;
  std::int32_t gridRows = 0;         // level-1 tile rows t
  std::int32_t gridCols = 0;         // level-1 tile columns u
  std::int32_t levels = 0;           // deepest level refined
  double stageMilliseconds[kStageCount] = {};
};

// Input the library cannot segment; the message names the input.
class SegmentError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Checks what segmentImage needs: an image of at least 2 x 2 pixels with
// 24 x H x W in 32-bit index range (about 89 million pixels), K finite and
// at least 1, compactness positive, levels 1..5, pixelPasses 0 or more,
// threads 0 or more. Throws SegmentError naming what is wrong.
void checkSegmentInput(std::int32_t rows, std::int32_t cols, double K, const SegmentOptions& options);

// Segments `image` into about K regions.
Segmentation segmentImage(const RgbImage& image, double K, const SegmentOptions& options);

}  // namespace segpipeline
