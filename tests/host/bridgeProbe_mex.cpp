// A module that exists only to exercise the entry template: it reads an int32
// array and a count, and fills three outputs.
#include <cstdint>

#include "host/MexEntry.hpp"
#include "tests/host/BridgeProbeCall.hpp"

namespace {

using namespace probecall;

void bindAndRun(mexbridge::EntryContext& context, mexbridge::OutputSlots& outputs) {
  const std::int32_t count = context.count(kCount);
  const auto values = context.int32s(kValues, static_cast<std::size_t>(count));

  auto copy = outputs.createInt32s(kCopy, {1, static_cast<std::size_t>(count)});
  for (std::int32_t i = 0; i < count; ++i) copy[i] = values[i];
  auto echoed = outputs.createDoubleMatrix(kEchoed, 1, 1);
  echoed[0] = count;
  outputs.createDoubles(kZeros, {2, 3, 4});
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  mexbridge::runEntry(mexbridge::kModuleName, kCall, nlhs, plhs, nrhs, prhs, &bindAndRun);
}
