// Per-pixel maps of the segmentation: CIELAB colour, boundary evidence
// between 4-adjacent pixels, and squared colour differences between
// neighbouring grid elements.
//
// Every formula is the toolbox's (imageToLab, pixelEdgeEvidence,
// neighbourDissimilarity), element by element in the host's order of
// operations, so that both engines produce the same bits.
//
// Layouts: column-major planes of an H x W grid, channel c at c*H*W.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/Views.hpp"
#include "core/CallMemory.hpp"

namespace segpipeline {

using segcore::CallBlock;
using segcore::CallVector;
using segcore::GridShape;

// The colour values of an image as doubles in [0, 1], converted as the
// toolbox converts its classes: doubles as they are, 8-bit values divided by
// 255, 16-bit values by 65535. Exactly one pointer is set.
struct ColourPlanes {
  const double* doubles = nullptr;
  const std::uint8_t* bytes = nullptr;
  const std::uint16_t* words = nullptr;

  double operator[](std::int64_t k) const {
    if (bytes) return bytes[k] / 255.0;
    if (words) return words[k] / 65535.0;
    return doubles[k];
  }
};

// The smallest and the largest of `count` values, and whether every value
// is finite (low and high mean something only then).
struct ValueRange {
  bool finite = true;
  double low = 0.0;
  double high = 0.0;
};
ValueRange valueRange(const double* values, std::size_t count);

// A double image as the toolbox takes one: when its largest value is above
// 1 the values are read as 0..255 and divided by 255, and whatever then lies
// outside [0, 1] is clamped to it (-0 stays -0, as the host's max and min
// leave it). False when the values are taken as they are; otherwise
// `takeRange` writes the values taken, from `values` to `out`.
bool rangeNeedsChange(const ValueRange& range);
void takeRange(const double* values, std::size_t count, const ValueRange& range, double* out);

// The linear-light value of every 8-bit sRGB value k / 255, so that images
// read from 8-bit files need no power function for it (the same bits as
// computing it).
struct SrgbTable {
  double value[256];
  double linear[256];

  SrgbTable();
};

// CIELAB (D65 white) of sRGB values in [0, 1]: three planes of `count`
// values each, from rgb to lab. Pixels [first, last) only, so that callers
// may split the work. 8-bit and 16-bit values, and doubles that are exactly
// k / 65535 (every k / 255 is one), take the sRGB curve from a table and the
// cube roots from a cache of 16384 colours while it finds them (blocks of
// colours it keeps missing go straight through the curves); the bits are
// those of computing them.
void rgbToLab(const SrgbTable& table, const ColourPlanes& rgb, double* lab, std::int64_t count, std::int64_t first,
              std::int64_t last);

// Evidence of a boundary between a pixel and its neighbour below (down) and
// to the right (right): 1 - exp(-d / edgeScale^2), d the squared CIELAB
// difference of the images smoothed by the 5 x 5 binomial filter (borders
// replicated); 0 towards the image border. The evidence towards the pixel
// above is the down evidence of that pixel, likewise to the left.
// `smooth` and `partial` are scratch of H*W and H*(W + 4) values. Column
// ranges are split over up to `threads` threads.
void edgeEvidence(const double* lab, GridShape grid, double edgeScale, double* down, double* right, double* smooth,
                  double* partial, std::int32_t threads);

// Squared distance of two colours, channel by channel from 0.
inline double colourDistance(const double* colour, std::int32_t plane, std::int32_t p, std::int32_t q) {
  double sum = 0.0;
  for (std::int32_t ch = 0; ch < 3; ++ch) {
    const double d = colour[ch * plane + p] - colour[ch * plane + q];
    sum = sum + d * d;
  }
  return sum;
}

// Values on the links between 4-adjacent pixels, one plane towards the
// pixel below (down) and one towards the pixel to the right (right), 0 on
// the last row and the last column. The down plane follows one zero and the
// right plane H zeros, so that the planes up and left are the same buffers
// one pixel (one column) earlier: up(p) = down()[p - 1], left(p) =
// right()[p - H], 0 on the first row and the first column.
class LinkPlanes {
 public:
  explicit LinkPlanes(GridShape grid)
      : rows_(grid.rows),
        down_(static_cast<std::size_t>(grid.count()) + 1, 0.0),
        right_(static_cast<std::size_t>(grid.count()) + static_cast<std::size_t>(grid.rows), 0.0) {}
  double* down() { return down_.data() + 1; }
  double* right() { return right_.data() + rows_; }
  const double* down() const { return down_.data() + 1; }
  const double* right() const { return right_.data() + rows_; }
  const double* up() const { return down_.data(); }
  const double* left() const { return right_.data(); }

 private:
  std::int32_t rows_;
  CallVector<double> down_;
  CallVector<double> right_;
};

// NeighbourDissimilarity4 (4 x H x W) of a grid of colours (3 planes):
// direction k of element p at 4p + k, 0 where the neighbour lies outside.
void neighbourDissimilarity(const double* colour, GridShape grid, double* out);

}  // namespace segpipeline
