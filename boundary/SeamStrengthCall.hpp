// The call of tileSeamStrength_mex (and of its Windows-policy test build
// tileSeamStrengthAlt_mex): 8 inputs, 2 outputs.
//
//   [TileSeamMax, TileInteriorMax] = tileSeamStrength_mex(PixelTileMap, t, u,
//       H, W, rowOffsets, colOffsets, PairStrength)
#pragma once

#include "host/CallDescription.hpp"

namespace seamcall {

using segcall::ArgClass;

// Input positions count from 1 in the order of the call's arguments, so kPairStrength comes out as
// 8; inserting an entry shifts every later position.
enum Input : int {
  kPixelTileMap = 1,
  kTileRows,
  kTileCols,
  kRows,
  kCols,
  kRowOffsets,
  kColOffsets,
  kPairStrength,
};
// Outputs count from 0, unlike the inputs, so the two kinds of position must not be mixed.
enum Output : int { kSeamMax = 0, kInteriorMax };

// H and W may be zero or negative because the entry then binds neither the map, the offsets nor
// the strengths, and both outputs stay zero.
inline constexpr segcall::Arg kInputs[] = {
    {kPixelTileMap, "PixelTileMap", ArgClass::kInt32, "H x W x 2; every pixel in one of the t x u tiles"},
    {kTileRows, "tile rows t", ArgClass::kScalar, "0 or more"},
    {kTileCols, "tile columns u", ArgClass::kScalar, "0 or more"},
    {kRows, "image rows H", ArgClass::kScalar, "any; no pixels reads nothing"},
    {kCols, "image columns W", ArgClass::kScalar, "any; no pixels reads nothing"},
    {kRowOffsets, "row offsets", ArgClass::kInt32, "24"},
    {kColOffsets, "column offsets", ArgClass::kInt32, "24"},
    {kPairStrength, "PairStrength", ArgClass::kDouble, "H x W x 24"},
};

inline constexpr segcall::Arg kOutputs[] = {
    {kSeamMax, "TileSeamMax", ArgClass::kDouble, "t x u x 4"},
    {kInteriorMax, "TileInteriorMax", ArgClass::kDouble, "t x u"},
};

inline constexpr segcall::Call kCall = segcall::describe(kInputs, kOutputs);

// Extents stand in Output order and must agree with the arrays bindAndRun creates: t = 3 and u = 5
// give {3, 5, 4}, then {3, 5}.
template <class Counts>
std::vector<segcall::Extents> outputDims(Counts& in) {
  const long long t = in.count(kTileRows);
  const long long u = in.count(kTileCols);
  return {{t, u, 4}, {t, u}};
}

}  // namespace seamcall
