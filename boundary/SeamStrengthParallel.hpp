// The seam sweep spread over threads, for in-process callers: one range of
// tile columns per thread (computeSeamStrengthInParts), the same bits as the
// single-threaded sweep whatever the thread count. The modules keep the
// single-threaded call.
#pragma once

#include <cstdint>

#include "SeamStrength.hpp"

namespace segboundary {

// As computeSeamStrength with planes, with up to `threads` threads (1 or
// less: the calling thread only).
template <class NanPolicy>
void computeSeamStrength(const SeamStrengthInputs& in, const SeamStrengthPlanes& planes,
                         const SeamStrengthOutputs& out, std::int32_t threads);

extern template void computeSeamStrength<segcore::IgnoreNanPolicy>(const SeamStrengthInputs&,
                                                                   const SeamStrengthPlanes&,
                                                                   const SeamStrengthOutputs&, std::int32_t);
extern template void computeSeamStrength<segcore::ReplaceNanPolicy>(const SeamStrengthInputs&,
                                                                    const SeamStrengthPlanes&,
                                                                    const SeamStrengthOutputs&, std::int32_t);

}  // namespace segboundary
