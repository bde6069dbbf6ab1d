// One 11-double TimedDoubleSeq through an in-process connection (write,
// isNew, read), beside two rings that carry the same struct, time stamp
// included, in slots of the port's default buffer length (8):
//  - a mutex-guarded ring, the least a thread-safe hand-over that locks
//    can cost;
//  - a single-producer single-consumer ring (one atomic index each way),
//    the floor.
// Rounds take turns (port, mutex ring, SPSC ring, each a batch of samples),
// so that whatever else the machine does falls on all alike; the ratios
// are per round, their median and range.
//
// Usage: bench_ports [--rounds N] [--batch B]
// The data types first: the port templates see only the Any operators declared before them.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <rtm/InPort.h>
#include <rtm/OutPort.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const int kJoints = 11;
const std::size_t kSlots = 8;

// Keeps the compiler from dropping a value it cannot see used.
template <class T>
void keep(const T& value) {
  asm volatile("" : : "r,m"(value) : "memory");
}

// Fills the sample as a component does: the stamp, then the joints.
void fill(RTC::TimedDoubleSeq& sample, double value) {
  sample.tm.sec = static_cast<CORBA::ULong>(value);
  sample.tm.nsec = 1;
  double* data = sample.data.get_buffer();
  for (int i = 0; i < kJoints; ++i) data[i] = value + i;
}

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
  }
  __attribute__((noinline)) void sample() {
    fill(sent, value);
    out.write();
    if (in.isNew()) in.read();
    keep(got.data[kJoints - 1]);
    value += 1.0;
  }
  bool arrived() const {
    return got.data.length() == static_cast<CORBA::ULong>(kJoints) && got.data[0] == value - 1.0 &&
           got.tm.sec == static_cast<CORBA::ULong>(value - 1.0);
  }

 private:
  RTC::TimedDoubleSeq sent, got;
  RTC::OutPort<RTC::TimedDoubleSeq> out{"u", sent};
  RTC::InPort<RTC::TimedDoubleSeq> in{"u", got};
  double value = 0.0;
};

class MutexRing {
 public:
  MutexRing() : slots_(kSlots) {}
  void write(const RTC::TimedDoubleSeq& sample) {
    std::lock_guard<std::mutex> lock(mutex_);
    slots_[(head_ + count_) % kSlots] = sample;
    if (count_ == kSlots)
      head_ = (head_ + 1) % kSlots;
    else
      ++count_;
  }
  bool read(RTC::TimedDoubleSeq& sample) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == 0) return false;
    sample = slots_[head_];
    head_ = (head_ + 1) % kSlots;
    --count_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::vector<RTC::TimedDoubleSeq> slots_;
  std::size_t head_ = 0, count_ = 0;
};

// One writer, one reader: each owns one index; a full ring drops the
// sample (the writer never waits).
class SpscRing {
 public:
  SpscRing() : slots_(kSlots) {}
  void write(const RTC::TimedDoubleSeq& sample) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) == kSlots) return;
    slots_[tail % kSlots] = sample;
    tail_.store(tail + 1, std::memory_order_release);
  }
  bool read(RTC::TimedDoubleSeq& sample) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return false;
    sample = slots_[head % kSlots];
    head_.store(head + 1, std::memory_order_release);
    return true;
  }

 private:
  std::vector<RTC::TimedDoubleSeq> slots_;
  std::atomic<std::size_t> head_{0}, tail_{0};
};

template <class Ring>
class RingSide {
 public:
  RingSide() { sent.data.length(kJoints); }
  __attribute__((noinline)) void sample() {
    fill(sent, value);
    ring.write(sent);
    ring.read(got);
    keep(got.data[kJoints - 1]);
    value += 1.0;
  }
  bool arrived() const { return got.data.length() == static_cast<CORBA::ULong>(kJoints); }

 private:
  Ring ring;
  RTC::TimedDoubleSeq sent, got;
  double value = 0.0;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

const char kUsage[] =
    "usage: bench_ports [--rounds N] [--batch B]\n"
    "One 11-double TimedDoubleSeq through an in-process port (write, isNew, read)\n"
    "against a mutex-guarded ring and a single-producer single-consumer ring that\n"
    "carry the same struct: rounds of B samples each (default 2000 rounds of 1000),\n"
    "taking turns; ratios per round, median [min, max]. Pin it: taskset -c 3.\n";

}  // namespace

int main(int argc, char** argv) {
  int rounds = 2000, batch = 1000;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--batch") && i + 1 < argc) {
      batch = std::max(1, std::atoi(argv[++i]));
    } else {
      const bool help = !std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h");
      std::fputs(kUsage, help ? stdout : stderr);
      return help ? 0 : 2;
    }
  }
  // A component's process always runs other threads (the ORB's, the
  // execution contexts'). With none, the C library takes its locks without
  // the bus lock, which no port ever sees: one idle thread, for all sides.
  std::mutex idle;
  idle.lock();
  std::thread other([&] { std::lock_guard<std::mutex> until(idle); });
  using Clock = std::chrono::steady_clock;
  PortSide port;
  RingSide<MutexRing> mutexRing;
  RingSide<SpscRing> spscRing;
  auto timed = [&](auto& side) {
    const auto t0 = Clock::now();
    for (int i = 0; i < batch; ++i) side.sample();
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / batch;
  };
  // Warm-up: the buffers get their storage.
  for (int r = 0; r < 20; ++r) {
    timed(port);
    timed(mutexRing);
    timed(spscRing);
  }
  std::vector<double> portNs, mutexNs, spscNs, toMutex, toSpsc;
  for (int r = 0; r < rounds; ++r) {
    const double p = timed(port), m = timed(mutexRing), s = timed(spscRing);
    portNs.push_back(p);
    mutexNs.push_back(m);
    spscNs.push_back(s);
    toMutex.push_back(p / m);
    toSpsc.push_back(p / s);
  }
  idle.unlock();
  other.join();
  if (!port.arrived() || !mutexRing.arrived() || !spscRing.arrived()) {
    std::fprintf(stderr, "bench_ports: the last sample did not arrive\n");
    return 1;
  }
  auto range = [](const std::vector<double>& v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f [%.3f, %.3f]", median(v),
                  *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
    return std::string(text);
  };
  std::printf("bench_ports: %d rounds of %d samples, interleaved; ns per sample (median)\n", rounds,
              batch);
  std::printf("in-process port (write, isNew, read): %7.1f ns\n", median(portNs));
  std::printf("mutex ring, same struct:              %7.1f ns\n", median(mutexNs));
  std::printf("SPSC ring, same struct:               %7.1f ns\n", median(spscNs));
  std::printf("port / mutex ring: %s (goal <= 1.2)\n", range(toMutex).c_str());
  std::printf("port / SPSC ring:  %s\n", range(toSpsc).c_str());
  return 0;
}
