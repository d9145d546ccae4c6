// Per tile of one level: the largest pixel-pair strength across the seam
// with each of the four adjacent tiles, and inside the tile.
#pragma once

#include <cstdint>
#include <functional>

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

// In-process callers often have strength for only a few offset entries (the
// toolbox's seam evidence fills two of the 24: up and left). They can hand
// the sweep those planes alone instead of a mostly zero H x W x 24 stack:
// plane[n], when set, holds the H x W strengths of offset entry n (element
// (r, c) at r + H * c), and an entry without a plane is skipped at every
// pixel, as if its neighbour lay outside the image. The planes may live in
// separate buffers; offsets of entries without a plane are never read.
//
// The sweep is the one above, over the listed entries in increasing order,
// so the bits are those of the full call whose other entries point outside
// the image (or, under the Linux policy, carry zero or negative strengths).
// Under the Windows policy a zero strength is not the same as no pair: a
// zero compared after a NaN replaces it, so leaving an entry out is the
// right way to drop it.
//
// A caller that builds the tile map itself with the tile split, whose every
// tile row is a band of pixel rows (tile rows increasing down the image) and
// every tile column a band of pixel columns, may set mapIsGrid: the sweep then skips reading the whole map to
// find that out, which in a call over two planes is a third of the reads.
// Set on any other map, the outputs are wrong (nothing is read or written
// outside the arrays, as long as the map's tiles lie in the t x u grid).
struct SeamStrengthPlanes {
  const double* plane[kPairOffsetCount] = {};
  bool mapIsGrid = false;
};

// The planes of an H x W x 24 PairStrength stack, every entry set; none when
// the stack has no data.
SeamStrengthPlanes planesOfStack(segcore::ConstSpan<double> pairStrength, segcore::GridShape image);

// As above, reading the strengths from `planes`; in.pairStrength is not read.
// The caller guarantees the same of every entry with a plane.
template <class NanPolicy>
void computeSeamStrength(const SeamStrengthInputs& in, const SeamStrengthPlanes& planes,
                         const SeamStrengthOutputs& out);

extern template void computeSeamStrength<segcore::IgnoreNanPolicy>(const SeamStrengthInputs&,
                                                                   const SeamStrengthPlanes&,
                                                                   const SeamStrengthOutputs&);
extern template void computeSeamStrength<segcore::ReplaceNanPolicy>(const SeamStrengthInputs&,
                                                                    const SeamStrengthPlanes&,
                                                                    const SeamStrengthOutputs&);

// For callers that spread one call over threads (SeamStrengthParallel.hpp):
// runParts(parts, body) must call body(part) once for every part 0 .. parts
// - 1, in any order and on any threads, and return when all have run.
using PartRunner = std::function<void(std::int32_t, const std::function<void(std::int32_t)>&)>;

// As computeSeamStrength with planes. On a grid map whose tile columns
// increase from left to right, the pixel columns are cut at tile-column
// boundaries into up to `parts` ranges that runParts sweeps; each range
// writes its own tile columns and keeps the seams it shares with its
// neighbours aside, raised into the outputs once all have run. Every
// maximum is taken over the same strengths as in the single sweep, so the
// bits do not depend on the number of parts. Any other map, and the replay
// in visiting order that a NaN or -0 asks for under the Windows policy, run
// as the single sweep does, on the calling thread.
template <class NanPolicy>
void computeSeamStrengthInParts(const SeamStrengthInputs& in, const SeamStrengthPlanes& planes,
                                const SeamStrengthOutputs& out, std::int32_t parts, const PartRunner& runParts);

extern template void computeSeamStrengthInParts<segcore::IgnoreNanPolicy>(const SeamStrengthInputs&,
                                                                          const SeamStrengthPlanes&,
                                                                          const SeamStrengthOutputs&, std::int32_t,
                                                                          const PartRunner&);
extern template void computeSeamStrengthInParts<segcore::ReplaceNanPolicy>(const SeamStrengthInputs&,
                                                                           const SeamStrengthPlanes&,
                                                                           const SeamStrengthOutputs&, std::int32_t,
                                                                           const PartRunner&);

}  // namespace segboundary
