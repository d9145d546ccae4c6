// Test API over the stand-in host: builds host arrays, loads a built module
// file as the host does (dlopen; LoadLibrary in a Windows build), calls its
// mexFunction and returns the outputs or the error it raised.
//
//   harness::Module refine("refineSegmentMap_mex");
//   harness::CallResult r = refine.call(3, {labels.get(), ...});
//   ASSERT_TRUE(r.ok) << r.message;
//   std::vector<int32_t> out = harness::int32Values(r.outputs[0].get());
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

std::vector<double> doubleValues(const mxArray* array);
std::vector<std::int32_t> int32Values(const mxArray* array);
Dims dimsOf(const mxArray* array);

struct CallResult {
  bool ok = false;
  std::string errorId;
  std::string message;
  std::vector<HostArray> outputs;  // one per slot the caller gave room for; null when unfilled
};

// Path of a built module file, e.g. modulePath("tileGridSetup_mex") ->
// <build>/modules/tileGridSetup_mex.mexa64; a test build (bridgeProbe_mex, the
// builds with the other platform's NaN policy) is found in <build>/test-modules/.
std::string modulePath(const std::string& name);

class Module {
 public:
  explicit Module(const std::string& name);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // Calls mexFunction with room for nlhs outputs (at least one slot is always
  // provided, as the host does). Inputs stay owned by the caller.
  CallResult call(int nlhs, const std::vector<const mxArray*>& inputs) const;

  // Address of an exported symbol, or null.
  void* symbol(const std::string& name) const;
  bool exports(const std::string& name) const { return symbol(name) != nullptr; }

 private:
  void* handle_ = nullptr;
  StandinEntry entry_ = nullptr;
};

// Live arrays in the stand-in host; a call that leaks shows up as a change.
long liveArrays();

}  // namespace harness
