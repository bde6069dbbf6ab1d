// One cycle of the joystick source, Quandrel, as the manager runs it: a tick
// of the simulation context with the component active on a six-axis,
// twelve-button joystick made of a FIFO, its Analog and Button outputs
// connected. Before each cycle a burst of events is written into the FIFO,
// so every cycle has them pending. Beside it, the raw calls that take the
// same burst out of a FIFO, as the reader makes them (a read kept waiting
// in io_uring into its 512-event buffer, queued again until it finds the
// FIFO empty): the cost of the cycle beyond that is the reader's decoding,
// the component and the ports.
//
// Both are timed by hand, less the cost of an empty timed region (reported
// as clock_ns). Every allocation in the process (operator new and the
// malloc family) is counted; allocs_per_cycle and frees_per_cycle count
// only those made inside the timed cycle.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <liburing.h>
#include <linux/joystick.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

// The data types first: the port templates see only the Any operators declared before them.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <rtm/InPort.h>
#include <rtm/Manager.h>

#include <rtm/OutPortBase.h>
#include "AllocationCounter.h"
#include "ClockCost.h"
#include "JoystickEvents.h"
#include "ManagerArgs.h"
#include "PairedTimer.h"
#include "ScratchDir.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kAxes = 6;
constexpr int kButtons = 12;
// What the joystick reader takes in one read at most.
constexpr std::size_t kReadBufferEvents = 512;

using testsupport::BenchClock;

using testsupport::makeEvent;

// n events, axis moves and button changes taking turns over every control.
std::vector<js_event> burst(int n) {
  std::vector<js_event> events;
  for (int i = 0; i < n; ++i) {
    const int k = i / 2;
    events.push_back(i % 2 == 0 ? makeEvent(JS_EVENT_AXIS, k % kAxes, (k * 4099) % 65535 - 32767)
                                : makeEvent(JS_EVENT_BUTTON, k % kButtons, k & 1));
  }
  return events;
}

bool writeAll(int fd, const std::vector<js_event>& events) {
  const std::size_t size = events.size() * sizeof(js_event);
  return size == 0 || ::write(fd, events.data(), size) == static_cast<ssize_t>(size);
}

// A FIFO read the way the joystick reader reads its device: a read waits
// in io_uring; a drain collects it and queues the next, which reads at once
// whatever else is there, until one finds the FIFO empty and stays waiting.
// Without io_uring, read() until the FIFO is empty, as the reader then does.
class RawStream {
 public:
  explicit RawStream(int fd) : fd_(fd) { ring_ = io_uring_queue_init(2, &uring_, 0) == 0; }
  ~RawStream() {
    if (ring_) io_uring_queue_exit(&uring_);  // the FIFO is closed after it
  }
  RawStream(const RawStream&) = delete;
  RawStream& operator=(const RawStream&) = delete;

  bool usesIoUring() const { return ring_; }

  // Returns the bytes taken; counts the system calls made.
  std::size_t drain() {
    std::size_t bytes = 0;
    if (inFlight_) {
      ssize_t n = 0;
      if (!take(n)) return 0;
      while (n > 0) {
        bytes += static_cast<std::size_t>(n);
        start();
        if (!take(n)) return bytes;
      }
    }
    ssize_t n;
    while ((n = ::read(fd_, buffer_, sizeof(buffer_))) > 0) {
      ++calls_;
      bytes += static_cast<std::size_t>(n);
    }
    ++calls_;
    if (ring_) start();
    return bytes;
  }

  unsigned long long calls() const { return calls_; }

 private:
  void start() {
    io_uring_sqe* sqe = io_uring_get_sqe(&uring_);
    io_uring_prep_read(sqe, fd_, buffer_, sizeof(buffer_), static_cast<__u64>(-1));
    io_uring_submit(&uring_);
    ++calls_;
    inFlight_ = true;
  }
  bool take(ssize_t& n) {
    io_uring_cqe* cqe = nullptr;
    if (io_uring_peek_cqe(&uring_, &cqe) != 0) return false;
    n = cqe->res;
    io_uring_cqe_seen(&uring_, cqe);
    inFlight_ = false;
    return true;
  }

  int fd_;
  io_uring uring_{};
  bool ring_ = false;
  bool inFlight_ = false;
  unsigned long long calls_ = 0;
  js_event buffer_[kReadBufferEvents];
};

// The manager, the component on the simulation context and its device.
class Rig {
 public:
  bool start() {
    // Both FIFOs held open for reading and writing, so that their contents
    // stay until read and their reader never sees their end.
    try {
      dir_ = std::make_unique<testsupport::ScratchDir>("bench-quandrel");
      device_ = std::make_unique<testsupport::FifoWriter>(dir_->fifo("js"));
      raw_ = std::make_unique<testsupport::FifoWriter>(dir_->fifo("raw"));
    } catch (const std::exception& e) {
      return fail(e.what());
    }
    if (!device_->isOpen() || !raw_->isOpen()) return fail("cannot open the FIFOs");
    rawReader_ = ::open(raw_->path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (rawReader_ < 0) return fail("cannot open the raw FIFO for reading");
    rawStream_ = std::make_unique<RawStream>(rawReader_);
    rawStream_->drain();
    if (!writeAll(device_->fd(), testsupport::announcement(kAxes, kButtons)))
      return fail("cannot announce the joystick");

    const std::string settings[] = {std::string("manager.modules.load_path:") + QUANDREL_MODULE_DIR,
                                    "manager.modules.preload:Quandrel.so",
                                    "exec_cxt.periodic.type:SimulationExecutionContext",
                                    "Category.Quandrel.conf.default.device:" + device_->path()};
    manager_ = testsupport::initManager(
        "bench_quandrel", testsupport::asOptions({std::begin(settings), std::end(settings)}));
    if (manager_ == nullptr) return fail(RTC::Manager::initError());
    if (!manager_->activateManager()) return fail(manager_->lastError());
    comp_ = manager_->createComponent("Quandrel");
    if (comp_ == nullptr) return fail(manager_->lastError());
    if (!connect("Analog", analogIn_) || !connect("Button", buttonIn_)) return false;

    comp_->executionContext(0)->activateComponent(comp_);
    quietly([this] { tick(); });  // the activation prints the debug mode
    if (comp_->getState() != RTC::ACTIVE_STATE) return fail("Quandrel did not activate");
    // The in-ports' buffers get their sample storage in the first cycles.
    for (int i = 0; i < 32; ++i) tick();
    return true;
  }

  void stop() {
    if (manager_) manager_->shutdown();
    manager_ = nullptr;
    rawStream_.reset();
    if (rawReader_ >= 0) ::close(rawReader_);
    device_.reset();
    raw_.reset();
    dir_.reset();
  }

  void tick() { manager_->simulationContext().tick(); }
  int deviceWriter() const { return device_->fd(); }
  int rawWriter() const { return raw_->fd(); }
  RawStream& rawStream() { return *rawStream_; }
  bool published() { return analogIn_.isNew() && buttonIn_.isNew(); }
  void drainPorts() {
    while (analogIn_.isNew()) analogIn_.read();
    while (buttonIn_.isNew()) buttonIn_.read();
  }

 private:
  bool fail(const std::string& message) {
    std::fprintf(stderr, "bench_quandrel: %s\n", message.c_str());
    return false;
  }

  bool connect(const char* name, RTC::InPortBase& in) {
    RTC::PortBase* port = comp_->findPort(name);
    std::string error;
    if (port == nullptr || port->direction() != RTC::PORT_OUT)
      return fail(std::string("no output ") + name);
    if (!static_cast<RTC::OutPortBase*>(port)->connect(in, coil::Properties(), error))
      return fail(error);
    return true;
  }

  template <class F>
  void quietly(F f) {
    std::cout.flush();
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, STDOUT_FILENO);
    f();
    std::cout.flush();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(null);
  }

  std::unique_ptr<testsupport::ScratchDir> dir_;
  std::unique_ptr<testsupport::FifoWriter> device_;
  std::unique_ptr<testsupport::FifoWriter> raw_;
  int rawReader_ = -1;
  std::unique_ptr<RawStream> rawStream_;
  RTC::Manager* manager_ = nullptr;
  RTC::RTObject_impl* comp_ = nullptr;
  RTC::TimedDoubleSeq analog_;
  RTC::InPort<RTC::TimedDoubleSeq> analogIn_{"Analog", analog_};
  RTC::TimedULong button_;
  RTC::InPort<RTC::TimedULong> buttonIn_{"Button", button_};
};

Rig* g_rig = nullptr;

// One Quandrel cycle with state.range(0) events pending.
void BM_QuandrelCycle(benchmark::State& state) {
  const std::vector<js_event> events = burst(static_cast<int>(state.range(0)));
  const double empty = testsupport::emptyRegionSeconds();
  unsigned long long allocations = 0, frees = 0;
  for (auto _ : state) {
    if (!writeAll(g_rig->deviceWriter(), events)) {
      state.SkipWithError("the FIFO did not take the burst");
      break;
    }
    const testsupport::AllocationCounter counter;
    const auto t0 = BenchClock::now();
    g_rig->tick();
    const auto t1 = BenchClock::now();
    allocations += counter.allocations();
    frees += counter.frees();
    state.SetIterationTime(testsupport::netSeconds(t0, t1, empty));
  }
  state.counters["clock_ns"] = empty * 1e9;
  if (!g_rig->published()) state.SkipWithError("the cycle published nothing");
  g_rig->drainPorts();
  state.counters["events"] = static_cast<double>(state.range(0));
  state.counters["allocs_per_cycle"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  state.counters["frees_per_cycle"] =
      benchmark::Counter(static_cast<double>(frees), benchmark::Counter::kAvgIterations);
}

// The raw calls that take the same burst out of a FIFO, made as the reader
// makes them (RawStream).
void BM_RawRead(benchmark::State& state) {
  const std::vector<js_event> events = burst(static_cast<int>(state.range(0)));
  const double empty = testsupport::emptyRegionSeconds();
  RawStream& raw = g_rig->rawStream();
  const unsigned long long callsBefore = raw.calls();
  unsigned long long bytes = 0;
  for (auto _ : state) {
    if (!writeAll(g_rig->rawWriter(), events)) {
      state.SkipWithError("the FIFO did not take the burst");
      break;
    }
    const auto t0 = BenchClock::now();
    bytes += raw.drain();
    const auto t1 = BenchClock::now();
    state.SetIterationTime(testsupport::netSeconds(t0, t1, empty));
  }
  state.counters["clock_ns"] = empty * 1e9;
  if (bytes != events.size() * sizeof(js_event) * state.iterations())
    state.SkipWithError("read back a different number of bytes");
  state.counters["events"] = static_cast<double>(state.range(0));
  state.counters["io_uring"] = raw.usesIoUring() ? 1 : 0;
  state.counters["syscalls_per_cycle"] = benchmark::Counter(
      static_cast<double>(raw.calls() - callsBefore), benchmark::Counter::kAvgIterations);
}

// The two above paired: each iteration one cycle and one raw drain of the
// same burst, in blocks of 64; the ratio is the cycle over its floor.
void BM_CycleAgainstRawRead(benchmark::State& state) {
  const std::vector<js_event> events = burst(static_cast<int>(state.range(0)));
  const double empty = testsupport::emptyRegionSeconds();
  RawStream& raw = g_rig->rawStream();
  testsupport::PairedTimer timer(64);
  for (auto _ : state) {
    if (!writeAll(g_rig->deviceWriter(), events) || !writeAll(g_rig->rawWriter(), events)) {
      state.SkipWithError("a FIFO did not take the burst");
      break;
    }
    const auto t0 = BenchClock::now();
    g_rig->tick();
    const auto t1 = BenchClock::now();
    raw.drain();
    const auto t2 = BenchClock::now();
    const double cycle = testsupport::netSeconds(t0, t1, empty);
    const double floor = testsupport::netSeconds(t1, t2, empty);
    timer.add(cycle, floor);
    state.SetIterationTime(cycle + floor);
  }
  if (!g_rig->published()) state.SkipWithError("the cycle published nothing");
  g_rig->drainPorts();
  state.counters["events"] = static_cast<double>(state.range(0));
  state.counters["clock_ns"] = empty * 1e9;
  timer.report(state, "cycle", "floor");
}

void bursts(benchmark::internal::Benchmark* b) {
  for (int n : {0, 1, 8, 64, 256}) b->Arg(n);
  b->UseManualTime();
}

BENCHMARK(BM_QuandrelCycle)->Apply(bursts);
BENCHMARK(BM_RawRead)->Apply(bursts);
BENCHMARK(BM_CycleAgainstRawRead)->Apply(bursts);

}  // namespace

int main(int argc, char** argv) {
  // --help says what the program compares, then gives the library's options.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
      std::printf("%s\n\n",
                  "bench_quandrel: one joystick-source cycle with 0 to 256 events pending, against "
                  "the raw calls that take the same burst the way the reader does; syscalls, "
                  "allocations and frees per cycle.");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Rig rig;
  if (!rig.start()) {
    rig.stop();
    return 1;
  }
  if (testsupport::allocationsSoFar() == 0) {
    // Setting up the manager allocates; a count of zero means the counting
    // operator new is not the one in use, and allocs_per_cycle would lie.
    std::fprintf(stderr, "bench_quandrel: allocations are not being counted\n");
    rig.stop();
    return 1;
  }
  g_rig = &rig;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  rig.stop();
  return 0;
}
