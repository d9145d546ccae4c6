// The look-up tables the refinement kernels index, built as the toolbox
// builds them (topologyLookup, ringLookup).
#pragma once

#include <cstdint>
#include <vector>

#include "core/CallMemory.hpp"

namespace segpipeline {

using segcore::CallVector;

// TopologyLookup: 256 entries; entry `code` is 1 when a centre whose
// same-label 8-neighbours form `code` (up-left 1, up 2, up-right 4, left 8,
// right 16, down-left 32, down 64, down-right 128) is a simple point: the
// connectivity number of its ring is 1.
std::vector<std::int32_t> topologyLookup();

// The ring table of a side x side tile (2 or 4): 2^(4(side + 1)) entries,
// 1 exactly when the set bits form one run along the cyclic ring and at
// least one bit is clear.
CallVector<std::int32_t> ringLookup(std::int32_t side);

}  // namespace segpipeline
