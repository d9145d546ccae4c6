// The vocabulary of a module's call description: the position, name and
// requirement of every input and output, written once per module in a small
// header beside its entry (refine/RefineCall.hpp, ...). The entry's checks
// and messages, the test harness, the fuzz contracts and the seed corpus all
// read the same description. Plain C++: no host type.
//
// Each *Call.hpp holds, in its own namespace:
//   Input / Output  the 1-based input positions and 0-based output slots
//   kCall           the description (names, classes, what each must be)
//   outputDims(r)   the extents of the outputs of a call that returns
//                   normally, from the counts the call's inputs give
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace segcall {

// What an argument is, as the entry checks it.
enum class ArgClass : std::uint8_t {
  kScalar,  // a numeric or logical array, read as its first element
  kDouble,
  kInt32,
  kBytes,   // int8, uint8 or logical
  kCell,
};

struct Arg {
  int position;       // 1-based input position, or 0-based output slot
  const char* name;   // as the messages name it
  ArgClass argClass;
  const char* needs;  // element count (in terms of the other inputs) and range
};

struct Call {
  const Arg* inputs;
  int inputCount;
  const Arg* outputs;
  int outputCount;

  const Arg& input(int position) const { return inputs[position - 1]; }
  const Arg& output(int slot) const { return outputs[slot]; }
};

template <std::size_t In, std::size_t Out>
constexpr Call describe(const Arg (&inputs)[In], const Arg (&outputs)[Out]) {
  return {inputs, static_cast<int>(In), outputs, static_cast<int>(Out)};
}

// "input 7 (LabelMap)": how every message names an input.
inline std::string inputLabel(const Call& call, int position) {
  const char* name = position >= 1 && position <= call.inputCount ? call.input(position).name : "?";
  return "input " + std::to_string(position) + " (" + name + ")";
}

// "output 1 (TileSeamMax)": how messages name the output of a 0-based slot.
inline std::string outputLabel(const Call& call, int slot) {
  const char* name = slot >= 0 && slot < call.outputCount ? call.output(slot).name : "?";
  return "output " + std::to_string(slot + 1) + " (" + name + ")";
}

// Extents of one output; negative counts give empty extents.
using Extents = std::vector<long long>;
// An extent the call computes (a region count): any size is its documented one.
constexpr long long kComputedExtent = -(1LL << 62);

}  // namespace segcall
