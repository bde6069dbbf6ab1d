// bench_publisher: what the new subscription's publisher threads cost, one
// 11-double TimedDoubleSeq sample between two processes.
//  - CPU at 1 kHz with 1 and 10 connections: the CPU time of the publisher
//    threads (the threads the connections started, told apart by their
//    SCHED_BATCH policy) over the timed writes, from
//    /proc/self/task/<tid>/schedstat; beside it the whole writer process's
//    CPU (getrusage) minus the same loop writing a port with no connection.
//    10 connections: 10 out-ports each with one connection, all written
//    each tick; also one port with 10 connections.
//  - write() p50/p99 with 100 connections: 100 out-ports, each with one
//    connection to an in-port of the reader, written one a tick in turn at
//    1 kHz (so 99 publishers sit idle at any time, as the ports of a busy
//    host do). Also, without a goal, one port with 100 connections at
//    100 Hz (each write queues for 100 publishers; the port's limit of 64
//    connections is raised for it). Beside them, a bare condition-variable
//    wake of a sleeping thread, timed the same way: the floor of a write
//    that wakes a publisher on this machine, with 1 sleeper and with 100
//    woken one a tick in turn.
// Connecting, and 200 writes after it, are outside the timed part.
//
//   bench_publisher [--seconds S] [--rate HZ]
//   taskset -c 10-13 bench_publisher
// The data types first: the port templates see only the Any operators declared before them.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <rtm/DataFlowComponentBase.h>
#include <rtm/DataInPort.h>
#include <rtm/DataOutPort.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>

#include <dirent.h>
#include <pthread.h>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "TwoProcess.h"

namespace {

using namespace publisherbench;
using Clock = std::chrono::steady_clock;

constexpr int kPorts = 100;
const char* kType = "IDL:RTC/TimedDoubleSeq:1.0";

// clang-format off
const char* reader_spec[] = {"implementation_id", "PubBenchReader", "type_name",
                             "PubBenchReader",    "category",       "Bench",
                             "version",           "1.0.0",          ""};
const char* writer_spec[] = {"implementation_id", "PubBenchWriter", "type_name",
                             "PubBenchWriter",    "category",       "Bench",
                             "version",           "1.0.0",          ""};
// clang-format on

class Reader : public RTC::DataFlowComponentBase {
 public:
  explicit Reader(RTC::Manager* manager) : RTC::DataFlowComponentBase(manager) {}
  RTC::ReturnCode_t onInitialize() override {
    for (int i = 0; i < kPorts; ++i) {
      const std::string name = "in" + std::to_string(i);
      m_values.emplace_back(new RTC::TimedDoubleSeq);
      m_ports.emplace_back(new RTC::InPort<RTC::TimedDoubleSeq>(name.c_str(), *m_values.back()));
      addInPort(name.c_str(), *m_ports.back());
    }
    return RTC::RTC_OK;
  }
  RTC::InPort<RTC::TimedDoubleSeq>& in(int i) { return *m_ports[i]; }

 private:
  std::vector<std::unique_ptr<RTC::TimedDoubleSeq> > m_values;
  std::vector<std::unique_ptr<RTC::InPort<RTC::TimedDoubleSeq> > > m_ports;
};

class Writer : public RTC::DataFlowComponentBase {
 public:
  explicit Writer(RTC::Manager* manager) : RTC::DataFlowComponentBase(manager) {}
  RTC::ReturnCode_t onInitialize() override {
    for (int i = 0; i < kPorts; ++i) {
      const std::string name = "out" + std::to_string(i);
      m_values.emplace_back(new RTC::TimedDoubleSeq);
      m_ports.emplace_back(new RTC::OutPort<RTC::TimedDoubleSeq>(name.c_str(), *m_values.back()));
      addOutPort(name.c_str(), *m_ports.back());
    }
    return RTC::RTC_OK;
  }
  RTC::OutPort<RTC::TimedDoubleSeq>& out(int i) { return *m_ports[i]; }

 private:
  std::vector<std::unique_ptr<RTC::TimedDoubleSeq> > m_values;
  std::vector<std::unique_ptr<RTC::OutPort<RTC::TimedDoubleSeq> > > m_ports;
};

// The reading process: prints its in-ports' references, one a line, then
// waits for its standard input to close. Its buffers overwrite: it never
// refuses a sample, so what is measured is the writer's side alone.
int serve(int out) {
  RTC::RTObject_impl* comp = nullptr;
  RTC::Manager* manager =
      startManager("PubBenchReader", reader_spec, RTC::Create<Reader>, RTC::Delete<Reader>, comp);
  Reader* reader = static_cast<Reader*>(comp);
  for (int i = 0; i < kPorts; ++i) {
    std::string error;
    const std::string ref = RTC::portReference(reader->in(i), error);
    if (ref.empty()) {
      std::fprintf(stderr, "bench_publisher: %s\n", error.c_str());
      return 1;
    }
    dprintf(out, "%s\n", ref.c_str());
  }
  while (std::fgetc(stdin) != EOF) {
  }
  manager->shutdown();
  return 0;
}

std::vector<long> taskIds() {
  std::vector<long> ids;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ids.push_back(std::atol(entry->d_name));
    closedir(dir);
  }
  return ids;
}

// The fields of /proc/self/task/<tid>/stat after the command's name.
std::vector<std::string> statFields(long tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> fields;
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream rest(text.substr(close + 1));
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;
}

// The publishers' threads: those with SCHED_BATCH (stat field 41).
std::vector<long> publisherThreads() {
  std::vector<long> found;
  for (long tid : taskIds()) {
    const std::vector<std::string> f = statFields(tid);
    if (f.size() > 38 && std::atoi(f[38].c_str()) == SCHED_BATCH) found.push_back(tid);
  }
  return found;
}

// A thread's CPU time so far, in seconds (to the nanosecond where the
// kernel keeps schedstat, else to the clock tick).
double threadCpu(long tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  unsigned long long ns = 0;
  if (in >> ns) return ns / 1e9;
  const std::vector<std::string> f = statFields(tid);
  if (f.size() < 13) return 0;
  return (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / sysconf(_SC_CLK_TCK);
}

// A thread's context switches so far, voluntary and not: a thread that
// blocks while idle switches about twice a sample (its wait, the reply's).
long switches(long tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
  long sum = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find("ctxt_switches:") != std::string::npos)
      sum += std::atol(line.c_str() + line.find(':') + 1);
  return sum;
}

double threadsCpu(const std::vector<long>& tids) {
  double sum = 0;
  for (long tid : tids) sum += threadCpu(tid);
  return sum;
}

double processCpu() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
         usage.ru_stime.tv_usec / 1e6;
}

struct Run {
  double wall = 0;          // seconds of the timed part
  double process = 0;       // the process's CPU seconds in it
  double publishers = 0;    // the publisher threads' CPU seconds in it
  double writerThread = 0;  // the writing thread's CPU seconds in it
  std::size_t threads = 0;
  long switches = 0;           // the publisher threads' context switches in it
  long samples = 0;            // samples handed to publishers (a write to n connections: n)
  std::vector<double> writes;  // microseconds a write() took
  long failed = 0;             // writes that returned false
};

struct Bench {
  CORBA::ORB_ptr orb;
  Writer* writer;
  std::vector<std::string> writerRefs, readerRefs;
  RTC::TimedDoubleSeq sample;

  // Connects `connections` (out-port, in-port) pairs, then writes at `rate`
  // for `seconds`: each tick writes the ports `perTick` names for it.
  template <class PortsOfTick>
  Run run(const std::vector<std::pair<int, int> >& connections, double rate, double seconds,
          PortsOfTick&& perTick, const char* subscription = "new") {
    std::vector<std::pair<int, std::string> > ids;
    for (const auto& c : connections) {
      const std::string id = connect(orb, writerRefs[c.first], readerRefs[c.second], kType,
                                     {{"dataport.subscription_type", subscription}});
      if (id.empty()) {
        std::fprintf(stderr, "bench_publisher: out%d -> in%d refused\n", c.first, c.second);
        std::exit(1);
      }
      ids.emplace_back(c.first, id);
    }
    std::vector<int> ports, fanOut(kPorts, 0);
    for (const auto& c : connections) ++fanOut[c.first];
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    auto tick = [&](long k, Run* into) {
      ports.clear();
      perTick(k, ports);
      for (int p : ports) {
        const auto start = Clock::now();
        const bool ok = writer->out(p).write(sample);
        if (into) {
          into->writes.push_back(
              std::chrono::duration<double, std::micro>(Clock::now() - start).count());
          if (!ok) ++into->failed;
          into->samples += fanOut[p];
        }
      }
    };
    auto next = Clock::now();
    for (long k = 0; k < 200; ++k) {  // warm-up, untimed
      next += period;
      std::this_thread::sleep_until(next);
      tick(k, nullptr);
    }
    Run r;
    const std::vector<long> threads = publisherThreads();
    r.threads = threads.size();
    const long ticks = static_cast<long>(seconds * rate);
    r.writes.reserve(ticks * 10);
    const long self = static_cast<long>(gettid());
    long switches0 = 0;
    for (long tid : threads) switches0 += switches(tid);
    const double cpu0 = processCpu(), pub0 = threadsCpu(threads), own0 = threadCpu(self);
    const auto start = Clock::now();
    next = start;
    for (long k = 0; k < ticks; ++k) {
      next += period;
      std::this_thread::sleep_until(next);
      tick(k, &r);
    }
    // Up to the last tick's end: the threads' work for it is in.
    std::this_thread::sleep_until(next + period);
    r.wall = std::chrono::duration<double>(Clock::now() - start).count();
    r.process = processCpu() - cpu0;
    r.publishers = threadsCpu(threads) - pub0;
    r.writerThread = threadCpu(self) - own0;
    for (long tid : threads) r.switches += switches(tid);
    r.switches -= switches0;
    for (const auto& id : ids) disconnect(orb, writerRefs[id.first], id.second);
    return r;
  }
};

// The floor of a write that wakes a publisher: the same lock and
// notify_one of a thread sleeping on a condition variable, with no port,
// timed the same way at the same rate; with `threads` sleepers woken one a
// tick in turn, as the 100 ports' publishers are (a thread that slept
// longer costs more to wake on this machine).
std::vector<double> bareWakes(double rate, double seconds, int threads) {
  struct Sleeper {
    std::mutex mutex;
    std::condition_variable wake;
    bool woken = false, stop = false, sleeping = false;
    std::thread thread;
  };
  std::vector<std::unique_ptr<Sleeper> > sleepers;
  for (int i = 0; i < threads; ++i) {
    sleepers.emplace_back(new Sleeper);
    Sleeper& s = *sleepers.back();
    s.thread = std::thread([&s] {
      const sched_param batch{};
      pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
      std::unique_lock<std::mutex> lock(s.mutex);
      while (!s.stop) {
        s.sleeping = true;
        s.wake.wait(lock, [&] { return s.woken || s.stop; });
        s.sleeping = false;
        s.woken = false;
      }
    });
  }
  const auto period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
  std::vector<double> times;
  auto next = Clock::now();
  for (long k = 0; k < static_cast<long>(seconds * rate); ++k) {
    next += period;
    std::this_thread::sleep_until(next);
    Sleeper& s = *sleepers[k % threads];
    const auto start = Clock::now();
    std::unique_lock<std::mutex> lock(s.mutex);
    s.woken = true;
    const bool asleep = s.sleeping;
    lock.unlock();
    if (asleep) s.wake.notify_one();
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  for (auto& s : sleepers) {
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      s->stop = true;
    }
    s->wake.notify_one();
    s->thread.join();
  }
  return times;
}

double percent(double cpu, double wall) { return wall > 0 ? 100.0 * cpu / wall : 0; }

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf(
          "%s",
          "usage: bench_publisher [--seconds S] [--rate HZ]\n"
          "The new subscription's publisher between two processes: the CPU its threads take\n"
          "(1 connection, 10 ports of one, one port of 10) against a flush connection's puts,\n"
          "and write() p50/p99 over 100 ports beside a bare condition-variable wake.\n"
          "Run it pinned: taskset -c 10-13 bench_publisher\n");
      return 0;
    }
  }
  double seconds = 5, rate = 1000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(0.1, std::atof(argv[i + 1]));
    if (std::strcmp(argv[i], "--rate") == 0) rate = std::max(1.0, std::atof(argv[i + 1]));
  }
  Child reader;
  if (!reader.start(serve)) return 1;
  std::vector<std::string> readerRefs;
  readerRefs.reserve(kPorts);
  for (int i = 0; i < kPorts; ++i) readerRefs.push_back(readLine(reader.from));
  if (readerRefs.back().empty()) {
    std::fprintf(stderr, "bench_publisher: the reading process did not start\n");
    return 1;
  }
  // The writer's sleeps end on time, not up to 50 us late.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);

  RTC::RTObject_impl* comp = nullptr;
  RTC::Manager* manager =
      startManager("PubBenchWriter", writer_spec, RTC::Create<Writer>, RTC::Delete<Writer>, comp,
                   "corba.limits.max_connectors:128");  // one port's 100 connections
  Bench bench;
  bench.writer = static_cast<Writer*>(comp);
  bench.readerRefs = readerRefs;
  for (int i = 0; i < kPorts; ++i) {
    std::string error;
    bench.writerRefs.push_back(RTC::portReference(bench.writer->out(i), error));
    if (bench.writerRefs.back().empty()) {
      std::fprintf(stderr, "bench_publisher: %s\n", error.c_str());
      return 1;
    }
  }
  CORBA::ORB_var orb = managerOrb();
  bench.orb = orb;
  bench.sample.data.length(11);
  for (CORBA::ULong i = 0; i < 11; ++i) bench.sample.data[i] = 0.1 * i;

  auto pairs = [](int outs, int ins) {  // out0..outs-1 to in0..ins-1, one-to-one or fanned out
    std::vector<std::pair<int, int> > c;
    c.reserve(static_cast<std::size_t>(std::max(outs, ins)));
    for (int i = 0; i < std::max(outs, ins); ++i) c.emplace_back(outs == 1 ? 0 : i, i);
    return c;
  };
  auto firstPorts = [](int n) {
    return [n](long, std::vector<int>& ports) {
      for (int i = 0; i < n; ++i) ports.push_back(i);
    };
  };

  const Run none = bench.run({}, rate, seconds, firstPorts(1));
  const Run one = bench.run(pairs(1, 1), rate, seconds, firstPorts(1));
  // The same put made in the writing thread: what one send costs here.
  const Run flush = bench.run(pairs(1, 1), rate, seconds, firstPorts(1), "flush");
  const Run ten = bench.run(pairs(10, 10), rate, seconds, firstPorts(10));
  const Run tenFan = bench.run(pairs(1, 10), rate, seconds, firstPorts(1));
  const Run hundred =
      bench.run(pairs(kPorts, kPorts), rate, seconds,
                [](long k, std::vector<int>& ports) { ports.push_back(k % kPorts); });
  const std::vector<double> bare = bareWakes(rate, seconds, 1);
  const std::vector<double> bareHundred = bareWakes(rate, seconds, kPorts);
  const double fanRate = std::min(rate, 100.0);
  const Run hundredFan = bench.run(pairs(1, kPorts), fanRate, seconds, firstPorts(1));

  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  sched_getaffinity(0, sizeof cpus, &cpus);
  std::printf(
      "bench_publisher: new subscription, 11-double TimedDoubleSeq, two processes, %d CPU(s) "
      "allowed, %.0f Hz, %.1f s timed per case\n",
      CPU_COUNT(&cpus), rate, seconds);
  auto cpuLine = [&](const char* name, const Run& r, const char* goal) {
    std::printf(
        "%-32s publisher threads %5.2f %% of a CPU (%zu threads; goal %s), process - no "
        "connection %5.2f %%, writing thread %5.2f %%, %.2f switches a sample\n",
        name, percent(r.publishers, r.wall), r.threads, goal,
        percent(r.process, r.wall) - percent(none.process, none.wall),
        percent(r.writerThread, r.wall), r.samples ? double(r.switches) / r.samples : 0.0);
  };
  std::printf("no connection: process %.2f %% of a CPU, writing thread %.2f %% (the baseline)\n",
              percent(none.process, none.wall), percent(none.writerThread, none.wall));
  std::printf(
      "flush, 1 connection (the puts in the writing thread, for reference): writing thread %.2f "
      "%% of a CPU, process - no connection %.2f %%, write() p50 %.1f us\n",
      percent(flush.writerThread, flush.wall),
      percent(flush.process, flush.wall) - percent(none.process, none.wall),
      percentile(flush.writes, 0.5));
  cpuLine("cpu, 1 connection:", one, "<= 4.2 %");
  cpuLine("cpu, 10 ports x 1 connection:", ten, "<= 21 %");
  cpuLine("cpu, 1 port x 10 connections:", tenFan, "<= 21 %");
  std::printf(
      "write(), 100 ports x 1 connection, one port a tick: p50 %.2f us (goal <= 2), p99 %.2f us "
      "(goal <= 20), max %.1f us, %zu writes, %ld false; publisher threads %.2f %% of a CPU\n",
      percentile(hundred.writes, 0.5), percentile(hundred.writes, 0.99),
      percentile(hundred.writes, 1.0), hundred.writes.size(), hundred.failed,
      percent(hundred.publishers, hundred.wall));
  std::printf(
      "bare lock + notify_one of a sleeping thread (the floor of a write that wakes a "
      "publisher): p50 %.2f us, p99 %.2f us; of one of %d threads in turn (the floor of the "
      "100 ports' writes): p50 %.2f us, p99 %.2f us\n",
      percentile(bare, 0.5), percentile(bare, 0.99), kPorts, percentile(bareHundred, 0.5),
      percentile(bareHundred, 0.99));
  std::printf(
      "write(), 1 port x 100 connections at %.0f Hz: p50 %.2f us, p99 %.2f us, max %.1f us, %zu "
      "writes, %ld false; publisher threads %.2f %% of a CPU\n",
      fanRate, percentile(hundredFan.writes, 0.5), percentile(hundredFan.writes, 0.99),
      percentile(hundredFan.writes, 1.0), hundredFan.writes.size(), hundredFan.failed,
      percent(hundredFan.publishers, hundredFan.wall));

  orb = CORBA::ORB::_nil();  // the manager destroys it
  manager->shutdown();
  reader.finish();
  return 0;
}
