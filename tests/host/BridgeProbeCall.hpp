// The call of bridgeProbe_mex, the test module of the entry template:
// 2 inputs, 3 outputs.
//
//   [copy, count, zeros] = bridgeProbe_mex(values, count)
#pragma once

#include "host/CallDescription.hpp"

namespace probecall {

using segcall::ArgClass;

enum Input : int { kValues = 1, kCount };
enum Output : int { kCopy = 0, kEchoed, kZeros };

inline constexpr segcall::Arg kInputs[] = {
    {kValues, "values", ArgClass::kInt32, "count"},
    {kCount, "count", ArgClass::kScalar, "0 or more"},
};

inline constexpr segcall::Arg kOutputs[] = {
    {kCopy, "copy", ArgClass::kInt32, "1 x count"},
    {kEchoed, "count", ArgClass::kDouble, "1 x 1"},
    {kZeros, "zeros", ArgClass::kDouble, "2 x 3 x 4"},
};

inline constexpr segcall::Call kCall = segcall::describe(kInputs, kOutputs);

template <class Counts>
std::vector<segcall::Extents> outputDims(Counts& in) {
  return {{1, in.count(kCount)}, {1, 1}, {2, 3, 4}};
}

}  // namespace probecall
