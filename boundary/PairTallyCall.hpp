// The call of tilePairTally_mex: 9 inputs, 2 outputs.
//
//   [PairSplitCounts, PairCounts] = tilePairTally_mex(s, LabelPatches,
//       rowOffsets, colOffsets, originRows, originCols, H, W, K)
#pragma once

#include "host/CallDescription.hpp"

namespace tallycall {

using segcall::ArgClass;

// Numbered from 1 in the order of the call's argument list, so kPatchCount is 9; inserting or
// moving an entry renumbers all that follow it.
enum Input : int {
  kSide = 1,
  kLabelPatches,
  kRowOffsets,
  kColOffsets,
  kOriginRows,
  kOriginCols,
  kRows,
  kCols,
  kPatchCount,
};
// Unlike the inputs, these count from 0.
enum Output : int { kSplitCounts = 0, kPairCounts };

// The origin limits keep a whole patch inside the image: with H = 10 and s = 7 the last origin row
// is 4, covering rows 4 to 10.
inline constexpr segcall::Arg kInputs[] = {
    {kSide, "patch side s", ArgClass::kScalar, "at most 7"},
    {kLabelPatches, "LabelPatches", ArgClass::kBytes, "7 x 7 x K when s and K are positive"},
    {kRowOffsets, "row offsets", ArgClass::kDouble, "24 whole numbers"},
    {kColOffsets, "column offsets", ArgClass::kDouble, "24 whole numbers"},
    {kOriginRows, "patch origin rows", ArgClass::kDouble, "K whole numbers in 1..H - s + 1"},
    {kOriginCols, "patch origin columns", ArgClass::kDouble, "K whole numbers in 1..W - s + 1"},
    {kRows, "image rows H", ArgClass::kScalar, "0 or more"},
    {kCols, "image columns W", ArgClass::kScalar, "0 or more"},
    {kPatchCount, "patch count K", ArgClass::kScalar, "any; 0 or less tallies nothing"},
};

// The 48 is kWindowSlots written out, here and in outputDims; all three must agree, since
// tallyPairs places slot m at H*W*m.
inline constexpr segcall::Arg kOutputs[] = {
    {kSplitCounts, "PairSplitCounts", ArgClass::kDouble, "H x W x 48"},
    {kPairCounts, "PairCounts", ArgClass::kDouble, "H x W x 48"},
};

inline constexpr segcall::Call kCall = segcall::describe(kInputs, kOutputs);

// Sizes depend on H and W alone, not on K: a 4 x 5 image gives two arrays of 960 elements even
// without patches.
template <class Counts>
std::vector<segcall::Extents> outputDims(Counts& in) {
  const long long h = in.count(kRows);
  const long long w = in.count(kCols);
  return {{h, w, 48}, {h, w, 48}};
}

}  // namespace tallycall
