// The call of the native segmentation (segmentImage_mex): 11 inputs and an
// optional 12th, 5 outputs.
//
//   [labels, features, grid, levels, stageMs] = segmentImage_mex(image, H, W, K,
//       compactness, evidence, edgeScale, levels, tileMoves, minSize, pixelPasses, threads)
//
// The toolbox's segmentImage checks and parses the options and passes them
// here by position.
#pragma once

#include "host/CallDescription.hpp"

namespace segmentimagecall {

using segcall::ArgClass;

enum Input : int {
  kImage = 1,
  kRows,
  kCols,
  kK,
  kCompactness,
  kEvidence,
  kEdgeScale,
  kLevels,
  kTileMoves,
  kMinSize,
  kPixelPasses,
  kThreads,
};

enum Output : int { kOutLabels = 0, kOutFeatures, kOutGrid, kOutLevels, kOutStages };

inline constexpr segcall::Arg kInputs[] = {
    {kImage, "image", ArgClass::kDouble, "H x W x 3: double sRGB (finite), or uint8, or uint16"},
    {kRows, "H", ArgClass::kScalar, "a whole number, 2 or more"},
    {kCols, "W", ArgClass::kScalar, "a whole number, 2 or more; 24 x H x W below 2^31"},
    {kK, "K", ArgClass::kScalar, "finite, 1 or more"},
    {kCompactness, "compactness", ArgClass::kScalar, "positive"},
    {kEvidence, "evidence", ArgClass::kScalar, "0 none, 1 seam, 2 colour"},
    {kEdgeScale, "edgeScale", ArgClass::kScalar, "any number"},
    {kLevels, "levels", ArgClass::kScalar, "a whole number from 1 to 5"},
    {kTileMoves, "tileMoves", ArgClass::kScalar, "0 or 1"},
    {kMinSize, "minSize", ArgClass::kScalar, "any number; NaN for the default"},
    {kPixelPasses, "pixelPasses", ArgClass::kScalar, "a whole number from 0 to 100"},
    {kThreads, "threads", ArgClass::kScalar, "optional (default 1); a whole number, 0 for one per core"},
};

inline constexpr segcall::Arg kOutputs[] = {
    {kOutLabels, "labels", ArgClass::kInt32, "H x W, 1..K'"},
    {kOutFeatures, "features", ArgClass::kDouble, "K' x 5"},
    {kOutGrid, "grid", ArgClass::kDouble, "1 x 2, level-1 tile rows and columns"},
    {kOutLevels, "levels", ArgClass::kDouble, "1 x 1, the deepest level refined"},
    {kOutStages, "stageMs", ArgClass::kDouble, "1 x 8, milliseconds per stage"},
};

inline constexpr segcall::Call kCall = segcall::describe(kInputs, kOutputs);

template <class Counts>
std::vector<segcall::Extents> outputDims(Counts& in) {
  const long long h = in.count(kRows);
  const long long w = in.count(kCols);
  return {{h, w}, {segcall::kComputedExtent, 5}, {1, 2}, {1, 1}, {1, 8}};
}

}  // namespace segmentimagecall
