// libFuzzer target for one module, whose sources are linked into the same
// executable (SEG_FUZZ_MODULE names it): every input is decoded into a call
// and checked against the module's contract.
#include <cstdio>
#include <cstdlib>

#include "fuzz/CallCheck.hpp"
#include "fuzz/FuzzCall.hpp"

#ifndef SEG_FUZZ_MODULE
#error "SEG_FUZZ_MODULE must name the module under test"
#endif

namespace {

const segfuzz::Contract& moduleContract() {
  static const segfuzz::Contract* contract = segfuzz::findContract(SEG_FUZZ_MODULE);
  if (contract == nullptr) {
    std::fprintf(stderr, "no contract for %s\n", SEG_FUZZ_MODULE);
    std::abort();
  }
  return *contract;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const segfuzz::DecodedCall call = segfuzz::decodeCall(data, size, moduleContract().limits);
  segfuzz::checkCall(moduleContract(), &mexFunction, call.nlhs, call.views());
  return 0;
}
