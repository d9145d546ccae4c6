// Test API over the stand-in host: loads a built module file as the host
// does (dlopen; LoadLibrary in a Windows build), calls its mexFunction and
// returns the outputs or the error it raised. Host arrays and the call
// itself are in HostArrays.hpp.
//
//   harness::Module refine("refineSegmentMap_mex");
//   harness::CallResult r = refine.call(3, {labels.get(), ...});
//   ASSERT_TRUE(r.ok) << r.message;
//   std::vector<int32_t> out = harness::int32Values(r.outputs[0].get());
#pragma once

#include <string>
#include <vector>

#include "tests/support/HostArrays.hpp"

namespace harness {

// Path of a built module file, e.g. modulePath("tileGridSetup_mex") ->
// <build>/modules/tileGridSetup_mex.mexa64; a test build (bridgeProbe_mex, the
// builds with the other platform's NaN policy) is found in <build>/test-modules/.
std::string modulePath(const std::string& name);

class Module {
 public:
  // The built module of that name (modulePath).
  explicit Module(const std::string& name);
  // A module file anywhere; its name is the file's stem.
  static Module atPath(const std::string& path);
  ~Module();
  Module(Module&& other) noexcept;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  const std::string& name() const { return name_; }
  StandinEntry entry() const { return entry_; }

  // Calls mexFunction with room for nlhs outputs (at least one slot is always
  // provided, as the host does). Inputs stay owned by the caller.
  CallResult call(int nlhs, const std::vector<const mxArray*>& inputs) const {
    return callEntry(entry_, nlhs, inputs);
  }

  // Address of an exported symbol, or null.
  void* symbol(const std::string& name) const;
  bool exports(const std::string& name) const { return symbol(name) != nullptr; }

 private:
  struct FromPath {};
  Module(FromPath, const std::string& path);

  std::string name_;
  void* handle_ = nullptr;
  StandinEntry entry_ = nullptr;
};

}  // namespace harness
