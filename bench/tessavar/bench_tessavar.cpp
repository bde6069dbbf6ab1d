// The arm I/O component's share of a simulation step. Each iteration sends
// a new 11-element command on "u", so every outputToSimulator call is a
// full servo update. Heap allocations (operator new and the malloc family)
// are counted and reported per call; the servo should make none. The timed
// call is measured by hand, less the cost of an empty timed region, which
// is reported beside it (clock_ns).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "AllocationCounter.h"
#include "ClockCost.h"
#include "TessavarHarness.h"

namespace {

using namespace tessavartest;
using testsupport::AllocationCounter;
using testsupport::BenchClock;

// A bound component on a resting arm, warmed up so that buffers which grow
// once (the command sample, the port slots) have reached their size.
struct Rig {
  Rig() : harness(TESSAVAR_MODULE_DIR), body(makeArm()) {
    ok = harness.arm() && harness.startRun(body);
    for (int i = 0; i < kJoints; ++i) body->link(linkName(i))->q() = kInitialPose[i];
    for (int s = 0; s < 16 && ok; ++s) step();
  }
  const std::vector<double>& nextCommand() {
    command[0] = (command[0] > 0 ? -1.0 : 1.0);  // new values every time
    return command;
  }
  void sendCommand() { harness.sendCommand(nextCommand()); }
  void step() { harness.step(&nextCommand()); }

  Harness harness;
  cnoid::BodyPtr body;
  std::vector<double> command = std::vector<double>(kJoints, 0.5);
  bool ok = false;
};

// outputToSimulator alone: the command is written before the timed call.
void BM_OutputToSimulator(benchmark::State& state) {
  Rig rig;
  if (!rig.ok) {
    state.SkipWithError(rig.harness.error().c_str());
    return;
  }
  const double empty = testsupport::emptyRegionSeconds();
  unsigned long long allocations = 0;
  for (auto _ : state) {
    rig.sendCommand();
    const AllocationCounter counter;
    const auto start = BenchClock::now();
    rig.harness.arm()->outputToSimulator();
    const auto end = BenchClock::now();
    allocations += counter.allocations();
    state.SetIterationTime(testsupport::netSeconds(start, end, empty));
  }
  state.counters["clock_ns"] = empty * 1e9;
  state.counters["allocs_per_call"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_OutputToSimulator)->UseManualTime();

// inputFromSimulator alone: reads the eleven angles and publishes "q".
void BM_InputFromSimulator(benchmark::State& state) {
  Rig rig;
  if (!rig.ok) {
    state.SkipWithError(rig.harness.error().c_str());
    return;
  }
  const AllocationCounter counter;
  for (auto _ : state) rig.harness.arm()->inputFromSimulator();
  state.counters["allocs_per_call"] = benchmark::Counter(static_cast<double>(counter.allocations()),
                                                         benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_InputFromSimulator);

// A whole step as the host runs it: input, a new command arrives, output.
void BM_Step(benchmark::State& state) {
  Rig rig;
  if (!rig.ok) {
    state.SkipWithError(rig.harness.error().c_str());
    return;
  }
  const AllocationCounter counter;
  for (auto _ : state) rig.step();
  state.counters["allocs_per_step"] = benchmark::Counter(static_cast<double>(counter.allocations()),
                                                         benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Step);

}  // namespace

// --help says what the program compares, then gives the library's options.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
      std::printf("%s\n\n",
                  "bench_tessavar: the arm I/O component's step hooks (a new 11-element command "
                  "each call), allocations per call.");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
