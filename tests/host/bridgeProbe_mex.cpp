// A module that exists only to exercise the entry template: it reads an int32
// array and a count, and fills three outputs.
#include <cstdint>

#include "host/MexEntry.hpp"

namespace {

enum Input { kValues = 1, kCount = 2 };

void bindAndRun(mexbridge::EntryContext& context, mexbridge::OutputSlots& outputs) {
  const std::int32_t count = context.truncatedScalar(kCount, "count");
  if (count < 0) context.fail("input 2 (count) must be 0 or more, got %d", count);
  const auto values = context.int32s(kValues, "values", static_cast<std::size_t>(count));

  auto copy = outputs.createInt32s(0, {1, static_cast<std::size_t>(count)});
  for (std::int32_t i = 0; i < count; ++i) copy[i] = values[i];
  auto echoed = outputs.createDoubleMatrix(1, 1, 1);
  echoed[0] = count;
  outputs.createDoubles(2, {2, 3, 4});
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  mexbridge::runEntry(mexbridge::kModuleName, nlhs, plhs, nrhs, prhs, &bindAndRun);
}
