// Per tile of one level: the largest pixel-pair strength across the seam
// with each of the four adjacent tiles, and inside the tile.
#pragma once

#include <cstdint>

#include "PairOffsets.hpp"
#include "core/NanPolicy.hpp"
#include "core/Views.hpp"

namespace segboundary {

struct SeamStrengthInputs {
  // H x W x 2 int32: layer 1 the 1-based tile row, layer 2 the 1-based tile
  // column of every pixel.
  segcore::ConstSpan<std::int32_t> pixelTileMap;
  segcore::GridShape image;
  segcore::GridShape tiles;  // t tile rows, u tile columns
  PairOffsetTable offsets;
  // H x W x 24: element (r, c, n) the strength between pixel (r, c) and its
  // neighbour under offset entry n.
  segcore::ConstSpan<double> pairStrength;
};

struct SeamStrengthOutputs {
  segcore::Span<double> seamMax;      // t x u x 4, directions down, right, up, left
  segcore::Span<double> interiorMax;  // t x u
};

// Clears both outputs, then compares every pixel pair into them: a pair
// inside one tile raises that tile's interior maximum; a pair across the seam
// of two tiles that share a side raises the seam maximum at both tiles; any
// other pair changes nothing. Neighbours outside the image on any side are
// skipped. Running maxima follow NanPolicy, which decides what a
// not-a-number strength does; the result is that of visiting the pixels
// rows outer, columns inner, and the offset entries in order, which is the
// order a NaN that replaces the running value can be seen in. For numbers
// the order does not matter, and the data are read in the order of memory.
//
// The caller guarantees every pixel's tile inside the t x u grid, arrays of
// the stated sizes, t * u * 4 and H * W * 24 below 2^31, and offsets no
// larger in magnitude than H (rows) and W (columns), so that no neighbour
// coordinate overflows.
template <class NanPolicy>
void computeSeamStrength(const SeamStrengthInputs& in, const SeamStrengthOutputs& out);

extern template void computeSeamStrength<segcore::IgnoreNanPolicy>(const SeamStrengthInputs&,
                                                                   const SeamStrengthOutputs&);
extern template void computeSeamStrength<segcore::ReplaceNanPolicy>(const SeamStrengthInputs&,
                                                                    const SeamStrengthOutputs&);

}  // namespace segboundary
