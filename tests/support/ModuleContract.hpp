// What every call of a module must do, whatever its input: return outputs
// of the documented classes and shapes, or stop with a clear error through
// the host's error call; leave its inputs unchanged; and leave no host array
// behind. checkCall runs one call through the stand-in host and aborts with
// a report when any of this fails, so that a fuzzer keeps the input.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "fuzz/FuzzCall.hpp"

namespace segfuzz {

struct ExpectedOutput {
  mxClassID classId;
  std::vector<std::size_t> dims;
};

// The documented outputs of one module.
struct Contract {
  const char* module;
  int outputCount;
  // Outputs of a call that returns normally. Sets whyNot instead when the
  // inputs allow no normal return (a value the kernel cannot work with).
  std::vector<ExpectedOutput> (*expected)(const std::vector<const mxArray*>& inputs, std::string& whyNot);
  // Caps that hold the largest documented input.
  DecodeLimits limits = {};
};

// The contract of a module by name, or null when none is known.
const Contract* findContract(const std::string& module);

struct CallStats {
  std::size_t calls = 0;
  std::size_t returned = 0;
  std::map<std::string, std::size_t> errors;  // by error id
};

// Runs entry on the call's inputs with room for the call's outputs and
// checks the contract. label names the call in a report.
void checkCall(const Contract& contract, StandinEntry entry, int nlhs, const std::vector<const mxArray*>& inputs,
               CallStats* stats = nullptr, const std::string& label = "");

// A short description of a call's inputs, for reports.
std::string describeInputs(const std::vector<const mxArray*>& inputs);

}  // namespace segfuzz
