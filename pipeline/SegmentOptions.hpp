// Options of one segmentation and the parameters derived from them.
//
// These defaults are the toolbox's (toolbox/segmentImage.m, segmentOptions):
// the two must stay equal, since both engines give the same labels for the
// same options.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace segpipeline {

// Where the boundary evidence of the tile levels comes from.
enum class Evidence : std::int32_t {
  None = 0,    // no evidence: every seam costs the same
  Seam = 1,    // image edges, the largest pixel-pair evidence across each tile seam
  Colour = 2,  // colour differences of neighbouring tiles
};

// Passes beyond a few change nothing in practice (the passes stop once one
// changes no label), and a count a caller mistypes as huge would keep the
// host busy for hours on regions that cycle; so a call asks for at most this.
constexpr std::int32_t kMaxPixelPasses = 100;

struct SegmentOptions {
  double compactness = 12.0;  // spatial distance against colour; larger gives rounder regions
  Evidence evidence = Evidence::Seam;
  double edgeScale = 16.0;    // CIELAB difference at which an edge counts as strong
  std::int32_t levels = 5;    // deepest tile level, 1..5 (fewer when the tiles get too small)
  bool tileMoves = true;      // move calm 2 x 2 and 4 x 4 blocks as whole tiles
  // Regions of fewer pixels are merged into a neighbour; NaN means 1/32 of
  // the mean level-1 tile area, at least 4.
  double minSize = std::numeric_limits<double>::quiet_NaN();
  std::int32_t pixelPasses = 2;  // passes of the windowed pixel-level refinement, 0..kMaxPixelPasses
  // Threads a call may use; 0 means one per core. Results do not depend on it.
  std::int32_t threads = 0;
};

// The parameters one image and K give; every formula is the toolbox's, in
// its order of operations.
struct DerivedParameters {
  double side = 0;          // nominal level-1 tile side, sqrt(H * W / K)
  std::int32_t t = 0;       // level-1 tile rows
  std::int32_t u = 0;       // level-1 tile columns
  double minSize = 0;
  double colourScale = 0;   // CIELAB to kernel colour units
  std::int32_t windowSide = 0;  // side of the pixel-level windows
};

// Round half away from zero, as the host's round.
inline double hostRound(double x) { return std::round(x); }

inline DerivedParameters deriveParameters(std::int32_t rows, std::int32_t cols, double K,
                                          const SegmentOptions& options) {
  DerivedParameters d;
  const double H = rows;
  const double W = cols;
  d.side = std::sqrt(H * W / K);
  d.t = static_cast<std::int32_t>(std::fmin(std::fmax(1.0, hostRound(H / d.side)), std::floor(H / 2)));
  d.u = static_cast<std::int32_t>(std::fmin(std::fmax(1.0, hostRound(K / d.t)), std::floor(W / 2)));
  d.minSize = options.minSize;
  if (std::isnan(d.minSize)) {
    d.minSize = std::fmax(4.0, hostRound(H * W / (static_cast<double>(d.t) * d.u) / 32));
  }
  // The kernels weigh squared colour against 0.1 times the squared pixel
  // distance, so this scale balances a colour difference of `compactness'
  // against one tile side.
  d.colourScale = std::sqrt(0.1) * d.side / options.compactness;
  // Small windows stop sweeping early where the labels have settled; two
  // passes over 24-pixel windows match one pass over larger ones in quality.
  d.windowSide = 24;
  return d;
}

}  // namespace segpipeline
