// Entry of the next-frame refinement kernel; its call is described in
// advance/AdvanceCall.hpp.
//
// The checks below guard memory only: every array is long enough for what
// the kernel reads, every label and every region row it reaches through them
// is in range, and every index fits in 32 bits. Everything else is the
// caller's to guarantee.
//
// Built twice from this source: with the host platform's NaN policy, and as a
// test build with the other one (SEG_REPLACE_NAN); modules.txt names both.
#include <cstdint>
#include <cstring>

#include "advance/AdvanceCall.hpp"
#include "advance/AdvanceKernel.hpp"
#include "core/NanPolicy.hpp"
#include "host/MexEntry.hpp"

namespace {

using namespace advancecall;

// Every label must name an entry of LabelToRegion, and every entry that a
// label uses must name a region row; otherwise the kernel would read or
// write outside the per-region arrays. Labels only ever move to a
// neighbour's label, so the labels of the incoming map are all it uses.
void checkLabels(mexbridge::EntryContext& context, segcore::ConstSpan<std::int32_t> labels, segcore::GridShape grid,
                 segcore::ConstSpan<std::int32_t> labelToRegion, std::int32_t regionRows) {
  if (grid.rows <= 0) return;  // no pixels; the columns alone may number 2^31 - 1
  for (std::int32_t j = 0; j < grid.cols; ++j) {
    for (std::int32_t i = 0; i < grid.rows; ++i) {
      const std::int32_t label = labels[grid.index(i, j)];
      if (label == 0) continue;
      if (label < 0 || static_cast<std::size_t>(label) > labelToRegion.size) {
        context.fail("%s holds label %d at row %d, column %d; labels must lie in 0..%zu, the length of %s",
                     context.label(kLabelMap).c_str(), label, i + 1, j + 1, labelToRegion.size,
                     context.label(kLabelToRegion).c_str());
      }
      const std::int32_t row = labelToRegion[label - 1];
      if (row < 1 || row > regionRows) {
        context.fail("%s maps label %d, used in %s, to region row %d; rows must lie in 1..%d (%s)",
                     context.label(kLabelToRegion).c_str(), label, context.label(kLabelMap).c_str(), row,
                     regionRows, context.label(kRegionCount).c_str());
      }
    }
  }
}

void bindAndRun(mexbridge::EntryContext& context, mexbridge::OutputSlots& outputs) {
  const std::int32_t regionRows = context.count(kRegionCount);
  const std::int32_t rows = context.count(kRows);
  const std::int32_t cols = context.count(kCols);
  const segcore::GridShape grid{rows, cols};

  // Largest indices the kernel forms: evidence slot 31 of a pixel, the
  // weight layer of region row N, feature column 5 of a region row.
  const double pixels = static_cast<double>(rows) * static_cast<double>(cols);
  context.requireIndexable(pixels * kEvidenceSlots, ("H x W x 31 of " + context.label(kOffsetEvidence)).c_str());
  context.requireIndexable(pixels * regionRows, ("H x W x N of " + context.label(kPixelWeights)).c_str());
  context.requireIndexable(static_cast<double>(regionRows) * kFeatureColumns,
                           ("N x 5 of " + context.label(kRegionFeatures)).c_str());
  const std::size_t hw = static_cast<std::size_t>(grid.count());
  const std::size_t n = static_cast<std::size_t>(regionRows);

  const auto labels = context.int32s(kLabelMap, hw);
  const auto sizes = context.doubles(kRegionSizes, n);
  const auto features = context.doubles(kRegionFeatures, kFeatureColumns * n);

  segadvance::AdvanceInputs in;
  in.grid = grid;
  in.regionRows = regionRows;
  in.referenceColours = context.doubles(kReferenceColours, kReferenceColumns * n);
  in.dissimilarity4 = context.doubles(kDissimilarity, kDirections * hw);
  in.pixelWeights = context.doubles(kPixelWeights, n * hw);
  in.topology = context.int32s(kTopology, kTopologyEntries);
  in.pixelFeatures = context.doubles(kPixelFeatures, kFeatureColumns * hw);
  in.labelToRegion = context.int32s(kLabelToRegion, 0);
  in.offsetEvidence = context.doubles(kOffsetEvidence, kEvidenceSlots * hw);
  checkLabels(context, labels, grid, in.labelToRegion, regionRows);

  segadvance::AdvanceOutputs out;
  out.labels = outputs.createInt32s(kOutLabels, {static_cast<std::size_t>(rows), static_cast<std::size_t>(cols)});
  out.features = outputs.createDoubles(kOutFeatures, {n, kFeatureColumns});
  out.sizes = outputs.createDoubleMatrix(kOutSizes, 1, n);
  if (hw > 0) std::memcpy(out.labels.data(), labels.data(), hw * sizeof(std::int32_t));
  if (n > 0) {
    std::memcpy(out.features.data(), features.data(), kFeatureColumns * n * sizeof(double));
    std::memcpy(out.sizes.data(), sizes.data(), n * sizeof(double));
  }

  segadvance::advanceSegmentMap<segcore::PlatformNanPolicy>(in, out);
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  mexbridge::runEntry(mexbridge::kModuleName, kCall, nlhs, plhs, nrhs, prhs, &bindAndRun);
}
