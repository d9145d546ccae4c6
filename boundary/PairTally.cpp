#include "PairTally.hpp"

namespace segboundary {

namespace {

// True when a 0-based patch coordinate lies in 0 .. side - 1.
inline bool insidePatch(std::int32_t coordinate, std::int32_t side) {
  return static_cast<std::uint32_t>(coordinate) < static_cast<std::uint32_t>(side);
}

}  // namespace

void tallyPairs(const LabelPatchStack& patches, const PairOffsetTable& offsets, segcore::GridShape image,
                const PairTallies& out) {
  const std::int32_t side = patches.side;
  if (patches.count <= 0 || side <= 0) return;

  const std::int32_t plane = image.count();
  // Image index step from the first pixel of a pair to the second, and the
  // plane offsets of the slot pair each entry writes.
  std::int32_t pixelStep[kPairOffsetCount];
  std::int32_t slotBase[kPairOffsetCount];
  std::int32_t mirroredBase[kPairOffsetCount];
  for (std::int32_t n = 0; n < kPairOffsetCount; ++n) {
    pixelStep[n] = offsets.rows[n] + image.rows * offsets.cols[n];
    slotBase[n] = plane * n;
    mirroredBase[n] = plane * mirroredSlot(n);
  }

  double* const split = out.splitCounts.data();
  double* const pairs = out.pairCounts.data();

  for (std::int32_t k = 0; k < patches.count; ++k) {
    const std::uint8_t* patch = patches.labels.data() + kPatchBlockBytes * k;
    const std::int32_t row0 = static_cast<std::int32_t>(patches.originRows[k]) - 1;
    const std::int32_t col0 = static_cast<std::int32_t>(patches.originCols[k]) - 1;
    for (std::int32_t a = 0; a < side; ++a) {
      for (std::int32_t b = 0; b < side; ++b) {
        const std::uint8_t label = patch[a + side * b];
        const std::int32_t p = image.index(row0 + a, col0 + b);
        for (std::int32_t n = 0; n < kPairOffsetCount; ++n) {
          const std::int32_t a2 = a + offsets.rows[n];
          const std::int32_t b2 = b + offsets.cols[n];
          // Pairs count only inside the patch, even where the image goes on.
          if (!insidePatch(a2, side) || !insidePatch(b2, side)) continue;
          const std::int32_t first = p + slotBase[n];
          const std::int32_t second = p + pixelStep[n] + mirroredBase[n];
          pairs[first] += 1.0;
          pairs[second] += 1.0;
          if (patch[a2 + side * b2] != label) {
            split[first] += 1.0;
            split[second] += 1.0;
          }
        }
      }
    }
  }
}

}  // namespace segboundary
