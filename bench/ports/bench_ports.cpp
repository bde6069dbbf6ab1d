// One 11-double sample through an in-process connection (write, isNew,
// read), beside the least a thread-safe hand-over can cost: a mutex-guarded
// copy into and out of a ring of std::vector slots. Both run in one
// process, so the ratio between them is what to read.
#include <benchmark/benchmark.h>
#include <rtm/InPort.h>
#include <rtm/OutPort.h>
#include <rtm/idl/BasicDataTypeSkel.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

const int kJoints = 11;

void BM_InProcessPortSample(benchmark::State& state) {
  RTC::TimedDoubleSeq sent, got;
  sent.data.length(kJoints);
  RTC::OutPort<RTC::TimedDoubleSeq> out("u", sent);
  RTC::InPort<RTC::TimedDoubleSeq> in("u", got);
  std::string error;
  if (!out.connect(in, coil::Properties(), error)) {
    std::fprintf(stderr, "connect: %s\n", error.c_str());
    std::exit(1);
  }
  double value = 0.0;
  for (auto _ : state) {
    for (CORBA::ULong i = 0; i < kJoints; ++i) sent.data[i] = value + i;
    out.write();
    if (in.isNew()) in.read();
    benchmark::DoNotOptimize(got.data[kJoints - 1]);
    value += 1.0;
  }
  if (got.data[0] != value - 1.0) state.SkipWithError("the last sample did not arrive");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InProcessPortSample);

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

void BM_MutexRingCopy(benchmark::State& state) {
  MutexRing ring;
  std::vector<double> sent(kJoints), got(kJoints);
  double value = 0.0;
  for (auto _ : state) {
    for (int i = 0; i < kJoints; ++i) sent[i] = value + i;
    ring.write(sent);
    ring.read(got);
    benchmark::DoNotOptimize(got[kJoints - 1]);
    value += 1.0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MutexRingCopy);

}  // namespace

BENCHMARK_MAIN();
