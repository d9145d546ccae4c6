/*
 * Runs the seam sweep on several threads by handing computeSeamStrengthInParts a runner built on
 * segcore::forEachRange. The sweep decides how the tile columns are cut; the runner only spreads
 * the resulting parts.
 */
#include "SeamStrengthParallel.hpp"

#include "core/ThreadRanges.hpp"

namespace segboundary {

template <class NanPolicy>
void computeSeamStrength(const SeamStrengthInputs& in, const SeamStrengthPlanes& planes,
                         const SeamStrengthOutputs& out, std::int32_t threads) {
  // `threads` is an upper limit; the lambda's `parts` is the number the sweep actually asks for.
  computeSeamStrengthInParts<NanPolicy>(
      in, planes, out, threads, [](std::int32_t parts, const std::function<void(std::int32_t)>& body) {
        // The loop calls body once for each part of its range, so a range may hold several parts
        // or none.
        segcore::forEachRange(parts, parts, [&](std::int32_t, std::int32_t first, std::int32_t end) {
          for (std::int32_t part = first; part < end; ++part) body(part);
        });
      });
}

// The template's body is visible only here, so a further policy needs its own instantiation.
template void computeSeamStrength<segcore::IgnoreNanPolicy>(const SeamStrengthInputs&, const SeamStrengthPlanes&,
                                                            const SeamStrengthOutputs&, std::int32_t);
template void computeSeamStrength<segcore::ReplaceNanPolicy>(const SeamStrengthInputs&, const SeamStrengthPlanes&,
                                                             const SeamStrengthOutputs&, std::int32_t);

}  // namespace segboundary
