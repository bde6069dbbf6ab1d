// rtm-host: a manager as a process. Reads an rtc.conf (-f FILE, or
// $RTC_MANAGER_CONFIG, or ./rtc.conf) and -o key:value overrides, loads,
// creates, connects and activates what it names, then runs until SIGINT or
// SIGTERM and shuts every component down cleanly.
#include <rtm/Manager.h>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

void printUsage() {
  std::puts(
      "usage: rtm-host [-f FILE] [-o key:value]...\n"
      "  -f FILE         configuration file (default: $RTC_MANAGER_CONFIG, then ./rtc.conf)\n"
      "  -o key:value    set one configuration key, over the file\n"
      "Runs until SIGINT or SIGTERM.");
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      printUsage();
      return 0;
    }
  }

  // Signals are taken synchronously below; every thread the manager starts
  // inherits this mask, so none of them is interrupted by them.
  // A shell starts background jobs with SIGINT ignored, and an ignored
  // signal is discarded even while blocked: take it back first.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  RTC::Manager* manager = RTC::Manager::init(argc, argv);
  if (manager == nullptr) {
    std::fprintf(stderr, "rtm-host: %s\n", RTC::Manager::initError().c_str());
    return 2;
  }
  if (!manager->activateManager()) {
    std::fprintf(stderr, "rtm-host: %s\n", manager->lastError().c_str());
    manager->shutdown();
    return 1;
  }
  manager->runManager(true);

  int signal = 0;
  sigwait(&stopSignals, &signal);
  manager->shutdown();
  return 0;
}
