// bench_watch: the cycle of a component that writes an 11-double
// TimedDoubleSeq at 1 kHz on a periodic context (the shape of the
// controller's u and the arm's q), with nothing watching its port, with
// `rtm-ctl print` and with `rtm-ctl hz` attached. The three run in rounds
// of the same process, their order turned each round; rtm-ctl's start and
// connection lie outside the timed part. Per case: the time write() takes,
// the time between the starts of successive cycles, and the cycles that
// started more than half a period late.
//
//   bench_watch [--rounds R] [--seconds S]
// The data types first: the port templates see only the Any operators declared before them.
#include <rtm/idl/BasicDataTypeSkel.h>

#include <rtm/DataFlowComponentBase.h>
#include <rtm/DataOutPort.h>
#include <rtm/Manager.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ScratchDir.h"
#include "WaitUntil.h"

namespace {

using Clock = std::chrono::steady_clock;

// A profile is a table of key/value pairs, one pair a line.
// clang-format off
const char* writer_spec[] = {"implementation_id", "WatchedWriter", "type_name",
                             "WatchedWriter",     "category",      "Bench",
                             "version",           "1.0.0",         ""};
// clang-format on

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

class WatchedWriter : public RTC::DataFlowComponentBase {
 public:
  explicit WatchedWriter(RTC::Manager* manager)
      : RTC::DataFlowComponentBase(manager), m_value(), m_out("out", m_value) {}
  RTC::ReturnCode_t onInitialize() override {
    addOutPort("out", m_out);
    m_value.data.length(11);
    m_writes.reserve(1 << 20);
    m_periods.reserve(1 << 20);
    return RTC::RTC_OK;
  }
  RTC::ReturnCode_t onExecute(RTC::UniqueId) override {
    const Clock::time_point start = Clock::now();
    for (CORBA::ULong i = 0; i < 11; ++i)
      m_value.data[i] = 0.001 * static_cast<double>(m_cycle + i);
    ++m_cycle;
    m_out.write();
    const Clock::time_point end = Clock::now();
    if (m_recording) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_writes.push_back(micros(end - start));
      if (m_last != Clock::time_point()) m_periods.push_back(micros(start - m_last));
    }
    m_last = start;
    return RTC::RTC_OK;
  }
  std::size_t connections() const { return m_out.connectors().size(); }
  void record(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recording = on;
  }
  // Takes what was recorded since the last take.
  void take(std::vector<double>& writes, std::vector<double>& periods) {
    std::lock_guard<std::mutex> lock(m_mutex);
    writes.insert(writes.end(), m_writes.begin(), m_writes.end());
    periods.insert(periods.end(), m_periods.begin(), m_periods.end());
    m_writes.clear();
    m_periods.clear();
    m_last = Clock::time_point();
  }

 private:
  RTC::TimedDoubleSeq m_value;
  RTC::OutPort<RTC::TimedDoubleSeq> m_out;
  unsigned long m_cycle = 0;
  std::mutex m_mutex;
  std::atomic<bool> m_recording{false};
  Clock::time_point m_last;
  std::vector<double> m_writes, m_periods;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// Standard output goes to /dev/null, standard error too unless `keepErrors`
// (then it is collected, for the message when the child fails).
std::unique_ptr<testsupport::ChildProcess> spawn(const std::vector<std::string>& args,
                                                 bool keepErrors) {
  testsupport::ChildOptions options;
  options.stdoutFile = "/dev/null";
  if (!keepErrors) options.stderrFile = "/dev/null";
  return std::make_unique<testsupport::ChildProcess>(args, options);
}

bool waitFor(const std::function<bool()>& condition) {
  return testsupport::waitUntil(condition, std::chrono::seconds(20));
}

struct Case {
  const char* name;
  const char* command;  // null: nothing watches
  std::vector<double> writes, periods;
};

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf(
          "%s",
          "usage: bench_watch [--rounds R] [--seconds S]\n"
          "A component writing an 11-double TimedDoubleSeq at 1 kHz with nothing watching its\n"
          "port, with `rtm-ctl print` and with `rtm-ctl hz` attached, in rounds: write() time,\n"
          "cycle period, late cycles.\n");
      return 0;
    }
  }
  int rounds = 5;
  double seconds = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(0.1, std::atof(argv[i + 1]));
  }

  // A naming service of its own, in a fresh directory.
  auto scratch = std::make_unique<testsupport::ScratchDir>("bench-watch");
  const std::string dir = scratch->path();
  const int port = testsupport::freeLoopbackPort();
  const std::string ns = "127.0.0.1:" + std::to_string(port);
  auto names = spawn({OMNINAMES_PATH, "-start", std::to_string(port), "-always", "-logdir", dir,
                      "-errlog", dir + "/err", "-ORBendPoint", "giop:tcp:" + ns},
                     false);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  const std::string nsOption = "corba.nameservers:" + ns;
  std::vector<std::string> options = {"bench_watch",
                                      "-o",
                                      "naming.enable:YES",
                                      "-o",
                                      nsOption,
                                      "-o",
                                      "exec_cxt.periodic.rate:1000",
                                      "-o",
                                      "logger.log_level:ERROR"};
  std::vector<char*> managerArgs;
  managerArgs.reserve(options.size());
  for (std::string& o : options) managerArgs.push_back(&o[0]);
  managerArgs.push_back(nullptr);
  RTC::Manager* manager = RTC::Manager::init(static_cast<int>(options.size()), managerArgs.data());
  coil::Properties profile(writer_spec);
  manager->registerFactory(profile, RTC::Create<WatchedWriter>, RTC::Delete<WatchedWriter>);
  WatchedWriter* writer = static_cast<WatchedWriter*>(manager->createComponent("WatchedWriter"));
  if (writer == nullptr || !manager->activate("WatchedWriter0")) {
    std::fprintf(stderr, "bench_watch: the writer did not start: %s\n",
                 manager->lastError().c_str());
    return 1;
  }
  manager->runManager(true);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // past the context's first cycles

  Case cases[] = {{"nothing watching", nullptr, {}, {}},
                  {"rtm-ctl print", "print", {}, {}},
                  {"rtm-ctl hz", "hz", {}, {}}};
  const int n = 3;
  int status = 0;
  for (int round = 0; round < rounds && status == 0; ++round) {
    for (int k = 0; k < n && status == 0; ++k) {
      Case& c = cases[(round + k) % n];
      std::unique_ptr<testsupport::ChildProcess> watcher;
      if (c.command) {
        watcher = spawn({RTM_CTL_PATH, "-n", ns, c.command, "WatchedWriter0.out"}, true);
        if (!waitFor([&] { return writer->connections() == 1; })) {
          std::fprintf(stderr, "bench_watch: rtm-ctl %s did not connect\n%s", c.command,
                       watcher->errors().c_str());
          status = 1;
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // settled
      writer->record(true);
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
      writer->record(false);
      writer->take(c.writes, c.periods);
      if (watcher) {
        if (watcher->stop(SIGINT) != 0 || !waitFor([&] { return writer->connections() == 0; })) {
          std::fprintf(stderr, "bench_watch: rtm-ctl %s did not end cleanly\n%s", c.command,
                       watcher->errors().c_str());
          status = 1;
        }
      }
    }
  }

  std::printf("writer at 1000 Hz, %d rounds of %.1f s per case (microseconds)\n", rounds, seconds);
  std::printf("%-18s %9s %9s %9s %11s %9s %9s %9s %8s\n", "", "write p50", "write p99", "write max",
              "period mean", "std", "p99", "max", "late");
  for (const Case& c : cases) {
    double sum = 0, squares = 0;
    std::size_t late = 0;
    for (double p : c.periods) {
      sum += p;
      squares += p * p;
      if (p > 1500) ++late;
    }
    const double count = static_cast<double>(std::max<std::size_t>(1, c.periods.size()));
    const double mean = sum / count;
    std::printf("%-18s %9.2f %9.2f %9.1f %11.2f %9.2f %9.1f %9.1f %7.3f%%\n", c.name,
                percentile(c.writes, 0.5), percentile(c.writes, 0.99),
                c.writes.empty() ? 0 : *std::max_element(c.writes.begin(), c.writes.end()), mean,
                std::sqrt(std::max(0.0, squares / count - mean * mean)),
                percentile(c.periods, 0.99),
                c.periods.empty() ? 0 : *std::max_element(c.periods.begin(), c.periods.end()),
                100.0 * static_cast<double>(late) / count);
  }
  std::fflush(stdout);
  // _Exit runs no destructors: the naming service and the directory go first.
  names.reset();
  scratch.reset();
  std::_Exit(status);
}
