// Host arrays in the stand-in host, and one call of a module entry: the
// building blocks that the module tests, the robustness replays, the fuzz
// targets and the cross-check share.
//
//   harness::HostArray labels = harness::int32s({2, 3}, {1, 1, 2, 2, 1, 2});
//   harness::CallResult r = harness::callEntry(entry, 3, {labels.get(), ...});
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/standin/StandinHost.hpp"

namespace harness {

struct ArrayDeleter {
  void operator()(mxArray* array) const { mxDestroyArray(array); }
};
using HostArray = std::unique_ptr<mxArray, ArrayDeleter>;

using Dims = std::vector<std::size_t>;

HostArray doubles(const Dims& dims, const std::vector<double>& values);
HostArray int32s(const Dims& dims, const std::vector<std::int32_t>& values);
HostArray uint8s(const Dims& dims, const std::vector<std::uint8_t>& values);
HostArray logicals(const Dims& dims, const std::vector<std::uint8_t>& values);
HostArray scalar(double value);
// A 1 x n cell array that takes ownership of the elements.
HostArray cell(std::vector<HostArray> elements);
// An array of any class, zero-filled.
HostArray zeros(mxClassID classId, const Dims& dims);
// A copy of a numeric or logical array (not of a cell array).
HostArray copyOf(const mxArray* array);

// The arrays as a call's input list.
std::vector<const mxArray*> views(const std::vector<HostArray>& arrays);

std::vector<double> doubleValues(const mxArray* array);
std::vector<std::int32_t> int32Values(const mxArray* array);
Dims dimsOf(const mxArray* array);
// Bytes per element of a class; 0 for cell, struct and function classes.
std::size_t elementBytes(mxClassID id);
// Element i of a numeric or logical array as a double; NaN when there is none.
double elementAsDouble(const mxArray* array, std::size_t i);

struct CallResult {
  bool ok = false;
  std::string errorId;
  std::string message;
  std::vector<HostArray> outputs;  // one per slot the caller gave room for; null when unfilled
};

// Calls entry with exactly max(nlhs, 1) output slots, as the host does (a
// store past them is a heap overflow a sanitizer sees). Inputs stay owned by
// the caller.
CallResult callEntry(StandinEntry entry, int nlhs, const std::vector<const mxArray*>& inputs);

// Live arrays in the stand-in host; a call that leaks shows up as a change.
long liveArrays();

}  // namespace harness
