// Entry of tilePairTally_mex; its call is described in
// boundary/PairTallyCall.hpp.
//
// Binds and checks the inputs, creates the two H x W x 48 tallies (the
// host's zero fill is their starting value) and runs the tally once.
#include <cmath>
#include <cstdint>
#include <string>

#include "boundary/PairTally.hpp"
#include "boundary/PairTallyCall.hpp"
#include "host/MexEntry.hpp"

namespace {

using segboundary::kPairOffsetCount;

using namespace tallycall;

bool isWhole(double value) { return std::isfinite(value) && std::trunc(value) == value; }

// Offsets must be whole numbers. One that reaches 7 or more in magnitude
// leaves every patch, so it is stored as 8, which keeps the patch arithmetic
// in range and skips the same pairs.
void readOffsets(mexbridge::EntryContext& context, int position, std::int32_t* table) {
  const auto values = context.doubles(position, kPairOffsetCount);
  for (std::int32_t n = 0; n < kPairOffsetCount; ++n) {
    const double d = values[n];
    if (!isWhole(d)) {
      context.fail("%s element %d must be a whole number, got %g", context.label(position).c_str(), n + 1, d);
    }
    table[n] = d >= 8.0 ? 8 : d <= -8.0 ? -8 : static_cast<std::int32_t>(d);
  }
}

// Every patch must lie inside the image, from a whole 1-based origin.
void requirePatchesInside(mexbridge::EntryContext& context, int position, segcore::ConstSpan<double> origins, std::int32_t count, std::int32_t side,
                          std::int32_t extent, const char* extentName) {
  const double lastOrigin = static_cast<double>(extent) - side + 1;
  const std::string what = context.label(position);
  for (std::int32_t k = 0; k < count; ++k) {
    const double origin = origins[k];
    if (!isWhole(origin)) {
      context.fail("%s element %d must be a whole number, got %g", what.c_str(), k + 1, origin);
    }
    if (lastOrigin < 1) {
      context.fail("%s element %d: a patch of side %d does not fit in the image's %d %s", what.c_str(), k + 1, side,
                   extent, extentName);
    }
    if (origin < 1 || origin > lastOrigin) {
      context.fail("%s element %d is %g: a patch of side %d lies inside the image's %d %s only from 1 to %g",
                   what.c_str(), k + 1, origin, side, extent, extentName, lastOrigin);
    }
  }
}

void bindAndRun(mexbridge::EntryContext& context, mexbridge::OutputSlots& outputs) {
  const std::int32_t side = context.truncatedScalar(kSide);
  const std::int32_t rows = context.count(kRows);
  const std::int32_t cols = context.count(kCols);
  const std::int32_t count = context.truncatedScalar(kPatchCount);
  if (side > segboundary::kMaxPatchSide) {
    context.fail("%s must be at most %d, got %d", context.label(kSide).c_str(), segboundary::kMaxPatchSide, side);
  }
  context.requireIndexable(static_cast<double>(rows) * cols * segboundary::kWindowSlots,
                           "each H x W x 48 output");

  segboundary::LabelPatchStack patches;
  patches.side = side;
  patches.count = count;
  segboundary::PairOffsetTable offsets;
  // With no patch or an empty one nothing is read: both tallies stay zero.
  const bool tallies = count > 0 && side > 0;
  if (tallies) {
    context.requireIndexable(static_cast<double>(segboundary::kPatchBlockBytes) * count,
                             (context.label(kLabelPatches) + " of 49 bytes per patch").c_str());
    const auto blocks = static_cast<std::size_t>(segboundary::kPatchBlockBytes) * static_cast<std::size_t>(count);
    patches.labels = context.bytes(kLabelPatches, blocks);
    readOffsets(context, kRowOffsets, offsets.rows);
    readOffsets(context, kColOffsets, offsets.cols);
    patches.originRows = context.doubles(kOriginRows, static_cast<std::size_t>(count));
    patches.originCols = context.doubles(kOriginCols, static_cast<std::size_t>(count));
    requirePatchesInside(context, kOriginRows, patches.originRows, count, side, rows, "rows");
    requirePatchesInside(context, kOriginCols, patches.originCols, count, side, cols, "columns");
  }

  const auto h = static_cast<std::size_t>(rows);
  const auto w = static_cast<std::size_t>(cols);
  const auto slots = static_cast<std::size_t>(segboundary::kWindowSlots);
  segboundary::PairTallies out;
  out.splitCounts = outputs.createDoubles(kSplitCounts, {h, w, slots});
  out.pairCounts = outputs.createDoubles(kPairCounts, {h, w, slots});
  if (tallies) segboundary::tallyPairs(patches, offsets, segcore::GridShape{rows, cols}, out);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  mexbridge::runEntry(mexbridge::kModuleName, kCall, nlhs, plhs, nrhs, prhs, &bindAndRun);
}
