// The 24 pixel offsets that select the pixel pairs of the boundary kernels,
// and the 48-slot window numbering their results use.
#pragma once

#include <cstdint>

namespace segboundary {

constexpr std::int32_t kPairOffsetCount = 24;
// Slots of the 7 x 7 window around a pixel, centre excluded.
constexpr std::int32_t kWindowSlots = 48;

// Offset entry n (0-based) pairs pixel (r, c) with (r + rows[n], c + cols[n]).
struct PairOffsetTable {
  std::int32_t rows[kPairOffsetCount] = {};
  std::int32_t cols[kPairOffsetCount] = {};
};

// Slot (0-based) that holds entry n as seen from the second pixel of the
// pair: the opposite offset, whose 1-based slot number adds up to 49 with n's.
constexpr std::int32_t mirroredSlot(std::int32_t n) { return kWindowSlots - 1 - n; }

}  // namespace segboundary
