// The joystick reader's refresh on a FIFO: with nothing pending (what a
// periodic source pays every cycle) and draining a burst of events, beside
// the write() that brings the burst in.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/joystick.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cnoid/Joystick>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// A FIFO in a fresh directory, its writing end, and a reader on it that has
// the announcement of six axes and twelve buttons.
class Device {
 public:
  Device() {
    char pattern[] = "/tmp/bench-joystick-XXXXXX";
    directory_ = mkdtemp(pattern) ? pattern : "";
    path_ = directory_ + "/js";
    mkfifo(path_.c_str(), 0600);
    writer_ = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    std::vector<js_event> announcement;
    for (int i = 0; i < 6; ++i)
      announcement.push_back({0, 0, JS_EVENT_INIT | JS_EVENT_AXIS, uint8_t(i)});
    for (int i = 0; i < 12; ++i) {
      announcement.push_back({0, 0, JS_EVENT_INIT | JS_EVENT_BUTTON, uint8_t(i)});
    }
    write(announcement);
    joystick_ = std::make_unique<cnoid::Joystick>(path_.c_str());
  }
  ~Device() {
    joystick_.reset();
    if (writer_ >= 0) close(writer_);
    unlink(path_.c_str());
    rmdir(directory_.c_str());
  }

  bool ready() const { return joystick_ && joystick_->isReady(); }
  cnoid::Joystick& joystick() { return *joystick_; }
  void write(const std::vector<js_event>& events) {
    const ssize_t size = static_cast<ssize_t>(events.size() * sizeof(js_event));
    if (::write(writer_, events.data(), size) != size) std::abort();
  }

 private:
  std::string directory_;
  std::string path_;
  int writer_ = -1;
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
  for (int i = 0; i < count; ++i) {
    events.push_back({uint32_t(i), int16_t(i * 7), JS_EVENT_AXIS, uint8_t(i % 6)});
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

BENCHMARK_MAIN();
