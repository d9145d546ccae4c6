// The call of the next-frame refinement kernel (advanceSegmentMap_mex):
// 13 inputs, 3 outputs.
//
//   [labels, features, sizes] = advanceSegmentMap_mex(LabelMap, RegionSizes,
//       RegionFeatures, RegionReferenceColours, NeighbourDissimilarity4,
//       RegionPixelWeights, N, TopologyLookup, H, W, PixelFeatures,
//       LabelToRegion, OffsetEvidence)
//
// Output 2 is the refined copy of input 3 (features), output 3 that of
// input 2 (sizes).
#pragma once

#include "host/CallDescription.hpp"

namespace advancecall {

using segcall::ArgClass;

// Positions count from 1, in the order of the call's arguments, and each name without a value
// takes the one before plus 1, so kOffsetEvidence is 13. A name inserted midway shifts all those
// after it.
enum Input : int {
  kLabelMap = 1,
  kRegionSizes,
  kRegionFeatures,
  kReferenceColours,
  kDissimilarity,
  kPixelWeights,
  kRegionCount,
  kTopology,
  kRows,
  kCols,
  kPixelFeatures,
  kLabelToRegion,
  kOffsetEvidence,
};

// Counted from 0, unlike the inputs. Features come before sizes here, the reverse of their input
// order.
enum Output : int { kOutLabels = 0, kOutFeatures, kOutSizes };

// Three colour channels, then the row and the column position.
constexpr std::size_t kFeatureColumns = 5;
constexpr std::size_t kReferenceColumns = 3;
// In the order down, right, up, left.
constexpr std::size_t kDirections = 4;
// One entry per 8-neighbour pattern, the code being a sum of weights 1 to 128: up (2) and left (8)
// alone give entry 10.
constexpr std::size_t kTopologyEntries = 256;
// The highest evidence slot read (down).
constexpr std::size_t kEvidenceSlots = 31;

// The extents in the texts are literals, so a changed constant above must be changed here too.
inline constexpr segcall::Arg kInputs[] = {
    {kLabelMap, "LabelMap", ArgClass::kInt32, "H x W labels, 0 or 1..numel(LabelToRegion)"},
    {kRegionSizes, "RegionSizes", ArgClass::kDouble, "N"},
    {kRegionFeatures, "RegionFeatures", ArgClass::kDouble, "N x 5"},
    {kReferenceColours, "RegionReferenceColours", ArgClass::kDouble, "N x 3"},
    {kDissimilarity, "NeighbourDissimilarity4", ArgClass::kDouble, "4 x H x W"},
    {kPixelWeights, "RegionPixelWeights", ArgClass::kDouble, "H x W x N"},
    {kRegionCount, "N", ArgClass::kScalar, "0 or more"},
    {kTopology, "TopologyLookup", ArgClass::kInt32, "256 entries"},
    {kRows, "H", ArgClass::kScalar, "0 or more"},
    {kCols, "W", ArgClass::kScalar, "0 or more"},
    {kPixelFeatures, "PixelFeatures", ArgClass::kDouble, "H x W x 5"},
    {kLabelToRegion, "LabelToRegion", ArgClass::kInt32, "region rows 1..N for the labels used"},
    {kOffsetEvidence, "OffsetEvidence", ArgClass::kDouble, "H x W x 31 (slots 1 to 31 are read)"},
};

inline constexpr segcall::Arg kOutputs[] = {
    {kOutLabels, "LabelMap", ArgClass::kInt32, "H x W"},
    {kOutFeatures, "RegionFeatures", ArgClass::kDouble, "N x 5"},
    {kOutSizes, "RegionSizes", ArgClass::kDouble, "1 x N"},
};

inline constexpr segcall::Call kCall = segcall::describe(kInputs, kOutputs);

// One extent pair per output, in the order of Output: N = 7, H = 4, W = 6 give {4, 6}, {7, 5}, {1,
// 7}.
template <class Counts>
std::vector<segcall::Extents> outputDims(Counts& in) {
  const long long n = in.count(kRegionCount);
  const long long h = in.count(kRows);
  const long long w = in.count(kCols);
  return {{h, w}, {n, 5}, {1, n}};
}

}  // namespace advancecall
