#include "PairTally.hpp"

namespace segboundary {

namespace {

// Half-open range of 0-based patch coordinates x for which x + delta also
// lies in 0 .. side - 1; empty when the offset leaves every patch.
struct CoordinateRange {
  std::int32_t first;
  std::int32_t end;
};

CoordinateRange pairedCoordinates(std::int32_t delta, std::int32_t side) {
  CoordinateRange range{delta < 0 ? -delta : 0, delta > 0 ? side - delta : side};
  if (range.end < range.first) range.end = range.first;
  return range;
}

}  // namespace

// Additions of 1 to whole counts are exact, so the order of the updates does
// not change the result. The loops run offset entry outermost within a
// patch: each entry then writes to one plane pair only, and the elements of
// the patch whose partner lies inside it form a rectangle, so the sweep
// needs no per-element test.
void tallyPairs(const LabelPatchStack& patches, const PairOffsetTable& offsets, segcore::GridShape image,
                const PairTallies& out) {
  const std::int32_t side = patches.side;
  if (patches.count <= 0 || side <= 0) return;

  const std::int32_t plane = image.count();
  double* const split = out.splitCounts.data();
  double* const pairs = out.pairCounts.data();

  for (std::int32_t k = 0; k < patches.count; ++k) {
    const std::uint8_t* patch = patches.labels.data() + kPatchBlockBytes * k;
    const std::int32_t row0 = static_cast<std::int32_t>(patches.originRows[k]) - 1;
    const std::int32_t col0 = static_cast<std::int32_t>(patches.originCols[k]) - 1;
    const std::int32_t patchOrigin = image.index(row0, col0);
    for (std::int32_t n = 0; n < kPairOffsetCount; ++n) {
      const std::int32_t dr = offsets.rows[n];
      const std::int32_t dc = offsets.cols[n];
      const CoordinateRange rowsPaired = pairedCoordinates(dr, side);
      const CoordinateRange colsPaired = pairedCoordinates(dc, side);
      // An offset that leaves the patch pairs nothing (and may be too large
      // for the index steps below).
      if (rowsPaired.first == rowsPaired.end || colsPaired.first == colsPaired.end) continue;
      // Element (a, b) is pixel p = patchOrigin + a + H*b, slot n; its
      // partner (a + dr, b + dc) is pixel p + dr + H*dc, mirrored slot.
      const std::int32_t firstSlot = plane * n;
      const std::int32_t secondSlot = dr + image.rows * dc + plane * mirroredSlot(n);
      const std::int32_t partner = dr + side * dc;
      for (std::int32_t b = colsPaired.first; b < colsPaired.end; ++b) {
        const std::uint8_t* labels = patch + side * b;
        const std::int32_t column = patchOrigin + image.rows * b;
        for (std::int32_t a = rowsPaired.first; a < rowsPaired.end; ++a) {
          const std::int32_t p = column + a;
          pairs[p + firstSlot] += 1.0;
          pairs[p + secondSlot] += 1.0;
          if (labels[a + partner] != labels[a]) {
            split[p + firstSlot] += 1.0;
            split[p + secondSlot] += 1.0;
          }
        }
      }
    }
  }
}

}  // namespace segboundary
