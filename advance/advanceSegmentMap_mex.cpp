// Entry of the next-frame refinement kernel: 13 inputs, 3 outputs.
//
//   [labels, features, sizes] = advanceSegmentMap_mex(LabelMap, RegionSizes,
//       RegionFeatures, RegionReferenceColours, NeighbourDissimilarity4,
//       RegionPixelWeights, N, TopologyLookup, H, W, PixelFeatures,
//       LabelToRegion, OffsetEvidence)
//
// Output 2 is the copy of input 3 (features) and output 3 the copy of
// input 2 (sizes), each refined. The checks below guard memory only: every
// array is long enough for what the kernel reads, every label and every
// region row it reaches through them is in range, and every index fits in
// 32 bits. Everything else is the caller's to guarantee.
//
// Built twice from this source: with the host platform's NaN policy, and as a
// test build with the other one (SEG_REPLACE_NAN); modules.txt names both.
#include <cstdint>
#include <cstring>

#include "advance/AdvanceKernel.hpp"
#include "core/NanPolicy.hpp"
#include "host/MexEntry.hpp"

namespace {

enum Input {
  kLabelMap = 1,
  kRegionSizes = 2,
  kRegionFeatures = 3,
  kReferenceColours = 4,
  kDissimilarity = 5,
  kPixelWeights = 6,
  kRegionCount = 7,
  kTopology = 8,
  kRows = 9,
  kCols = 10,
  kPixelFeatures = 11,
  kLabelToRegion = 12,
  kOffsetEvidence = 13,
};

enum Output { kOutLabels = 0, kOutFeatures = 1, kOutSizes = 2 };

constexpr std::size_t kFeatureColumns = 5;
constexpr std::size_t kReferenceColumns = 3;
constexpr std::size_t kDirections = 4;
constexpr std::size_t kTopologyEntries = 256;
// The highest evidence slot read (down).
constexpr std::size_t kEvidenceSlots = 31;

std::int32_t nonNegative(mexbridge::EntryContext& context, int position, const char* name) {
  const std::int32_t value = context.truncatedScalar(position, name);
  if (value < 0) context.fail("input %d (%s) must be 0 or more, got %d", position, name, value);
  return value;
}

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
        context.fail("input 1 (LabelMap) holds label %d at row %d, column %d; labels must lie in 0..%zu, "
                     "the length of input 12 (LabelToRegion)",
                     label, i + 1, j + 1, labelToRegion.size);
      }
      const std::int32_t row = labelToRegion[label - 1];
      if (row < 1 || row > regionRows) {
        context.fail("input 12 (LabelToRegion) maps label %d, used in input 1 (LabelMap), to region row %d; "
                     "rows must lie in 1..%d (input 7, N)",
                     label, row, regionRows);
      }
    }
  }
}

void bindAndRun(mexbridge::EntryContext& context, mexbridge::OutputSlots& outputs) {
  const std::int32_t regionRows = nonNegative(context, kRegionCount, "N");
  const std::int32_t rows = nonNegative(context, kRows, "H");
  const std::int32_t cols = nonNegative(context, kCols, "W");
  const segcore::GridShape grid{rows, cols};

  // Largest indices the kernel forms: evidence slot 31 of a pixel, the
  // weight layer of region row N, feature column 5 of a region row.
  const double pixels = static_cast<double>(rows) * static_cast<double>(cols);
  context.requireIndexable(pixels * kEvidenceSlots, "H x W x 31 (input 13, OffsetEvidence)");
  context.requireIndexable(pixels * regionRows, "H x W x N (input 6, RegionPixelWeights)");
  context.requireIndexable(static_cast<double>(regionRows) * kFeatureColumns, "N x 5 (input 3, RegionFeatures)");
  const std::size_t hw = static_cast<std::size_t>(grid.count());
  const std::size_t n = static_cast<std::size_t>(regionRows);

  const auto labels = context.int32s(kLabelMap, "LabelMap", hw);
  const auto sizes = context.doubles(kRegionSizes, "RegionSizes", n);
  const auto features = context.doubles(kRegionFeatures, "RegionFeatures", kFeatureColumns * n);

  segadvance::AdvanceInputs in;
  in.grid = grid;
  in.regionRows = regionRows;
  in.referenceColours = context.doubles(kReferenceColours, "RegionReferenceColours", kReferenceColumns * n);
  in.dissimilarity4 = context.doubles(kDissimilarity, "NeighbourDissimilarity4", kDirections * hw);
  in.pixelWeights = context.doubles(kPixelWeights, "RegionPixelWeights", n * hw);
  in.topology = context.int32s(kTopology, "TopologyLookup", kTopologyEntries);
  in.pixelFeatures = context.doubles(kPixelFeatures, "PixelFeatures", kFeatureColumns * hw);
  in.labelToRegion = context.int32s(kLabelToRegion, "LabelToRegion", 0);
  in.offsetEvidence = context.doubles(kOffsetEvidence, "OffsetEvidence", kEvidenceSlots * hw);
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
  mexbridge::runEntry(mexbridge::kModuleName, nlhs, plhs, nrhs, prhs, &bindAndRun);
}
