// Replays fuzz inputs against a built module file, through the stand-in host
// as the host loads it, and checks every call against the module's contract
// (tests/support/ModuleContract.hpp). With --variants each input is also called with every
// shorter input list and with each input in turn replaced by a wrong array,
// which drives the entry checks through their error paths; with --repeat the
// whole set runs several times, for leak checkers watching from outside.
// A call that runs longer than the per-call bound (--call-timeout, default
// 60 s, generous for a loaded machine: the calls here take milliseconds) is
// reported as a hang.
//
//   robustness_replay <module> <file or folder>... [--variants] [--repeat N]
//                     [--call-timeout S] [--describe] [--expect-breach]
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/FuzzCall.hpp"
#include "tests/support/ModuleContract.hpp"
#include "tests/support/ModuleHarness.hpp"

namespace {

using harness::HostArray;

// What is running, for the watchdog's report.
char g_running[512];

// With --expect-breach a contract breach (which aborts) ends the run with
// success, and a run without one fails: the checks' own tests use it.
extern "C" void breachAsExpected(int) { _exit(0); }

extern "C" void reportHang(int) {
  static const char kText[] = "\n*** call exceeded the time bound (a hang): ";
  ssize_t ignored = write(STDERR_FILENO, kText, sizeof kText - 1);
  ignored = write(STDERR_FILENO, g_running, std::strlen(g_running));
  ignored = write(STDERR_FILENO, "\n", 1);
  (void)ignored;
  std::abort();
}

std::vector<std::string> inputFiles(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) throw std::runtime_error("no such file or folder: " + path);
  if (!S_ISDIR(info.st_mode)) return {path};
  std::vector<std::string> files;
  if (DIR* dir = opendir(path.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.empty() || name[0] == '.') continue;
      files.push_back(path + "/" + name);
    }
    closedir(dir);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Arrays that stand in for one input to take the entry checks down their
// error paths: empty, a cell where numbers are expected, and scalars that
// are not a valid count, size or position.
std::vector<HostArray> wrongArrays() {
  std::vector<HostArray> wrong;
  wrong.push_back(harness::zeros(mxDOUBLE_CLASS, {0, 0}));
  wrong.push_back(harness::zeros(mxCELL_CLASS, {1, 1}));
  wrong.push_back(harness::scalar(std::nan("")));
  wrong.push_back(harness::scalar(1e10));
  wrong.push_back(harness::int32s({1, 1}, {-1}));
  return wrong;
}

struct Replay {
  const harness::Contract& contract;
  StandinEntry entry;
  unsigned callTimeout;
  harness::CallStats stats;

  void call(int nlhs, const std::vector<const mxArray*>& inputs, const std::string& label) {
    std::snprintf(g_running, sizeof g_running, "%s on %s", contract.module.c_str(), label.c_str());
    alarm(callTimeout);
    harness::checkCall(contract, entry, nlhs, inputs, &stats, label);
    alarm(0);
  }

  void variants(const segfuzz::DecodedCall& decoded, const std::vector<HostArray>& wrong, const std::string& label) {
    const std::vector<const mxArray*> inputs = decoded.views();
    for (int nlhs : {0, 1, contract.outputCount()}) call(nlhs, inputs, label + " with nlhs " + std::to_string(nlhs));
    for (std::size_t count = 0; count < inputs.size(); ++count) {
      const std::vector<const mxArray*> prefix(inputs.begin(), inputs.begin() + static_cast<long>(count));
      call(decoded.nlhs, prefix, label + " with " + std::to_string(count) + " inputs");
    }
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      for (std::size_t w = 0; w < wrong.size(); ++w) {
        std::vector<const mxArray*> changed = inputs;
        changed[k] = wrong[w].get();
        call(decoded.nlhs, changed, label + " with input " + std::to_string(k + 1) + " as wrong array " +
                                        std::to_string(w + 1));
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <module> <file or folder>... [--variants] [--repeat N] [--call-timeout S] [--describe] [--expect-breach]\n", argv[0]);
    return 2;
  }
  try {
    const std::string module = argv[1];
    const harness::Contract* contract = harness::findContract(module);
    if (contract == nullptr) throw std::runtime_error("no contract for " + module);
    bool withVariants = false;
    bool describe = false;
    unsigned callTimeout = 60;
    bool expectBreach = false;
    int repeat = 1;
    std::vector<std::string> files;
    for (int i = 2; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "--variants") {
        withVariants = true;
      } else if (arg == "--expect-breach") {
        expectBreach = true;
      } else if (arg == "--describe") {
        describe = true;
      } else if (arg == "--call-timeout" && i + 1 < argc) {
        callTimeout = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
      } else if (arg == "--repeat" && i + 1 < argc) {
        repeat = std::max(1, std::atoi(argv[++i]));
      } else {
        for (const std::string& f : inputFiles(arg)) files.push_back(f);
      }
    }
    if (files.empty()) throw std::runtime_error("no inputs to replay");

    const harness::Module loaded(module);
    const segfuzz::DecodeLimits limits = segfuzz::limitsFor(contract->largeInput, contract->largeInputElements);
    std::signal(SIGALRM, reportHang);
    if (expectBreach) std::signal(SIGABRT, breachAsExpected);
    Replay replay{*contract, loaded.entry(), callTimeout, {}};
    const long liveAtStart = harness::liveArrays();
    {
      const std::vector<HostArray> wrong = wrongArrays();
      for (int round = 0; round < repeat; ++round) {
        for (const std::string& file : files) {
          const std::vector<std::uint8_t> bytes = segfuzz::readFile(file);
          const segfuzz::DecodedCall decoded = segfuzz::decodeCall(bytes.data(), bytes.size(), limits);
          if (describe) {
            std::printf("%s: nlhs %d, %s\n", file.c_str(), decoded.nlhs,
                        harness::describeInputs(decoded.views()).c_str());
            std::fflush(stdout);
          }
          replay.call(decoded.nlhs, decoded.views(), file);
          if (withVariants) replay.variants(decoded, wrong, file);
        }
      }
    }
    segfuzz::releaseCachedInputs();
    if (harness::liveArrays() != liveAtStart) {
      std::fprintf(stderr, "%ld host arrays left alive\n", harness::liveArrays() - liveAtStart);
      return 1;
    }
    if (expectBreach) {
      std::fprintf(stderr, "robustness_replay: expected a contract breach, found none\n");
      return 1;
    }
    std::printf("%s: %zu inputs x %d, %zu calls: %zu returned", module.c_str(), files.size(), repeat,
                replay.stats.calls, replay.stats.returned);
    for (const auto& [id, count] : replay.stats.errors) std::printf(", %zu raised %s", count, id.c_str());
    std::printf("\n");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "robustness_replay: %s\n", e.what());
    return 1;
  }
}
