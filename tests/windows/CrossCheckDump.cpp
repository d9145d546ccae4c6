// Runs one module over the calls of its fuzz seed corpus and over variants
// of them, and prints one line per call: the class, dimensions and a hash of
// the bits of every output, or the error it raised. The same source is built
// for Linux and for Windows; crosscheck.sh compares the two listings.
//
//   crosscheck_dump <module file for numbers> <module file for NaN> <corpus file or folder>...
//                   [--contrast <module file>]
//
// Variants of each seed: the seed itself; 40 with the double arrays of 8 or
// more elements, other than small whole numbers, scaled element by element
// (by factors within 2^-7 of 1 in odd variants, so that near ties are met,
// and between 0.5 and 1.5 in even ones, so that choices change); and 40 with
// one to three elements of one such array set to NaN. Calls without NaN in
// any input go to the first module file and calls with NaN to the second, so
// that a Linux listing can pair a Linux module for numbers with the Linux
// test build of the Windows NaN policy. With --contrast, every NaN call also
// goes to the other module and a count of the calls whose outputs differ is
// printed on stderr, to show the NaN calls reach a policy difference.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/FuzzCall.hpp"
#include "tests/support/ModuleContract.hpp"
#include "tests/support/ModuleHarness.hpp"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

using harness::HostArray;
using harness::Module;

constexpr int kScaledVariants = 40;
constexpr int kNanVariants = 40;
constexpr std::size_t kMinPerturbed = 8;

// A generator whose sequence is the same on every platform.
struct SplitMix {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }  // [0, 1)
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

std::uint64_t fnv(const void* data, std::size_t size, std::uint64_t h = 1469598103934665603u) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 1099511628211u;
  return h;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); !from.empty() && at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// One call's result as a line; the module's own name is replaced, since the
// Linux test build of a policy carries another name than the Windows module.
std::string describeCall(const Module& module, int nlhs, const std::vector<const mxArray*>& inputs) {
  const harness::CallResult result = module.call(nlhs, inputs);
  std::string line;
  if (!result.ok) {
    line = "error " + replaceAll(result.errorId, module.name(), "MODULE") + " " +
           replaceAll(result.message, module.name(), "MODULE");
  } else {
    line = "ok";
    for (const HostArray& output : result.outputs) {
      const mxArray* out = output.get();
      if (out == nullptr) {
        line += " -";
        continue;
      }
      char hash[32];
      std::snprintf(hash, sizeof hash, "%016llx",
                    static_cast<unsigned long long>(
                        fnv(mxGetData(out), mxGetNumberOfElements(out) * harness::elementBytes(mxGetClassID(out)))));
      line += " class" + std::to_string(static_cast<int>(mxGetClassID(out))) + ":";
      for (std::size_t d : harness::dimsOf(out)) line += std::to_string(d) + "x";
      line.back() = ':';
      line += hash;
    }
  }
  return line;
}

std::vector<std::string> corpusFiles(const std::vector<std::string>& paths) {
  std::vector<std::string> files;
  for (const std::string& path : paths) {
    if (std::filesystem::is_directory(path)) {
      std::vector<std::string> inFolder;
      for (const auto& entry : std::filesystem::directory_iterator(path)) {
        if (entry.is_regular_file()) inFolder.push_back(entry.path().string());
      }
      std::sort(inFolder.begin(), inFolder.end());
      files.insert(files.end(), inFolder.begin(), inFolder.end());
    } else {
      files.push_back(path);
    }
  }
  return files;
}

// The inputs of one variant: the seed's arrays, with changed copies of the
// ones the variant alters.
struct Variant {
  std::vector<HostArray> owned;
  std::vector<const mxArray*> inputs;
  bool hasNan = false;
};

// Offset tables, origins and other small whole numbers must stay whole, or
// the call is refused.
bool holdsSmallWholeNumbers(const mxArray* a) {
  const double* data = static_cast<const double*>(mxGetData(a));
  return std::all_of(data, data + mxGetNumberOfElements(a),
                     [](double x) { return std::fabs(x) <= 64 && x == std::trunc(x); });
}

std::vector<std::size_t> perturbableInputs(const std::vector<const mxArray*>& inputs) {
  std::vector<std::size_t> positions;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    if (mxGetClassID(inputs[k]) == mxDOUBLE_CLASS && mxGetNumberOfElements(inputs[k]) >= kMinPerturbed &&
        !holdsSmallWholeNumbers(inputs[k])) {
      positions.push_back(k);
    }
  }
  return positions;
}

double* editable(Variant& v, std::size_t k) {
  for (const HostArray& a : v.owned) {
    if (a.get() == v.inputs[k]) return static_cast<double*>(mxGetData(a.get()));
  }
  v.owned.push_back(harness::copyOf(v.inputs[k]));
  v.inputs[k] = v.owned.back().get();
  return static_cast<double*>(mxGetData(v.owned.back().get()));
}

void scale(Variant& v, const std::vector<std::size_t>& positions, SplitMix& rng, double spread) {
  for (std::size_t k : positions) {
    if (rng.next() & 1u) continue;
    double* data = editable(v, k);
    const std::size_t n = mxGetNumberOfElements(v.inputs[k]);
    for (std::size_t e = 0; e < n; ++e) data[e] *= 1.0 + (rng.unit() - 0.5) * spread;
  }
}

bool holdsNan(const mxArray* a) {
  if (a == nullptr) return false;
  if (mxGetClassID(a) == mxCELL_CLASS) {
    for (std::size_t i = 0; i < mxGetNumberOfElements(a); ++i) {
      if (holdsNan(mxGetCell(a, i))) return true;
    }
    return false;
  }
  if (mxGetClassID(a) != mxDOUBLE_CLASS) return false;
  const double* data = static_cast<const double*>(mxGetData(a));
  return std::any_of(data, data + mxGetNumberOfElements(a), [](double x) { return std::isnan(x); });
}

Variant makeVariant(const std::vector<const mxArray*>& seed, const std::string& file, int index) {
  Variant v;
  v.inputs = seed;
  if (index == 0) return v;
  const std::vector<std::size_t> positions = perturbableInputs(seed);
  if (positions.empty()) return v;
  SplitMix rng{fnv(file.data(), file.size()) + static_cast<std::uint64_t>(index)};
  const double spread = (index & 1) ? 0x1p-6 : 1.0;
  if (index <= kScaledVariants) {
    scale(v, positions, rng, spread);
    return v;
  }
  if (rng.next() & 1u) scale(v, positions, rng, spread);
  const std::size_t k = positions[rng.below(positions.size())];
  double* data = editable(v, k);
  const std::size_t n = mxGetNumberOfElements(v.inputs[k]);
  const std::size_t count = 1 + rng.below(3);
  for (std::size_t c = 0; c < count; ++c) data[rng.below(n)] = std::numeric_limits<double>::quiet_NaN();
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <module for numbers> <module for NaN> <corpus>... [--contrast <module>]\n",
                 argv[0]);
    return 2;
  }
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY);  // "\n" line ends, as on Linux
#endif
  try {
    std::vector<std::string> corpus;
    std::string contrastPath;
    for (int a = 3; a < argc; ++a) {
      if (std::string(argv[a]) == "--contrast" && a + 1 < argc) {
        contrastPath = argv[++a];
      } else {
        corpus.emplace_back(argv[a]);
      }
    }
    const Module forNumbers = Module::atPath(argv[1]);
    const Module forNan = Module::atPath(argv[2]);
    const harness::Contract* contract = harness::findContract(forNumbers.name());
    const segfuzz::DecodeLimits limits = contract != nullptr
                                             ? segfuzz::limitsFor(contract->largeInput, contract->largeInputElements)
                                             : segfuzz::DecodeLimits{};
    std::unique_ptr<Module> contrast;
    if (!contrastPath.empty()) contrast = std::make_unique<Module>(Module::atPath(contrastPath));

    long calls = 0, nanCalls = 0, contrasting = 0;
    for (const std::string& file : corpusFiles(corpus)) {
      const std::vector<std::uint8_t> bytes = segfuzz::readFile(file);
      const segfuzz::DecodedCall decoded = segfuzz::decodeCall(bytes.data(), bytes.size(), limits);
      const std::vector<const mxArray*> seed = decoded.views();
      const std::string label = std::filesystem::path(file).filename().string();
      for (int index = 0; index <= kScaledVariants + kNanVariants; ++index) {
        Variant v = makeVariant(seed, label, index);
        if (index > 0 && v.owned.empty()) continue;  // nothing to vary
        v.hasNan = std::any_of(v.inputs.begin(), v.inputs.end(), holdsNan);
        const std::string line = describeCall(v.hasNan ? forNan : forNumbers, decoded.nlhs, v.inputs);
        std::printf("%s#%d %s %s\n", label.c_str(), index, v.hasNan ? "nan" : "numbers", line.c_str());
        ++calls;
        if (v.hasNan) {
          ++nanCalls;
          if (contrast && describeCall(*contrast, decoded.nlhs, v.inputs) != line) ++contrasting;
        }
      }
    }
    std::fprintf(stderr, "%s: %ld calls, %ld with NaN\n", forNumbers.name().c_str(), calls, nanCalls);
    if (contrast) {
      std::fprintf(stderr, "policy contrast: %ld of %ld NaN calls differ from %s\n", contrasting, nanCalls,
                   contrast->name().c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "crosscheck_dump: %s\n", e.what());
    return 1;
  }
  return 0;
}
