/*
 * Checks a module call against what its call description promises. A static table pairs each entry
 * source with its description and a function that computes the expected outputs from the inputs;
 * joined with the list of built modules, it gives the contracts that findContract looks up by
 * name. checkCall takes a digest of the inputs and the live array count, runs the call, judges the
 * error or the outputs, frees the outputs, and then compares count and digest again. The first
 * breach found prints a report and aborts the process, so a call yields at most one report.
 */
#include "tests/support/ModuleContract.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "advance/AdvanceCall.hpp"
#include "boundary/PairTallyCall.hpp"
#include "boundary/SeamStrengthCall.hpp"
#include "pipeline/SegmentImageCall.hpp"
#include "refine/RefineCall.hpp"
#include "tests/host/BridgeProbeCall.hpp"
#include "tiles/TileGridSetupCall.hpp"
#include "tiles/TileGridSplitCall.hpp"

namespace harness {

namespace {

// ---- reading inputs the way the kernels document them ----------------------

// An expected extent that matches any size.
constexpr std::size_t kAnyExtent = static_cast<std::size_t>(-1);

// Positions are 1-based, as in the labels of a report. Zero, a negative position or one past the
// list gives null, so an input the caller left out needs no separate test.
const mxArray* inputAt(const std::vector<const mxArray*>& inputs, int position) {
  return position >= 1 && static_cast<std::size_t>(position) <= inputs.size() ? inputs[position - 1] : nullptr;
}

// The class ids from double to uint64 are contiguous, but logical lies below them and needs its
// own test. Char and cell arrays are not numeric here. The array must not be null; count tests
// that first.
bool isNumeric(const mxArray* a) {
  const mxClassID id = mxGetClassID(a);
  return id == mxLOGICAL_CLASS || (id >= mxDOUBLE_CLASS && id <= mxUINT64_CLASS);
}

// The counts of a call as the kernels read them: truncated toward zero.
// Values outside the 32-bit range have no int32 reading, so a call with one
// cannot return normally.
struct Counts {
  // The three references are borrowed from the checkCall in progress, so a Counts must not outlive
  // it. whyNot is the way a refusal gets back to the caller.
  const segcall::Call& call;
  const std::vector<const mxArray*>& inputs;
  std::string& whyNot;

  // Reads one element as the kernel would: 2.9 gives 2 and -0.5 gives 0. A null input, a
  // non-numeric class or an index past the end all become NaN and are refused. The 0 returned then
  // is a filler that lets outputDims run on; checkCall looks at whyNot before it compares any
  // shape.
  long long count(int position, std::size_t index = 0) {
    const mxArray* a = inputAt(inputs, position);
    const double v = a != nullptr && isNumeric(a) ? elementAsDouble(a, index) : std::nan("");
    const double t = std::trunc(v);
    // The range test is negated as a whole because every comparison with NaN is false; written as
    // two "outside" tests it would let NaN through to the cast. Truncation comes first, so
    // 2147483647.5 still counts as 2147483647.
    if (!(t >= -2147483648.0 && t <= 2147483647.0)) {
      refuse(segcall::inputLabel(call, position) + " element " + std::to_string(index + 1) + " has no int32 value");
      return 0;
    }
    return static_cast<long long>(t);
  }
  void refuse(const std::string& why) {
    // The first reason is kept, since later ones may only follow from the filler value 0.
    if (whyNot.empty()) whyNot = why;
  }
};

// Scalars and doubles both fall to the default, as the host holds a scalar as a 1 x 1 double.
mxClassID hostClassOf(segcall::ArgClass c) {
  switch (c) {
    case segcall::ArgClass::kInt32: return mxINT32_CLASS;
    case segcall::ArgClass::kBytes: return mxUINT8_CLASS;
    case segcall::ArgClass::kCell: return mxCELL_CLASS;
    default: return mxDOUBLE_CLASS;
  }
}

// The expected outputs of a module whose description gives outputDims.
template <std::vector<segcall::Extents> (*outputDims)(Counts&)>
std::vector<ExpectedOutput> described(const segcall::Call& call, const std::vector<const mxArray*>& inputs,
                                      std::string& whyNot) {
  // outputDims is a template argument, so each description gets its own plain function of one
  // common signature, which a table can hold as a pointer.
  Counts counts{call, inputs, whyNot};
  const std::vector<segcall::Extents> extents = outputDims(counts);
  std::vector<ExpectedOutput> expected;
  for (std::size_t slot = 0; slot < extents.size(); ++slot) {
    Dims dims;
    for (long long e : extents[slot]) {
      // The marker for a computed extent is tested before the sign, so it becomes the wildcard
      // whatever its value. Other negative extents become 0: an input count of -3 documents an
      // empty output, not a huge size_t.
      dims.push_back(e == segcall::kComputedExtent ? kAnyExtent : e < 0 ? 0 : static_cast<std::size_t>(e));
    }
    expected.push_back({hostClassOf(call.output(static_cast<int>(slot)).argClass), dims});
  }
  return expected;
}

// The deliberately faulty module of the robustness tests: a mode in, the
// 1 x 1 double out.
constexpr segcall::Arg kFaultyInputs[] = {{1, "mode", segcall::ArgClass::kScalar, "the fault to commit"}};
constexpr segcall::Arg kFaultyOutputs[] = {{0, "result", segcall::ArgClass::kDouble, "1 x 1"}};
constexpr segcall::Call kFaultyCall = segcall::describe(kFaultyInputs, kFaultyOutputs);
// Counts is taken only to fit the template above. No input is refused, so a normal return is held
// to a 1 x 1 double.
std::vector<segcall::Extents> faultyOutputDims(Counts&) { return {{1, 1}}; }

// The call description of every entry source.
struct Described {
  const char* source;
  const segcall::Call* call;
  std::vector<ExpectedOutput> (*expected)(const segcall::Call&, const std::vector<const mxArray*>&, std::string&);
  int largeInput = -1;
  std::size_t largeInputElements = 0;
};

// The source strings must equal those of the module list character by character, as they are
// joined with strcmp. The first row subtracts 1 because largeInput is 0-based; rows that stop
// after the function keep -1 and 0, meaning no large input.
const Described kDescribed[] = {
    {"refine/refineSegmentMap_mex.cpp", &refinecall::kCall, &described<&refinecall::outputDims<Counts>>,
     refinecall::kRingLookup20 - 1, refinecall::kRing20Entries},
    {"advance/advanceSegmentMap_mex.cpp", &advancecall::kCall, &described<&advancecall::outputDims<Counts>>},
    {"tiles/tileGridSetup_mex.cpp", &setupcall::kCall, &described<&setupcall::outputDims<Counts>>},
    {"tiles/tileGridSplit_mex.cpp", &splitcall::kCall, &described<&splitcall::outputDims<Counts>>},
    {"boundary/tilePairTally_mex.cpp", &tallycall::kCall, &described<&tallycall::outputDims<Counts>>},
    {"boundary/tileSeamStrength_mex.cpp", &seamcall::kCall, &described<&seamcall::outputDims<Counts>>},
    {"pipeline/segmentImage_mex.cpp", &segmentimagecall::kCall, &described<&segmentimagecall::outputDims<Counts>>},
    {"tests/host/bridgeProbe_mex.cpp", &probecall::kCall, &described<&probecall::outputDims<Counts>>},
    {"tests/robustness/robustnessFaulty_mex.cpp", &kFaultyCall, &described<&faultyOutputDims>},
};

// modules.txt, as the build wrote it out.
struct Listed {
  const char* module;
  const char* source;
  const char* twin;
};
const Listed kListed[] = {
#define SEG_LISTED_MODULE(name, source, twin) {name, source, twin},
#include "ListedModules.inc"
#undef SEG_LISTED_MODULE
};

// Every listed module with the contract of its entry source.
std::vector<Contract> listedContracts() {
  // Modules built from one source each get their own contract, with their own name and the shared
  // description. A listed module whose source has no row above gets none, and findContract then
  // returns null for it.
  std::vector<Contract> contracts;
  for (const Listed& m : kListed) {
    for (const Described& d : kDescribed) {
      if (std::strcmp(m.source, d.source) == 0) {
        contracts.push_back({m.module, d.call, d.expected, d.largeInput, d.largeInputElements});
      }
    }
  }
  return contracts;
}

// ---- checking --------------------------------------------------------------

// Dimensions as the host keeps them: trailing singletons past the second dropped.
std::vector<std::size_t> hostDims(std::vector<std::size_t> d) {
  while (d.size() > 2 && d.back() == 1) d.pop_back();
  // {3, 4, 1, 1} becomes {3, 4}, while {3, 1} stays as it is.
  return d;
}

// An extent that may be anything prints as a star: {2, kAnyExtent} gives "2x*".
std::string dimsText(const std::vector<std::size_t>& d) {
  std::string s;
  for (std::size_t i = 0; i < d.size(); ++i) s += (i ? "x" : "") + (d[i] == kAnyExtent ? "*" : std::to_string(d[i]));
  return s;
}

// The ranks must agree, so the expected dimensions have to pass through hostDims first.
bool dimsMatch(const std::vector<std::size_t>& actual, const std::vector<std::size_t>& expected) {
  if (actual.size() != expected.size()) return false;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (expected[i] != kAnyExtent && actual[i] != expected[i]) return false;
  }
  return true;
}

// A 64-bit digest of the class, dimensions and data of every input and cell
// element, to compare after the call.
struct Digest {
  std::uint64_t h = 0x9e3779b97f4a7c15ull;

  void mix(std::uint64_t word) {
    // The running state enters each step, so the order of the words matters and not just their
    // set.
    h ^= word + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h *= 0xff51afd7ed558ccdull;
  }
  // Inputs past a megabyte are sampled every 16th word; a module that
  // writes into a big input still shows up within a few calls.
  void bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    const std::size_t step = n > (std::size_t{1} << 20) ? 128 : 8;
    std::size_t i = 0;
    for (; i + step <= n; i += step) {
      std::uint64_t w;
      std::memcpy(&w, b + i, 8);
      mix(w);
    }
    // Copies up to 8 bytes that the loop left over and pads them with zeros. For n = 20 the loop
    // takes bytes 0 to 15 and the tail the last 4. Mixing in n sets apart data that differs only
    // by such padding.
    std::uint64_t tail = 0;
    std::memcpy(&tail, b + i, std::min<std::size_t>(n - i, 8));
    mix(tail ^ (static_cast<std::uint64_t>(n) << 56));
  }
};

void digest(const mxArray* a, Digest& d) {
  const mxClassID id = mxGetClassID(a);
  d.mix(static_cast<std::uint64_t>(id));
  const std::vector<std::size_t> extents = dimsOf(a);
  // The extents are hashed besides the data, so a 2 x 3 input reshaped to 3 x 2 shows up although
  // its bytes are the same.
  d.bytes(extents.data(), extents.size() * sizeof(std::size_t));
  const std::size_t n = mxGetNumberOfElements(a);
  // A cell holds pointers, so its elements are followed recursively; this also covers cells within
  // cells.
  if (id == mxCELL_CLASS) {
    for (std::size_t i = 0; i < n; ++i) {
      const mxArray* e = mxGetCell(a, i);
      if (e != nullptr) digest(e, d);
    }
    return;
  }
  d.bytes(mxGetData(a), n * std::max<std::size_t>(elementBytes(id), 1));
}

std::uint64_t digestAll(const std::vector<const mxArray*>& inputs) {
  Digest d;
  for (const mxArray* a : inputs) {
    if (a != nullptr) digest(a, d);
  }
  return d.h;
}

[[noreturn]] void breach(const Contract& contract, const std::string& label,
                         const std::vector<const mxArray*>& inputs, const std::string& what) {
  // The inputs are described here, while they are still alive, because nothing runs after the
  // abort. abort need not flush streams, hence the explicit flush.
  std::fprintf(stderr, "\n*** %s broke its contract%s%s: %s\n    inputs: %s\n", contract.module.c_str(),
               label.empty() ? "" : " on ", label.c_str(), what.c_str(), describeInputs(inputs).c_str());
  std::fflush(stderr);
  std::abort();
}

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

const Contract* findContract(const std::string& module) {
  // Built on the first call and not changed afterwards, so the returned pointers stay valid for
  // later calls.
  static const std::vector<Contract> contracts = listedContracts();
  for (const Contract& c : contracts) {
    if (module == c.module) return &c;
  }
  return nullptr;
}

// An unknown module and one without a twin both give the empty string; bothBuildsOf turns either
// into an exception.
std::string twinOf(const std::string& module) {
  for (const Listed& m : kListed) {
    if (module == m.module) return m.twin;
  }
  return "";
}

std::string describeInputs(const std::vector<const mxArray*>& inputs) {
  std::ostringstream out;
  out << inputs.size() << " input(s)";
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    const mxArray* a = inputs[k];
    out << (k ? "; " : ": ") << (k + 1) << "=";
    if (a == nullptr) {
      out << "null";
      continue;
    }
    // Indexed by the numeric mxClassID, so the order of the names must follow that enumeration.
    static const char* const kNames[] = {"unknown", "cell",  "struct", "logical", "char",   "void",
                                         "double",  "single", "int8",   "uint8",   "int16",  "uint16",
                                         "int32",   "uint32", "int64",  "uint64",  "function"};
    const int id = mxGetClassID(a);
    out << (id >= 0 && id <= 16 ? kNames[id] : "?") << " " << dimsText(dimsOf(a));
    const std::size_t n = mxGetNumberOfElements(a);
    if (id != mxCELL_CLASS && n > 0) {
      out << " [";
      for (std::size_t i = 0; i < n && i < 4; ++i) out << (i ? " " : "") << elementAsDouble(a, i);
      out << (n > 4 ? " ...]" : "]");
    }
  }
  return out.str();
}

void checkCall(const Contract& contract, StandinEntry entry, int nlhs, const std::vector<const mxArray*>& inputs,
               CallStats* stats, const std::string& label) {
  // Both readings are taken before the call; the input arrays must stay alive until the last
  // comparison below.
  const std::uint64_t before = digestAll(inputs);
  const long liveBefore = liveArrays();

  CallResult result = callEntry(entry, nlhs, inputs);
  const bool failed = !result.ok;
  const int room = static_cast<int>(result.outputs.size());
  std::string problem;
  const std::string module = contract.module;
  if (failed) {
    const std::string& errorId = result.errorId;
    const std::string& text = result.message;
    // An error passes only as "<module>:badInput" or "<module>:outOfMemory", with a message that
    // starts with "<module>: " and has some text after it.
    if (!endsWith(errorId, ":badInput") && !endsWith(errorId, ":outOfMemory")) {
      problem = "raised an unexpected error id '" + errorId + "': " + text;
    } else if (errorId.compare(0, module.size() + 1, module + ":") != 0) {
      problem = "raised an error id '" + errorId + "' not named after the module";
    } else if (text.compare(0, module.size() + 2, module + ": ") != 0 || text.size() <= module.size() + 2) {
      problem = "raised an error without a message naming the module: '" + text + "'";
    }
    for (int slot = 0; slot < room && problem.empty(); ++slot) {
      if (result.outputs[slot] != nullptr) {
        problem = "raised an error but handed over output " + std::to_string(slot + 1);
      }
    }
    if (stats != nullptr) ++stats->errors[errorId];
  } else {
    std::string whyNot;
    const std::vector<ExpectedOutput> expected = contract.expected(*contract.call, inputs, whyNot);
    // A normal return on inputs that allow none is itself a breach. Setting problem here also
    // skips the loop, whose shapes would rest on filler counts.
    if (!whyNot.empty()) problem = "returned normally although " + whyNot;
    for (int slot = 0; slot < room && problem.empty(); ++slot) {
      const mxArray* out = result.outputs[slot].get();
      const std::string name = "output " + std::to_string(slot + 1);
      // A caller may give more room than the module has outputs; the surplus slots must stay null.
      // Slots within the count must be filled, slot 0 even when nlhs is 0.
      if (slot >= contract.outputCount()) {
        if (out != nullptr) problem = "filled " + name + " beyond its " + std::to_string(contract.outputCount());
        continue;
      }
      if (out == nullptr) {
        problem = "left " + name + " empty";
        continue;
      }
      const ExpectedOutput& e = expected[static_cast<std::size_t>(slot)];
      if (mxGetClassID(out) != e.classId) {
        problem = name + " has class id " + std::to_string(mxGetClassID(out)) + ", expected " +
                  std::to_string(e.classId);
      } else if (!dimsMatch(dimsOf(out), hostDims(e.dims))) {
        problem = name + " is " + dimsText(dimsOf(out)) + ", expected " + dimsText(hostDims(e.dims));
      }
    }
    if (stats != nullptr) ++stats->returned;
  }
  const std::string errorId = result.errorId;
  // The outputs are host arrays too and must go before the live count is compared: three outputs
  // still held would look like three leaked arrays.
  result.outputs.clear();
  if (stats != nullptr) ++stats->calls;
  if (!problem.empty()) breach(contract, label, inputs, problem);
  // The test is for any difference, so a call that destroys an array it does not own is caught as
  // well and reported with a negative number.
  if (liveArrays() != liveBefore) {
    breach(contract, label, inputs,
           "left " + std::to_string(liveArrays() - liveBefore) + " host array(s) alive (" +
               (failed ? "error path: " + errorId : std::string("normal return")) + ")");
  }
  if (digestAll(inputs) != before) breach(contract, label, inputs, "changed its inputs");
}

}  // namespace harness
