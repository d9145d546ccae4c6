// What every call of a module must do, whatever its input: return outputs
// of the classes and shapes its call description gives, or stop with a clear
// error through the host's error call; leave its inputs unchanged; and leave
// no host array behind. checkCall runs one call through the stand-in host
// and aborts with a report when any of this fails, so that a fuzzer keeps
// the input and a replay names it.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "host/CallDescription.hpp"
#include "tests/support/HostArrays.hpp"

namespace harness {

struct ExpectedOutput {
  mxClassID classId;
  Dims dims;
};

// The documented outputs of one module, from its call description.
struct Contract {
  std::string module;
  const segcall::Call* call;
  // Outputs of a call that returns normally. Sets whyNot instead when the
  // inputs allow no normal return (a value the kernel cannot work with).
  std::vector<ExpectedOutput> (*expected)(const segcall::Call& call, const std::vector<const mxArray*>& inputs,
                                          std::string& whyNot);
  // The one input (0-based, -1 for none) far larger than the others, and its
  // documented element count: the refinement kernel's 2^20-entry ring table.
  int largeInput = -1;
  std::size_t largeInputElements = 0;

  int outputCount() const { return call->outputCount; }
};

// The contract of a listed module (modules.txt) by name, or null when none
// is known.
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

// The build of the same kernel with the other NaN policy (modules.txt), or
// empty when the module has none.
std::string twinOf(const std::string& module);

// A short description of a call's inputs, for reports.
std::string describeInputs(const std::vector<const mxArray*>& inputs);

}  // namespace harness
