// The periodic execution context against the least a periodic thread can
// do: a bare loop that sleeps to absolute deadlines with clock_nanosleep
// (TIMER_ABSTIME, CLOCK_MONOTONIC) and skips overrun periods the same way.
// Both run the same components' work (onExecute and onStateUpdate of N
// components), on a thread with the same 1 ns timer slack, and take turns
// within one run: bare, context, bare, context ... Start-up and activation
// are outside the measured window.
//
// Per side: the mean rate of the periods run, the p99 and the largest
// lateness (a period's start, as its first component sees it, less the
// deadline its thread slept to: the bare loop's own, the context's from
// periodDeadlineNs()) and the periods skipped, pooled over the rounds. The
// rate ratio (context / bare) is per round: its median and range. The p99
// ratio is of the pooled figures (a single round holds too few periods at
// 1 kHz for a p99), with the range of the per-round ratios beside it.
//
// Usage: bench_context [--rates 1000,5000,...] [--components 1,10,100]
//                      [--rounds N] [--seconds S]
#include <rtm/DataFlowComponentBase.h>
#include <rtm/ExecutionContext.h>
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

int64_t nowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The start of every period while recording, and the deadline it woke
// for, into storage made beforehand.
class Recorder {
 public:
  void prepare(std::size_t capacity, std::function<int64_t()> deadline) {
    m_stamps.assign(capacity, 0);
    m_lateness.assign(capacity, 0);
    m_count = 0;
    m_deadline = std::move(deadline);
  }
  void mark() {
    if (m_recording.load(std::memory_order_relaxed) && m_count < m_stamps.size()) {
      const int64_t now = nowNs();
      m_lateness[m_count] = now - m_deadline();
      m_stamps[m_count++] = now;
    }
  }
  void setRecording(bool on) { m_recording.store(on, std::memory_order_relaxed); }
  bool recording() const { return m_recording.load(std::memory_order_relaxed); }
  // After the periodic thread has ended.
  std::vector<int64_t> stamps() const {
    return std::vector<int64_t>(m_stamps.begin(), m_stamps.begin() + m_count);
  }
  std::vector<int64_t> lateness() const {
    return std::vector<int64_t>(m_lateness.begin(), m_lateness.begin() + m_count);
  }

 private:
  std::vector<int64_t> m_stamps;
  std::vector<int64_t> m_lateness;
  std::function<int64_t()> m_deadline;
  std::size_t m_count = 0;
  std::atomic<bool> m_recording{false};
};

// A component whose work is a counter; the first of a set also marks the
// period's start.
class Worker : public RTC::DataFlowComponentBase {
 public:
  explicit Worker(Recorder* recorder) : RTC::DataFlowComponentBase(nullptr), m_recorder(recorder) {}
  unsigned long long cycles() const { return m_cycles; }

 protected:
  RTC::ReturnCode_t onExecute(RTC::UniqueId) override {
    if (m_recorder) m_recorder->mark();
    ++m_cycles;
    return RTC::RTC_OK;
  }

 private:
  Recorder* m_recorder;
  unsigned long long m_cycles = 0;
};

std::vector<std::unique_ptr<Worker> > makeWorkers(int n, Recorder& recorder) {
  std::vector<std::unique_ptr<Worker> > workers;
  for (int i = 0; i < n; ++i) {
    workers.push_back(std::make_unique<Worker>(i == 0 ? &recorder : nullptr));
    workers.back()->on_initialize();
  }
  return workers;
}

struct Side {
  std::vector<int64_t> stamps;
  std::vector<int64_t> lateness;  // ns
  unsigned long long skipped = 0;
};

// Lets the periodic side settle, records for `seconds`, then ends it.
template <class Stop>
void recordWindow(Recorder& recorder, double warmUp, double seconds, Stop stop) {
  std::this_thread::sleep_for(std::chrono::duration<double>(warmUp));
  recorder.setRecording(true);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  recorder.setRecording(false);
  stop();
}

Side runBare(double rate, int components, double seconds) {
  Recorder recorder;
  std::atomic<int64_t> current{0};  // the deadline the running period woke for
  recorder.prepare(static_cast<std::size_t>(rate * seconds * 1.5) + 64,
                   [&current] { return current.load(std::memory_order_relaxed); });
  std::vector<std::unique_ptr<Worker> > workers = makeWorkers(components, recorder);
  std::atomic<bool> stop{false};
  std::atomic<unsigned long long> skipped{0};
  std::thread thread([&] {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    const int64_t period = static_cast<int64_t>(std::llround(1e9 / rate));
    int64_t deadline = nowNs();
    while (!stop.load(std::memory_order_relaxed)) {
      current.store(deadline, std::memory_order_relaxed);
      for (auto& w : workers) {
        w->on_execute(0);
        w->on_state_update(0);
      }
      deadline += period;
      const int64_t now = nowNs();
      if (now > deadline) {
        const int64_t missed = (now - deadline) / period + 1;
        if (recorder.recording()) skipped += static_cast<unsigned long long>(missed);
        deadline += missed * period;
      }
      timespec ts{static_cast<time_t>(deadline / 1000000000),
                  static_cast<long>(deadline % 1000000000)};
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
      }
    }
  });
  recordWindow(recorder, 0.05, seconds, [&] {
    stop = true;
    thread.join();
  });
  return Side{recorder.stamps(), recorder.lateness(), skipped.load()};
}

Side runContext(double rate, int components, double seconds) {
  Recorder recorder;
  RTC::PeriodicExecutionContext ec(rate);
  recorder.prepare(static_cast<std::size_t>(rate * seconds * 1.5) + 64,
                   [&ec] { return static_cast<int64_t>(ec.periodDeadlineNs()); });
  std::vector<std::unique_ptr<Worker> > workers = makeWorkers(components, recorder);
  for (auto& w : workers) ec.addComponent(w.get());
  ec.start();
  for (auto& w : workers) ec.activateComponent(w.get());
  // Activation takes effect at the next period.
  while (ec.getComponentState(workers.back().get()) != RTC::ACTIVE_STATE)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  unsigned long long skippedBefore = 0, skippedAfter = 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  skippedBefore = ec.periodsSkipped();
  recordWindow(recorder, 0.0, seconds, [&] {
    skippedAfter = ec.periodsSkipped();
    ec.stop();
  });
  for (auto& w : workers) {
    ec.deactivateComponent(w.get());
    ec.removeComponent(w.get());
  }
  return Side{recorder.stamps(), recorder.lateness(), skippedAfter - skippedBefore};
}

// The intervals between periods' starts and each start's lateness,
// pooled over rounds.
struct Pool {
  std::vector<double> intervals;  // s
  std::vector<double> lateness;   // s
  unsigned long long skipped = 0;

  void add(const Side& side) {
    for (std::size_t i = 1; i < side.stamps.size(); ++i)
      intervals.push_back((side.stamps[i] - side.stamps[i - 1]) * 1e-9);
    for (int64_t late : side.lateness) lateness.push_back(late * 1e-9);
    skipped += side.skipped;
  }
};

struct Figures {
  double rate = 0;  // Hz
  double p99 = 0;   // s
  double max = 0;   // s
  unsigned long long skipped = 0;
};

Figures figures(const Pool& pool) {
  Figures f;
  f.skipped = pool.skipped;
  if (pool.intervals.empty()) return f;
  double span = 0;
  for (double interval : pool.intervals) span += interval;
  f.rate = pool.intervals.size() / span;
  std::vector<double> late = pool.lateness;
  std::sort(late.begin(), late.end());
  f.p99 = late[std::min(late.size() - 1, static_cast<std::size_t>(late.size() * 0.99))];
  f.max = late.back();
  return f;
}

Figures figures(const Side& side) {
  Pool pool;
  pool.add(side);
  return figures(pool);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<double> parseList(const char* text) {
  std::vector<double> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::atof(item.c_str()));
  return out;
}

int usage(bool help = false) {
  std::fprintf(help ? stdout : stderr,
               "usage: bench_context [--rates HZ,...] [--components N,...] [--rounds N] "
               "[--seconds S]\n"
               "The periodic execution context against a bare clock_nanosleep(TIMER_ABSTIME) "
               "loop doing the same\ncomponents' work, rounds interleaved: rate, lateness "
               "against the wake deadline (p99, max),\nskipped periods, ratios context/bare.\n");
  return help ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<double> rates = {1000, 5000, 10000, 20000, 50000};
  std::vector<double> counts = {1, 10, 100};
  int rounds = 5;
  double seconds = 0.5;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) return usage(true);
    if (!std::strcmp(argv[i], "--rates") && hasValue) {
      rates = parseList(argv[++i]);
    } else if (!std::strcmp(argv[i], "--components") && hasValue) {
      counts = parseList(argv[++i]);
    } else if (!std::strcmp(argv[i], "--rounds") && hasValue) {
      rounds = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--seconds") && hasValue) {
      seconds = std::atof(argv[++i]);
    } else {
      return usage();
    }
  }
  if (rounds < 1 || !(seconds > 0) || rates.empty() || counts.empty()) return usage();
  for (double r : rates)
    if (!(r > 0)) return usage();
  for (double c : counts)
    if (c < 1) return usage();

  std::printf(
      "%d rounds of %.2f s per side, interleaved; lateness against the wake deadline in us; "
      "ratios context/bare: rate median [min, max] of rounds, lateness p99 pooled [min, max] of "
      "rounds\n",
      rounds, seconds);
  std::printf("%8s %5s | %10s %8s %8s %7s | %10s %8s %8s %7s | %-24s %-24s\n", "rate_hz", "comps",
              "bare_hz", "p99", "max", "skipped", "ctx_hz", "p99", "max", "skipped", "rate ratio",
              "p99 ratio");
  bool allRan = true;
  for (double count : counts) {
    for (double rate : rates) {
      const int n = static_cast<int>(count);
      std::vector<double> rateRatio, p99Ratio;
      Pool bares, contexts;
      for (int r = 0; r < rounds; ++r) {
        const Side bare = runBare(rate, n, seconds);
        const Side context = runContext(rate, n, seconds);
        const Figures b = figures(bare), c = figures(context);
        if (b.rate == 0 || c.rate == 0) allRan = false;
        rateRatio.push_back(b.rate > 0 ? c.rate / b.rate : 0);
        p99Ratio.push_back(b.p99 > 0 ? c.p99 / b.p99 : 0);
        bares.add(bare);
        contexts.add(context);
      }
      const Figures b = figures(bares), c = figures(contexts);
      auto range = [](const std::vector<double>& v, double centre = -1) {
        char text[64];
        std::snprintf(text, sizeof(text), "%.4f [%.4f, %.4f]", centre < 0 ? median(v) : centre,
                      *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
        return std::string(text);
      };
      std::printf("%8.0f %5d | %10.1f %8.1f %8.1f %7llu | %10.1f %8.1f %8.1f %7llu | %-24s %-24s\n",
                  rate, n, b.rate, b.p99 * 1e6, b.max * 1e6, b.skipped, c.rate, c.p99 * 1e6,
                  c.max * 1e6, c.skipped, range(rateRatio).c_str(),
                  range(p99Ratio, b.p99 > 0 ? c.p99 / b.p99 : 0).c_str());
      std::fflush(stdout);
    }
  }
  if (!allRan) {
    std::fprintf(stderr, "bench_context: a side ran fewer than two periods\n");
    return 1;
  }
  return 0;
}
