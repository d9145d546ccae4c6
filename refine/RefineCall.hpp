// The call of the region refinement kernel (refineSegmentMap_mex and its
// Windows build refineSegmentMapAlt_mex): 24 inputs, 3 outputs.
//
//   [labels, features, sizes] = refineSegmentMap_mex(CellTileBounds, PixelTileMaps,
//       CellMapRows, CellMapColumns, LevelTileRows, LevelTileColumns, LabelMap,
//       CellLevels, TileFeatures, TileAnchors, NeighbourDissimilarity4,
//       NeighbourEvidence4, RegionSizes, TileMasses, RegionFeatures, level,
//       LevelTileFeatures, N, TopologyLookup, RingLookup12, RingLookup20,
//       LevelTileMasses, map rows, map columns)
//
// H and W are entries `level` of LevelTileRows and LevelTileColumns.
#pragma once

#include "host/CallDescription.hpp"

namespace refinecall {

using segcall::ArgClass;

// Numbering starts at 1 and runs without gaps to 24, so each value is the argument's position in
// the call. An enumerator inserted in the middle moves every later one, and with it the position
// callers must use.
enum Input : int {
  kCellTileBounds = 1,
  kPixelTileMaps,
  kCellMapRows,
  kCellMapColumns,
  kLevelTileRows,
  kLevelTileColumns,
  kLabelMap,
  kCellLevels,
  kTileFeatures,
  kTileAnchors,
  kDissimilarity,
  kEvidence,
  kRegionSizes,
  kTileMasses,
  kRegionFeatures,
  kLevel,
  kLevelTileFeatures,
  kRegionCount,
  kTopologyLookup,
  kRingLookup12,
  kRingLookup20,
  kLevelTileMasses,
  kMapRows,
  kMapColumns,
};

// Outputs count from 0, unlike the inputs; outputDims lists its extents in this same order.
enum Output : int { kLabelsOut = 0, kFeaturesOut, kSizesOut };

constexpr int kLevelCount = 5;
constexpr std::size_t kFeatureLayers = 5;
// One entry for each same-label pattern of the 8 cells around a cell: 2^8 = 256.
constexpr std::size_t kTopologyEntries = 256;
// A 2 x 2 tile is ringed by 4 * 4 - 2 * 2 = 12 cells, one bit each.
constexpr std::size_t kRing12Entries = std::size_t{1} << 12;
// A 4 x 4 tile is ringed by 6 * 6 - 4 * 4 = 20 cells, so the table has 1048576 entries.
constexpr std::size_t kRing20Entries = std::size_t{1} << 20;

// The limits given for an anchor bind only cells visited as tiles: anchor flag 1, a cell level
// other than `level`, and `level` below 5. Elsewhere the kernel does not read those values.
inline constexpr segcall::Arg kInputs[] = {
    {kCellTileBounds, "CellTileBounds", ArgClass::kInt32, "H x W x 4 tile bounds of every cell"},
    {kPixelTileMaps, "PixelTileMaps", ArgClass::kCell,
     "5 non-empty numeric arrays; an anchor's level: int32, map rows x map columns x 2"},
    {kCellMapRows, "CellMapRows", ArgClass::kInt32, "H x W; an anchor's in 1..map rows"},
    {kCellMapColumns, "CellMapColumns", ArgClass::kInt32, "H x W; an anchor's in 1..map columns"},
    {kLevelTileRows, "LevelTileRows", ArgClass::kDouble, "5 counts, 0 to 2^31 - 1 where read"},
    {kLevelTileColumns, "LevelTileColumns", ArgClass::kDouble, "5 counts, 0 to 2^31 - 1 where read"},
    {kLabelMap, "LabelMap", ArgClass::kInt32, "H x W labels in 1..N"},
    {kCellLevels, "CellLevels", ArgClass::kInt32, "H x W; an anchor's in 1..5"},
    {kTileFeatures, "TileFeatures", ArgClass::kDouble, "H x W x 5"},
    {kTileAnchors, "TileAnchors", ArgClass::kInt32, "H x W; 1 marks a square 2 x 2 or 4 x 4 tile inside the grid"},
    {kDissimilarity, "NeighbourDissimilarity4", ArgClass::kDouble, "4 x H x W"},
    {kEvidence, "NeighbourEvidence4", ArgClass::kDouble, "H x W x 4"},
    {kRegionSizes, "RegionSizes", ArgClass::kDouble, "N"},
    {kTileMasses, "TileMasses", ArgClass::kDouble, "H x W"},
    {kRegionFeatures, "RegionFeatures", ArgClass::kDouble, "N x 5"},
    {kLevel, "level", ArgClass::kScalar, "1..5"},
    {kLevelTileFeatures, "LevelTileFeatures", ArgClass::kCell,
     "5 non-empty numeric arrays; an anchor's level: double, tiles x 5"},
    {kRegionCount, "N", ArgClass::kScalar, "0 or more"},
    {kTopologyLookup, "TopologyLookup", ArgClass::kInt32, "256 entries"},
    {kRingLookup12, "RingLookup12", ArgClass::kInt32, "2^12 entries"},
    {kRingLookup20, "RingLookup20", ArgClass::kInt32, "2^20 entries"},
    {kLevelTileMasses, "LevelTileMasses", ArgClass::kCell,
     "5 non-empty numeric arrays; an anchor's level: double, one per tile"},
    {kMapRows, "map rows", ArgClass::kScalar, "0 or more"},
    {kMapColumns, "map columns", ArgClass::kScalar, "0 or more"},
};

// RasterSweeper::load takes its starting labels, features and sizes from the output arrays, and
// store overwrites them, so they must hold the input values before the sweeps run.
inline constexpr segcall::Arg kOutputs[] = {
    {kLabelsOut, "LabelMap", ArgClass::kInt32, "H x W"},
    {kFeaturesOut, "RegionFeatures", ArgClass::kDouble, "N x 5"},
    {kSizesOut, "RegionSizes", ArgClass::kDouble, "1 x N"},
};

inline constexpr segcall::Call kCall = segcall::describe(kInputs, kOutputs);

// Counts must offer count(input), count(input, entry) and refuse(text). A refused level yields an
// empty list, otherwise there is one extent pair per output.
template <class Counts>
std::vector<segcall::Extents> outputDims(Counts& in) {
  const long long level = in.count(kLevel);
  // This test has to come before the subtraction below: level 0 would wrap to a huge unsigned
  // entry number.
  if (level < 1 || level > kLevelCount) {
    in.refuse("level " + std::to_string(level) + " is not 1 to 5");
    return {};
  }
  // Levels are 1-based and entries 0-based: level 3 reads entry 2 of both count arrays.
  const auto at = static_cast<std::size_t>(level - 1);
  const long long h = in.count(kLevelTileRows, at);
  const long long w = in.count(kLevelTileColumns, at);
  const long long n = in.count(kRegionCount);
  // With N = 0 the region outputs become 0 x 5 and 1 x 0, while the label map keeps H x W.
  return {{h, w}, {n, 5}, {1, n}};
}

}  // namespace refinecall
