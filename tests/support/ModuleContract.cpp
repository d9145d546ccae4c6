#include "fuzz/CallCheck.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

namespace segfuzz {

namespace {

// ---- reading inputs the way the kernels document them ----------------------

bool isNumeric(const mxArray* a) {
  const mxClassID id = mxGetClassID(a);
  return id == mxLOGICAL_CLASS || (id >= mxDOUBLE_CLASS && id <= mxUINT64_CLASS);
}

const mxArray* inputAt(const std::vector<const mxArray*>& inputs, int position) {
  return position >= 1 && static_cast<std::size_t>(position) <= inputs.size() ? inputs[position - 1] : nullptr;
}

// Element i of a numeric array as a double; NaN when there is none.
double elementAsDouble(const mxArray* a, std::size_t i) {
  if (a == nullptr || !isNumeric(a) || i >= mxGetNumberOfElements(a)) return std::nan("");
  const void* data = mxGetData(a);
  switch (mxGetClassID(a)) {
    case mxDOUBLE_CLASS: return static_cast<const double*>(data)[i];
    case mxSINGLE_CLASS: return static_cast<const float*>(data)[i];
    case mxINT32_CLASS: return static_cast<const std::int32_t*>(data)[i];
    case mxUINT32_CLASS: return static_cast<const std::uint32_t*>(data)[i];
    case mxINT16_CLASS: return static_cast<const std::int16_t*>(data)[i];
    case mxUINT16_CLASS: return static_cast<const std::uint16_t*>(data)[i];
    case mxINT8_CLASS: return static_cast<const std::int8_t*>(data)[i];
    case mxUINT8_CLASS:
    case mxLOGICAL_CLASS: return static_cast<const std::uint8_t*>(data)[i];
    case mxINT64_CLASS: return static_cast<double>(static_cast<const std::int64_t*>(data)[i]);
    case mxUINT64_CLASS: return static_cast<double>(static_cast<const std::uint64_t*>(data)[i]);
    default: return std::nan("");
  }
}

// A count or size as the kernels read it: truncated toward zero. Values
// outside the 32-bit range have no int32 reading, so a call with one cannot
// return normally.
struct Count {
  bool valid;
  long long value;
};

Count countOf(double v) {
  const double t = std::trunc(v);
  if (!(t >= -2147483648.0 && t <= 2147483647.0)) return {false, 0};
  return {true, static_cast<long long>(t)};
}

// A negative size gives an empty extent.
std::size_t extentOf(long long v) { return v < 0 ? 0 : static_cast<std::size_t>(v); }

struct Reader {
  const std::vector<const mxArray*>& inputs;
  std::string& whyNot;

  long long scalarCount(int position, const char* name) const {
    return countOfElement(position, 0, name);
  }
  long long countOfElement(int position, std::size_t index, const char* name) const {
    const Count c = countOf(elementAsDouble(inputAt(inputs, position), index));
    if (!c.valid && whyNot.empty()) {
      whyNot = std::string(name) + " (input " + std::to_string(position) + " element " + std::to_string(index + 1) +
               ") has no int32 value";
    }
    return c.value;
  }
};

std::vector<std::size_t> dims(std::initializer_list<long long> extents) {
  std::vector<std::size_t> result;
  for (long long e : extents) result.push_back(extentOf(e));
  return result;
}

// ---- the documented outputs of each module --------------------------------

std::vector<ExpectedOutput> probeOutputs(const std::vector<const mxArray*>& in, std::string& whyNot) {
  const Reader r{in, whyNot};
  const long long count = r.scalarCount(2, "count");
  return {{mxINT32_CLASS, dims({1, count})}, {mxDOUBLE_CLASS, dims({1, 1})}, {mxDOUBLE_CLASS, dims({2, 3, 4})}};
}

std::vector<ExpectedOutput> faultyOutputs(const std::vector<const mxArray*>&, std::string&) {
  return {{mxDOUBLE_CLASS, dims({1, 1})}};
}

std::vector<ExpectedOutput> refineOutputs(const std::vector<const mxArray*>& in, std::string& whyNot) {
  const Reader r{in, whyNot};
  const long long level = r.scalarCount(16, "level");
  if (whyNot.empty() && (level < 1 || level > 5)) whyNot = "level " + std::to_string(level) + " is not 1 to 5";
  if (!whyNot.empty()) return {};
  const long long h = r.countOfElement(5, static_cast<std::size_t>(level - 1), "tile-row count");
  const long long w = r.countOfElement(6, static_cast<std::size_t>(level - 1), "tile-column count");
  const long long n = r.scalarCount(18, "region count");
  return {{mxINT32_CLASS, dims({h, w})}, {mxDOUBLE_CLASS, dims({n, 5})}, {mxDOUBLE_CLASS, dims({1, n})}};
}

std::vector<ExpectedOutput> advanceOutputs(const std::vector<const mxArray*>& in, std::string& whyNot) {
  const Reader r{in, whyNot};
  const long long n = r.scalarCount(7, "region count");
  const long long h = r.scalarCount(9, "rows");
  const long long w = r.scalarCount(10, "columns");
  return {{mxINT32_CLASS, dims({h, w})}, {mxDOUBLE_CLASS, dims({n, 5})}, {mxDOUBLE_CLASS, dims({1, n})}};
}

std::vector<ExpectedOutput> gridSetupOutputs(const std::vector<const mxArray*>& in, std::string& whyNot) {
  const Reader r{in, whyNot};
  const long long t = r.scalarCount(1, "tile rows");
  const long long u = r.scalarCount(2, "tile columns");
  const long long tiles = t * u;
  const ExpectedOutput bound{mxINT32_CLASS, dims({t, u})};
  return {bound, bound, bound, bound,
          {mxINT32_CLASS, dims({1, tiles})},
          {mxDOUBLE_CLASS, dims({tiles, 5})},
          {mxINT32_CLASS, dims({2 * t, 2 * u})}};
}

std::vector<ExpectedOutput> gridSplitOutputs(const std::vector<const mxArray*>& in, std::string& whyNot) {
  const Reader r{in, whyNot};
  const long long level = r.scalarCount(3, "level");
  if (whyNot.empty() && level < 2) whyNot = "level " + std::to_string(level) + " is below 2";
  if (!whyNot.empty()) return {};
  const long long t = r.countOfElement(1, static_cast<std::size_t>(level - 1), "tile-row count");
  const long long u = r.countOfElement(2, static_cast<std::size_t>(level - 1), "tile-column count");
  const long long h = r.scalarCount(9, "image rows");
  const long long w = r.scalarCount(10, "image columns");
  const ExpectedOutput perTile{mxINT32_CLASS, dims({t, u})};
  return {perTile, perTile, perTile, perTile, perTile,
          {mxDOUBLE_CLASS, dims({t, u, 5})},
          {mxINT32_CLASS, dims({h, w, 2})}};
}

std::vector<ExpectedOutput> pairTallyOutputs(const std::vector<const mxArray*>& in, std::string& whyNot) {
  const Reader r{in, whyNot};
  const long long h = r.scalarCount(7, "image rows");
  const long long w = r.scalarCount(8, "image columns");
  const ExpectedOutput counts{mxDOUBLE_CLASS, dims({h, w, 48})};
  return {counts, counts};
}

std::vector<ExpectedOutput> seamStrengthOutputs(const std::vector<const mxArray*>& in, std::string& whyNot) {
  const Reader r{in, whyNot};
  const long long t = r.scalarCount(2, "tile rows");
  const long long u = r.scalarCount(3, "tile columns");
  return {{mxDOUBLE_CLASS, dims({t, u, 4})}, {mxDOUBLE_CLASS, dims({t, u})}};
}

// Input 21 of the refinement kernel is its 2^20-entry ring table.
const DecodeLimits kRingTableLimits = {std::size_t{1} << 16, (std::size_t{1} << 20) + (std::size_t{1} << 18), 20,
                                       std::size_t{1} << 20};

const Contract kContracts[] = {
    {"bridgeProbe_mex", 3, &probeOutputs},
    {"robustnessFaulty_mex", 1, &faultyOutputs},
    {"refineSegmentMap_mex", 3, &refineOutputs, kRingTableLimits},
    {"refineSegmentMapAlt_mex", 3, &refineOutputs, kRingTableLimits},
    {"advanceSegmentMap_mex", 3, &advanceOutputs},
    {"advanceSegmentMapAlt_mex", 3, &advanceOutputs},
    {"tileGridSetup_mex", 7, &gridSetupOutputs},
    {"tileGridSplit_mex", 7, &gridSplitOutputs},
    {"tilePairTally_mex", 2, &pairTallyOutputs},
    {"tileSeamStrength_mex", 2, &seamStrengthOutputs},
    {"tileSeamStrengthAlt_mex", 2, &seamStrengthOutputs},
};

// ---- checking --------------------------------------------------------------

// Dimensions as the host keeps them: trailing singletons past the second dropped.
std::vector<std::size_t> hostDims(std::vector<std::size_t> d) {
  while (d.size() > 2 && d.back() == 1) d.pop_back();
  return d;
}

std::string dimsText(const std::vector<std::size_t>& d) {
  std::string s;
  for (std::size_t i = 0; i < d.size(); ++i) s += (i ? "x" : "") + std::to_string(d[i]);
  return s;
}

std::vector<std::size_t> dimsOf(const mxArray* a) {
  const mwSize* d = mxGetDimensions(a);
  return std::vector<std::size_t>(d, d + mxGetNumberOfDimensions(a));
}

// A 64-bit digest of the class, dimensions and data of every input and cell
// element, to compare after the call.
struct Digest {
  std::uint64_t h = 0x9e3779b97f4a7c15ull;

  void mix(std::uint64_t word) {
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
    std::uint64_t tail = 0;
    std::memcpy(&tail, b + i, std::min<std::size_t>(n - i, 8));
    mix(tail ^ (static_cast<std::uint64_t>(n) << 56));
  }
};

void digest(const mxArray* a, Digest& d) {
  const mxClassID id = mxGetClassID(a);
  d.mix(static_cast<std::uint64_t>(id));
  const std::vector<std::size_t> extents = dimsOf(a);
  d.bytes(extents.data(), extents.size() * sizeof(std::size_t));
  const std::size_t n = mxGetNumberOfElements(a);
  if (id == mxCELL_CLASS) {
    for (std::size_t i = 0; i < n; ++i) {
      const mxArray* e = mxGetCell(a, i);
      if (e != nullptr) digest(e, d);
    }
    return;
  }
  std::size_t width = 0;
  switch (id) {
    case mxDOUBLE_CLASS: case mxINT64_CLASS: case mxUINT64_CLASS: width = 8; break;
    case mxSINGLE_CLASS: case mxINT32_CLASS: case mxUINT32_CLASS: width = 4; break;
    case mxINT16_CLASS: case mxUINT16_CLASS: case mxCHAR_CLASS: width = 2; break;
    default: width = 1; break;
  }
  d.bytes(mxGetData(a), n * width);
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
  std::fprintf(stderr, "\n*** %s broke its contract%s%s: %s\n    inputs: %s\n", contract.module,
               label.empty() ? "" : " on ", label.c_str(), what.c_str(), describeInputs(inputs).c_str());
  std::fflush(stderr);
  std::abort();
}

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

const Contract* findContract(const std::string& module) {
  for (const Contract& c : kContracts) {
    if (module == c.module) return &c;
  }
  return nullptr;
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
  const std::uint64_t before = digestAll(inputs);
  const long long liveBefore = standinLiveArrayCount();

  // The host always has room for one output; the slots are sized exactly, so
  // a store past them is a heap overflow the sanitizer sees.
  const int room = nlhs < 1 ? 1 : nlhs;
  std::vector<mxArray*> plhs(static_cast<std::size_t>(room), nullptr);
  char id[256];
  char message[4096];
  const int failed = standinCallModule(entry, nlhs, plhs.data(), static_cast<int>(inputs.size()),
                                       const_cast<const mxArray**>(inputs.data()), id, sizeof id, message,
                                       sizeof message);
  std::string problem;
  const std::string module = contract.module;
  if (failed) {
    const std::string errorId = id;
    const std::string text = message;
    if (!endsWith(errorId, ":badInput") && !endsWith(errorId, ":outOfMemory")) {
      problem = "raised an unexpected error id '" + errorId + "': " + text;
    } else if (errorId.compare(0, module.size() + 1, module + ":") != 0) {
      problem = "raised an error id '" + errorId + "' not named after the module";
    } else if (text.compare(0, module.size() + 2, module + ": ") != 0 || text.size() <= module.size() + 2) {
      problem = "raised an error without a message naming the module: '" + text + "'";
    }
    for (int slot = 0; slot < room && problem.empty(); ++slot) {
      if (plhs[slot] != nullptr) problem = "raised an error but handed over output " + std::to_string(slot + 1);
    }
    if (stats != nullptr) ++stats->errors[errorId];
  } else {
    std::string whyNot;
    const std::vector<ExpectedOutput> expected = contract.expected(inputs, whyNot);
    if (!whyNot.empty()) problem = "returned normally although " + whyNot;
    for (int slot = 0; slot < room && problem.empty(); ++slot) {
      const mxArray* out = plhs[slot];
      const std::string name = "output " + std::to_string(slot + 1);
      if (slot >= contract.outputCount) {
        if (out != nullptr) problem = "filled " + name + " beyond its " + std::to_string(contract.outputCount);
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
      } else if (dimsOf(out) != hostDims(e.dims)) {
        problem = name + " is " + dimsText(dimsOf(out)) + ", expected " + dimsText(hostDims(e.dims));
      }
    }
    if (stats != nullptr) ++stats->returned;
  }
  for (mxArray*& out : plhs) {
    mxDestroyArray(out);
    out = nullptr;
  }
  if (stats != nullptr) ++stats->calls;
  if (!problem.empty()) breach(contract, label, inputs, problem);
  if (standinLiveArrayCount() != liveBefore) {
    breach(contract, label, inputs,
           "left " + std::to_string(standinLiveArrayCount() - liveBefore) + " host array(s) alive (" +
               (failed ? "error path: " + std::string(id) : std::string("normal return")) + ")");
  }
  if (digestAll(inputs) != before) breach(contract, label, inputs, "changed its inputs");
}

}  // namespace segfuzz
