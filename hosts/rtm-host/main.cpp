// rtm-host: a manager as a process. Reads an rtc.conf (-f FILE, or
// $RTC_MANAGER_CONFIG, or ./rtc.conf) and -o key:value overrides, loads,
// creates, connects and activates what it names, then runs until SIGINT or
// SIGTERM and shuts every component down cleanly.
#include <ExitCodes.h>
#include <Suggestion.h>
#include <coil/stringutil.h>
#include <rtm/Manager.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

void printUsage() {
  std::puts(
      "usage: rtm-host [-f FILE] [-o key:value]...\n"
      "  -f FILE         configuration file (default: $RTC_MANAGER_CONFIG, then ./rtc.conf)\n"
      "  -o key:value    set one configuration key, over the file\n"
      "Runs until SIGINT or SIGTERM.\n"
      "exit status:\n"
      "  0  stopped by SIGINT or SIGTERM\n"
      "  1  a module, component, connection or activation the configuration names failed,\n"
      "     or a stop signal came during a start that did not finish\n"
      "  2  a wrong option or configuration value, or a configuration file that cannot be read");
}

// How long a stop signal that comes while the host is still starting waits
// for the start to finish before it ends the process as it stands: a
// module whose loading blocks (its initialisers, a file that does not
// answer) cannot be cut short otherwise.
const auto kStartupGrace = std::chrono::seconds(1);

// The stop signals, taken by a thread of their own from the start, so that
// a start that hangs can still be stopped.
class StopSignals {
 public:
  explicit StopSignals(const sigset_t& signals) : m_signals(signals) {
    m_thread = std::thread([this] { wait(); });
  }
  // A thread still waiting for a signal is sent one (blocked, it only
  // ends the wait).
  ~StopSignals() {
    bool waiting;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_started = true;
      waiting = m_signal == 0;
    }
    // NOLINTNEXTLINE(bugprone-bad-signal-to-kill-thread): blocked, it only ends the sigwait
    if (waiting) pthread_kill(m_thread.native_handle(), SIGTERM);
    m_thread.join();
  }

  // The start is over; false when a stop signal came during it (the host
  // then shuts down at once).
  bool started() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_started = true;
    m_changed.notify_all();
    return m_signal == 0;
  }
  // Blocks until a stop signal.
  void waitForStop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_signal != 0; });
  }

 private:
  void wait() {
    int signal = 0;
    while (sigwait(&m_signals, &signal) != 0) {
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_signal = signal;
    m_changed.notify_all();
    if (m_changed.wait_for(lock, kStartupGrace, [this] { return m_started; })) return;
    // Nothing else can be done for a start that does not come back.
    const std::string line = std::string("rtm-host: ") + strsignal(signal) +
                             " while starting, which has not finished; stopped\n";
    if (::write(STDERR_FILENO, line.data(), line.size()) < 0) {
    }
    _exit(armexit::kExitFailure);
  }

  sigset_t m_signals;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_started = false;
  int m_signal = 0;
  std::thread m_thread;
};

// --help, and options the manager does not read (its reader takes -f and
// -o); false, with the exit status, where the program ends here.
bool checkOptions(int argc, char** argv, int& status) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      printUsage();
      status = armexit::kExitOk;
      return false;
    }
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-f" || arg == "-o") {
      ++i;  // its value, whatever it looks like
    } else if (arg.compare(0, 1, "-") == 0) {
      std::fprintf(stderr, "rtm-host: unknown option %s%s (rtm-host --help lists them)\n",
                   arg.c_str(), armsuggest::didYouMean(arg, {"-f", "-o", "--help"}).c_str());
      status = armexit::kExitUsage;
      return false;
    }
  }
  return true;
}

// Signals are taken synchronously, by one thread; every thread the
// manager starts inherits this mask, so none of them is interrupted by
// them. A shell starts background jobs with SIGINT ignored, and an
// ignored signal is discarded even while blocked: take it back first.
sigset_t blockStopSignals() {
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  return stopSignals;
}

// Whether anyone can ask this manager for a component: its naming, its
// master role or its own endpoints.
bool reachable(const coil::Properties& config) {
  const auto yes = [&](const char* key) {
    std::string value = config.getProperty(key);
    return coil::normalize(value) == "yes";
  };
  return yes("naming.enable") || yes("manager.is_master") ||
         !coil::trim(config.getProperty("corba.endpoints")).empty();
}

}  // namespace

int main(int argc, char** argv) {
  int status = armexit::kExitOk;
  if (!checkOptions(argc, argv, status)) return status;
  StopSignals stop(blockStopSignals());

  RTC::Manager* manager = RTC::Manager::init(argc, argv);
  if (manager == nullptr) {
    std::fprintf(stderr, "rtm-host: %s\n", RTC::Manager::initError().c_str());
    return armexit::kExitUsage;
  }
  const std::string type = manager->getConfig()["exec_cxt.periodic.type"];
  if (type == "SimulationExecutionContext") {
    std::fprintf(stderr,
                 "rtm-host: exec_cxt.periodic.type SimulationExecutionContext: nothing ticks "
                 "it in rtm-host (PeriodicExecutionContext)\n");
    manager->shutdown();
    return armexit::kExitUsage;
  }
  // A component on the simulation context would never run here: nothing
  // ticks it (that is the simulator host's job). Refused as it is created,
  // before anyone else can reach it.
  manager->refuseSimulationContext(
      "which nothing ticks in rtm-host (exec_cxt.periodic.type: PeriodicExecutionContext)");
  if (!manager->activateManager()) {
    std::fprintf(stderr, "rtm-host: %s\n", manager->lastError().c_str());
    manager->shutdown();
    return armexit::kExitFailure;
  }
  // With no component and no ORB nobody can ever give it one: a host that
  // waited for ever in silence would look like one that hangs.
  if (manager->getComponents().empty()) {
    if (!reachable(manager->getConfig())) {
      std::fprintf(stderr,
                   "rtm-host: nothing to run: no component created (manager.components."
                   "precreate) and no ORB to create one through (naming.enable, "
                   "corba.endpoints); the configuration is -f FILE, $RTC_MANAGER_CONFIG or "
                   "./rtc.conf\n");
      manager->shutdown();
      return armexit::kExitUsage;
    }
    std::fprintf(stderr,
                 "rtm-host: no component yet; waiting for one to be created through the "
                 "manager (rtm-ctl create), Ctrl-C ends\n");
  }
  manager->runManager(true);
  if (stop.started()) stop.waitForStop();
  manager->shutdown();
  return armexit::kExitOk;
}
