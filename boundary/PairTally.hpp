// Per-pixel, per-offset tallies of pixel pairs that small label patches put
// on the same or on different sides of a label boundary.
#pragma once

#include <cstdint>

#include "PairOffsets.hpp"
#include "core/Views.hpp"

namespace segboundary {

// Every patch occupies a block of this many bytes, whatever its side.
constexpr std::int32_t kPatchBlockBytes = 49;
constexpr std::int32_t kMaxPatchSide = 7;

// K square label patches of side s. Patch k's element (a, b), 0-based, is
// labels[kPatchBlockBytes * k + a + s * b]; its element (0, 0) covers image
// pixel (originRows[k], originCols[k]), 1-based.
struct LabelPatchStack {
  segcore::ConstSpan<std::uint8_t> labels;
  std::int32_t side = 0;
  std::int32_t count = 0;
  segcore::ConstSpan<double> originRows;
  segcore::ConstSpan<double> originCols;
};

// Both outputs are H x W x 48, slot m of pixel (r, c) at r + H*c + H*W*m.
struct PairTallies {
  segcore::Span<double> splitCounts;
  segcore::Span<double> pairCounts;
};

// For every patch element and every offset entry n whose partner element
// lies inside the same patch, adds 1 to pairCounts at the first pixel in
// slot n and at the second pixel in the mirrored slot, and the same to
// splitCounts when the two labels differ. The tallies are added to what the
// outputs hold (the host creates them zero-filled).
//
// The caller guarantees 0 < side <= 7, every patch inside the image, whole
// origins, labels of at least 49 * count bytes, and image.rows * image.cols
// * 48 below 2^31, and offsets of at most 8 in magnitude (larger ones pair
// nothing anyway); an offset that leaves the patch is skipped.
void tallyPairs(const LabelPatchStack& patches, const PairOffsetTable& offsets, segcore::GridShape image,
                const PairTallies& out);

}  // namespace segboundary
