// One 11-double sample through an in-process connection (write, isNew,
// read), beside the least a thread-safe hand-over can cost: a mutex-guarded
// copy into and out of a ring of std::vector slots. Each side alone, and
// the two paired: every iteration runs a batch of samples through each, so
// the ratio (per iteration, its median) is what to read.
#include <benchmark/benchmark.h>
// The data types first: the port templates see only the Any operators declared before them.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <rtm/InPort.h>
#include <rtm/OutPort.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "PairedTimer.h"

namespace {

const int kJoints = 11;

// An out-port connected to an in-port, both carrying the joint vector.
class PortSide {
 public:
  PortSide() {
    sent.data.length(kJoints);
    std::string error;
    if (!out.connect(in, coil::Properties(), error)) {
      std::fprintf(stderr, "connect: %s\n", error.c_str());
      std::exit(1);
    }
    fill = sent.data.get_buffer();
  }
  void sample() {
    for (int i = 0; i < kJoints; ++i) fill[i] = value + i;
    out.write();
    if (in.isNew()) in.read();
    benchmark::DoNotOptimize(got.data[kJoints - 1]);
    value += 1.0;
  }
  bool arrived() const { return got.data.length() == kJoints && got.data[0] == value - 1.0; }

 private:
  RTC::TimedDoubleSeq sent, got;
  RTC::OutPort<RTC::TimedDoubleSeq> out{"u", sent};
  RTC::InPort<RTC::TimedDoubleSeq> in{"u", got};
  // The sample is made through a plain pointer on both sides, so that its
  // making costs the same.
  double* fill = nullptr;
  double value = 0.0;
};

// Eight slots of eleven doubles, as the port's default buffer holds.
class MutexRing {
 public:
  MutexRing() : slots_(8, std::vector<double>(kJoints)), head_(0), count_(0) {}
  void write(const std::vector<double>& sample) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<double>& slot = slots_[(head_ + count_) % slots_.size()];
    slot.assign(sample.begin(), sample.end());
    if (count_ == slots_.size())
      head_ = (head_ + 1) % slots_.size();
    else
      ++count_;
  }
  bool read(std::vector<double>& sample) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == 0) return false;
    sample.assign(slots_[head_].begin(), slots_[head_].end());
    head_ = (head_ + 1) % slots_.size();
    --count_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<double> > slots_;
  std::size_t head_, count_;
};

class RingSide {
 public:
  void sample() {
    double* fill = sent.data();
    for (int i = 0; i < kJoints; ++i) fill[i] = value + i;
    ring.write(sent);
    ring.read(got);
    benchmark::DoNotOptimize(got[kJoints - 1]);
    value += 1.0;
  }

 private:
  MutexRing ring;
  std::vector<double> sent = std::vector<double>(kJoints), got = std::vector<double>(kJoints);
  double value = 0.0;
};

void BM_InProcessPortSample(benchmark::State& state) {
  PortSide port;
  for (auto _ : state) port.sample();
  if (!port.arrived()) state.SkipWithError("the last sample did not arrive");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InProcessPortSample);

void BM_MutexRingCopy(benchmark::State& state) {
  RingSide ring;
  for (auto _ : state) ring.sample();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MutexRingCopy);

// The port against the ring: each iteration, a batch of samples through
// the port, then a batch through the ring.
void BM_PortAgainstMutexRing(benchmark::State& state) {
  constexpr int kBatch = 1000;
  PortSide port;
  RingSide ring;
  testsupport::PairedTimer timer;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) port.sample();
    const auto t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) ring.sample();
    const auto t2 = Clock::now();
    const double a = std::chrono::duration<double>(t1 - t0).count();
    const double b = std::chrono::duration<double>(t2 - t1).count();
    timer.add(a / kBatch, b / kBatch);
    state.SetIterationTime(a + b);
  }
  if (!port.arrived()) state.SkipWithError("the last sample did not arrive");
  timer.report(state, "port", "ring");
}
BENCHMARK(BM_PortAgainstMutexRing)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
