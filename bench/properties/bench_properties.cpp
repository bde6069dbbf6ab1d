// coil::Properties::load of n keys, all under one parent (the shape of a
// long list of component parameters) and each under its own parent. The
// complexity fit that Google Benchmark reports should be O(N): before the
// children were indexed, 10k to 80k keys under one parent took 0.3 to 14 s.
#include <benchmark/benchmark.h>

#include <coil/Properties.h>
#include <cstdio>
#include <cstring>

#include <sstream>
#include <string>

namespace {

std::string configText(long keys, bool oneParent) {
  std::string text;
  for (long i = 0; i < keys; ++i) {
    text += oneParent ? "Category.Pelorine.conf.default.p" + std::to_string(i)
                      : "Category.C" + std::to_string(i) + ".conf.default.p";
    text += ": " + std::to_string(i) + "\n";
  }
  return text;
}

void load(benchmark::State& state, bool oneParent) {
  const std::string text = configText(state.range(0), oneParent);
  for (auto _ : state) {
    coil::Properties p;
    std::istringstream in(text);
    std::string error;
    benchmark::DoNotOptimize(p.load(in, error));
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_LoadKeysUnderOneParent(benchmark::State& state) { load(state, true); }
void BM_LoadKeysEachUnderItsOwnParent(benchmark::State& state) { load(state, false); }

BENCHMARK(BM_LoadKeysUnderOneParent)
    ->RangeMultiplier(2)
    ->Range(10000, 80000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadKeysEachUnderItsOwnParent)
    ->RangeMultiplier(2)
    ->Range(10000, 80000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

}  // namespace

// --help says what the program compares, then gives the library's options.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
      std::printf("%s\n\n",
                  "bench_properties: coil::Properties::load of N keys under one parent and under "
                  "one parent each; the complexity fit should be O(N).");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
