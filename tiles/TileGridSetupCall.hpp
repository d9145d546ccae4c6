// The call of tileGridSetup_mex, level 1 of the tile hierarchy: 7 inputs,
// 7 outputs.
//
//   [firstRows, lastRows, firstCols, lastCols, areas, features, parentMap] = ...
//       tileGridSetup_mex(t, u, image, rowStep, colStep, H, W)
#pragma once

#include "host/CallDescription.hpp"

namespace setupcall {

using segcall::ArgClass;

// Inputs count from 1, and the entry's error messages print these values as input numbers.
enum Input : int { kTileRows = 1, kTileCols, kImage, kRowStep, kColStep, kImageRows, kImageCols };
// Outputs count from 0, unlike the inputs; outputDims must list its extents in this order.
enum Output : int { kFirstRows = 0, kLastRows, kFirstCols, kLastCols, kAreas, kFeatures, kParentMap };

inline constexpr segcall::Arg kInputs[] = {
    {kTileRows, "t", ArgClass::kScalar, "0 or more"},
    {kTileCols, "u", ArgClass::kScalar, "0 or more"},
    {kImage, "image", ArgClass::kDouble, "H x W x 3 when there are tiles"},
    {kRowStep, "row step", ArgClass::kScalar, "finite; tile row t ends inside the image"},
    {kColStep, "column step", ArgClass::kScalar, "finite; tile column u ends inside the image"},
    {kImageRows, "H", ArgClass::kScalar, "0 or more when there are tiles"},
    {kImageCols, "W", ArgClass::kScalar, "0 or more when there are tiles"},
};

// Areas and features are flattened to one entry or row per tile here, while the split call keeps
// them t x u and t x u x 5.
inline constexpr segcall::Arg kOutputs[] = {
    {kFirstRows, "first rows", ArgClass::kInt32, "t x u"},
    {kLastRows, "last rows", ArgClass::kInt32, "t x u"},
    {kFirstCols, "first columns", ArgClass::kInt32, "t x u"},
    {kLastCols, "last columns", ArgClass::kInt32, "t x u"},
    {kAreas, "TileAreas", ArgClass::kInt32, "1 x t*u"},
    {kFeatures, "tile RegionFeatures", ArgClass::kDouble, "t*u x 5"},
    {kParentMap, "TileParentMap", ArgClass::kInt32, "2t x 2u"},
};

inline constexpr segcall::Call kCall = segcall::describe(kInputs, kOutputs);

template <class Counts>
std::vector<segcall::Extents> outputDims(Counts& in) {
  // Held as long long so that the products below are formed in at least 64 bits and do not
  // overflow at int32.
  const long long t = in.count(kTileRows);
  const long long u = in.count(kTileCols);
  const segcall::Extents bound = {t, u};
  // For t = 2 and u = 3 this gives four 2 x 3 bounds, 1 x 6 areas, 6 x 5 features and a 4 x 6 map,
  // whose size matches the next level's 2t x 2u tiles. With t = 0 the areas become 1 x 0 and the
  // features 0 x 5.
  return {bound, bound, bound, bound, {1, t * u}, {t * u, 5}, {2 * t, 2 * u}};
}

}  // namespace setupcall
