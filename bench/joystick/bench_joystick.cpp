// The joystick reader's refresh on a FIFO: with nothing pending (what a
// periodic source pays every cycle) and draining a burst of events, beside
// the write() that brings the burst in.

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdio>
#include <cstring>

#include <cnoid/Joystick>
#include <memory>
#include <string>
#include <vector>

#include "JoystickEvents.h"
#include "ScratchDir.h"

namespace {

// A FIFO in a fresh directory, its writing end, and a reader on it that has
// the announcement of six axes and twelve buttons.
class Device {
 public:
  Device() : path_(directory_.fifo("js")), writer_(path_) {
    writer_.write(testsupport::announcement(6, 12));
    joystick_ = std::make_unique<cnoid::Joystick>(path_.c_str());
  }

  bool ready() const { return joystick_ && joystick_->isReady(); }
  cnoid::Joystick& joystick() { return *joystick_; }
  void write(const std::vector<js_event>& events) { writer_.write(events); }

 private:
  testsupport::ScratchDir directory_{"bench-joystick"};
  std::string path_;
  testsupport::FifoWriter writer_;
  std::unique_ptr<cnoid::Joystick> joystick_;
};

void BM_RefreshIdle(benchmark::State& state) {
  Device device;
  if (!device.ready()) {
    state.SkipWithError("the reader did not open the FIFO");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(device.joystick().readCurrentState());
}
BENCHMARK(BM_RefreshIdle);

std::vector<js_event> burst(int count) {
  std::vector<js_event> events;
  events.reserve(count);
  for (int i = 0; i < count; ++i) {
    events.push_back(testsupport::makeEvent(JS_EVENT_AXIS, i % 6, i * 7, uint32_t(i)));
  }
  return events;
}

void BM_WriteBurst(benchmark::State& state) {
  Device device;
  const std::vector<js_event> events = burst(static_cast<int>(state.range(0)));
  char sink[64 * 1024];
  const int fd = device.joystick().fileDescriptor();
  for (auto _ : state) {
    device.write(events);
    // Empties the FIFO with one raw read, the least a reader must do.
    benchmark::DoNotOptimize(read(fd, sink, sizeof(sink)));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteBurst)->Arg(1)->Arg(18)->Arg(256);

void BM_WriteBurstAndRefresh(benchmark::State& state) {
  Device device;
  const std::vector<js_event> events = burst(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    device.write(events);
    benchmark::DoNotOptimize(device.joystick().readCurrentState());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteBurstAndRefresh)->Arg(1)->Arg(18)->Arg(256);

}  // namespace

// --help says what the program compares, then gives the library's options.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
      std::printf(
          "%s\n\n",
          "bench_joystick: the joystick reader's refresh on a FIFO, idle and draining a burst of "
          "1, 18 and 256 events, beside the write() that brings the burst in and one raw read.");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
