// The call of tileGridSplit_mex, one finer level of the tile hierarchy:
// 10 inputs, 7 outputs.
//
//   [firstRows, lastRows, firstCols, lastCols, areas, features, pixelTileMap] = ...
//       tileGridSplit_mex(tileRowsPerLevel, tileColsPerLevel, L, image, ...
//                         parentFirstRows, parentFirstCols, parentLastRows, parentLastCols, H, W)
//
// The parent bounds come in the order first rows, first columns, last rows,
// last columns: outputs 1, 3, 2 and 4 of the level above. t and u are
// entries L of the per-level lists, pt and pu entries L - 1.
#pragma once

#include "host/CallDescription.hpp"

namespace splitcall {

using segcall::ArgClass;

enum Input : int {
  kTileRowsPerLevel = 1,
  kTileColsPerLevel,
  kLevel,
  kImage,
  kParentFirstRows,
  kParentFirstCols,
  kParentLastRows,
  kParentLastCols,
  kImageRows,
  kImageCols
};
enum Output : int { kFirstRows = 0, kLastRows, kFirstCols, kLastCols, kAreas, kFeatures, kPixelTileMap };

inline constexpr segcall::Arg kInputs[] = {
    {kTileRowsPerLevel, "tile rows per level", ArgClass::kDouble, "L counts; entry L twice entry L - 1"},
    {kTileColsPerLevel, "tile columns per level", ArgClass::kDouble, "L counts; entry L twice entry L - 1"},
    {kLevel, "L", ArgClass::kScalar, "2 or more"},
    {kImage, "image", ArgClass::kDouble, "H x W x 3 when there are tiles"},
    {kParentFirstRows, "parent first rows", ArgClass::kInt32, "pt x pu"},
    {kParentFirstCols, "parent first columns", ArgClass::kInt32, "pt x pu"},
    {kParentLastRows, "parent last rows", ArgClass::kInt32, "pt x pu"},
    {kParentLastCols, "parent last columns", ArgClass::kInt32, "pt x pu"},
    {kImageRows, "H", ArgClass::kScalar, "0 or more"},
    {kImageCols, "W", ArgClass::kScalar, "0 or more"},
};

inline constexpr segcall::Arg kOutputs[] = {
    {kFirstRows, "first rows", ArgClass::kInt32, "t x u"},
    {kLastRows, "last rows", ArgClass::kInt32, "t x u"},
    {kFirstCols, "first columns", ArgClass::kInt32, "t x u"},
    {kLastCols, "last columns", ArgClass::kInt32, "t x u"},
    {kAreas, "TileAreas", ArgClass::kInt32, "t x u"},
    {kFeatures, "TileFeatures", ArgClass::kDouble, "t x u x 5"},
    {kPixelTileMap, "PixelTileMap", ArgClass::kInt32, "H x W x 2"},
};

inline constexpr segcall::Call kCall = segcall::describe(kInputs, kOutputs);

template <class Counts>
std::vector<segcall::Extents> outputDims(Counts& in) {
  const long long level = in.count(kLevel);
  if (level < 2) {
    in.refuse("level " + std::to_string(level) + " is below 2");
    return {};
  }
  const auto at = static_cast<std::size_t>(level - 1);
  const long long t = in.count(kTileRowsPerLevel, at);
  const long long u = in.count(kTileColsPerLevel, at);
  const long long h = in.count(kImageRows);
  const long long w = in.count(kImageCols);
  const segcall::Extents perTile = {t, u};
  return {perTile, perTile, perTile, perTile, perTile, {t, u, 5}, {h, w, 2}};
}

}  // namespace splitcall
