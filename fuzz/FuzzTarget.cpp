// libFuzzer target for one module, whose sources are linked into the same
// executable (SEG_FUZZ_MODULE names it): every input is decoded into a call
// and checked against the module's contract.
#include <cstdio>
#include <cstdlib>

#include "fuzz/FuzzCall.hpp"
#include "tests/support/ModuleContract.hpp"

#ifndef SEG_FUZZ_MODULE
#error "SEG_FUZZ_MODULE must name the module under test"
#endif

namespace {

const harness::Contract& moduleContract() {
  static const harness::Contract* contract = harness::findContract(SEG_FUZZ_MODULE);
  if (contract == nullptr) {
    std::fprintf(stderr, "no contract for %s\n", SEG_FUZZ_MODULE);
    std::abort();
  }
  return *contract;
}

const segfuzz::DecodeLimits& moduleLimits() {
  static const segfuzz::DecodeLimits limits =
      segfuzz::limitsFor(moduleContract().largeInput, moduleContract().largeInputElements);
  return limits;
}

}  // namespace

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

// Most mutations rewrite whole fields of the call (fuzz/FuzzCall.hpp), so
// they keep the layout and reach the sweeps; a quarter are libFuzzer's own
// byte mutations, which find layouts the field rewrites cannot.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned seed) {
  if (seed % 4 == 0 || size == 0) return LLVMFuzzerMutate(data, size, maxSize);
  return segfuzz::mutateCall(data, size, maxSize, seed / 4, moduleLimits());
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const segfuzz::DecodedCall call = segfuzz::decodeCall(data, size, moduleLimits());
  harness::checkCall(moduleContract(), &mexFunction, call.nlhs, call.views());
  return 0;
}
