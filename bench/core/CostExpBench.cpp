// The cost exponential against the C library's exp over the arguments the
// move costs pass (3 times the evidence, evidence mostly in [0, 20], and the
// wider [-10, 50]). The last lines print costExp's time as a ratio of the
// library's, measured in the same run; the target is at most 2.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/CostExp.hpp"

namespace {

constexpr std::size_t kArguments = 4096;

std::vector<double> costArguments() {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> evidence(0.0, 20.0);
  std::vector<double> xs(kArguments);
  for (double& x : xs) x = 3.0 * evidence(rng);
  return xs;
}

std::vector<double> wideArguments() {
  std::mt19937_64 rng(6);
  std::uniform_real_distribution<double> u(-10.0, 50.0);
  std::vector<double> xs(kArguments);
  for (double& x : xs) x = u(rng);
  return xs;
}

template <double (*Exp)(double)>
void runOver(benchmark::State& state, const std::vector<double>& xs) {
  for (auto _ : state) {
    double sum = 0.0;
    for (double x : xs) sum += Exp(x);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * xs.size()));
}

double libraryExp(double x) { return std::exp(x); }

void BM_LibraryExp_Costs(benchmark::State& s) { runOver<&libraryExp>(s, costArguments()); }
void BM_CostExp_Costs(benchmark::State& s) { runOver<&segcore::costExp>(s, costArguments()); }
void BM_LibraryExp_Wide(benchmark::State& s) { runOver<&libraryExp>(s, wideArguments()); }
void BM_CostExp_Wide(benchmark::State& s) { runOver<&segcore::costExp>(s, wideArguments()); }
void BM_CostExpExact_Costs(benchmark::State& s) {
  std::vector<double> xs = costArguments();
  xs.resize(64);
  runOver<&segcore::costExpExact>(s, xs);
}

BENCHMARK(BM_LibraryExp_Costs);
BENCHMARK(BM_CostExp_Costs);
BENCHMARK(BM_LibraryExp_Wide);
BENCHMARK(BM_CostExp_Wide);
BENCHMARK(BM_CostExpExact_Costs);

// Keeps the console output and remembers the time per call of each run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration) nsPerCall[run.benchmark_name()] = run.GetAdjustedCPUTime();
    }
  }
  std::map<std::string, double> nsPerCall;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* ours, const char* library) {
    const auto a = reporter.nsPerCall.find(ours);
    const auto b = reporter.nsPerCall.find(library);
    if (a == reporter.nsPerCall.end() || b == reporter.nsPerCall.end() || b->second <= 0) return;
    std::printf("costExp / library exp, %s: %.2f (target <= 2)\n", ours, a->second / b->second);
  };
  ratio("BM_CostExp_Costs", "BM_LibraryExp_Costs");
  ratio("BM_CostExp_Wide", "BM_LibraryExp_Wide");
  benchmark::Shutdown();
  return 0;
}
