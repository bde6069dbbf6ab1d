// Start-up of a manager process running the joystick source on a FIFO:
// rtm-host with Quandrel (tracing on, so that its callbacks show on
// standard output), from the spawn to its first onExecute, with a writer
// that has announced six axes and twelve buttons before the reader opens
// the FIFO, as the virtual joystick does. Each run also gives the time to
// onActivated, where the reader is made: what comes after it is the
// reader's opening and the first period.
//
// Usage: bench_startup [--runs N]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "JoystickEvents.h"
#include "ScratchDir.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const char kUsage[] =
    "usage: bench_startup [--runs N]\n"
    "rtm-host running the joystick source on a FIFO whose writer has announced its\n"
    "state: time from the spawn to onActivated and to the first onExecute, median of N\n"
    "runs (default 15); the goal is the first onExecute within 15 ms.\n";

struct Run {
  double activated = -1;  // ms from the spawn
  double executed = -1;
};

Run startOnce(const std::string& fifo) {
  Run run;
  // A fresh writer each run: the reader of the run before took its announcement.
  testsupport::FifoWriter writer(fifo);
  writer.write(testsupport::announcement(6, 12));
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const std::string device = "Category.Quandrel.conf.default.device:" + fifo;
  const std::string path = std::string("manager.modules.load_path:") + QUANDREL_MODULE_DIR;
  std::vector<std::string> args = {RTM_HOST,
                                   "-o",
                                   path,
                                   "-o",
                                   "manager.modules.preload:Quandrel.so",
                                   "-o",
                                   "manager.components.precreate:Quandrel",
                                   "-o",
                                   "manager.components.preactivation:Quandrel0",
                                   "-o",
                                   "naming.enable:NO",
                                   "-o",
                                   "logger.enable:NO",
                                   "-o",
                                   "corba.endpoints:127.0.0.1",
                                   "-o",
                                   "exec_cxt.periodic.rate:1000",
                                   "-o",
                                   "Category.Quandrel.conf.default.debugMode:1",
                                   "-o",
                                   device};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t child = -1;
  const auto start = Clock::now();
  const int spawned = posix_spawn(&child, RTM_HOST, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return run;
  }
  auto since = [&] {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  // Its output, line by line, for at most 10 s.
  std::string pending;
  char buffer[4096];
  const auto giveUp = start + std::chrono::seconds(10);
  while (run.executed < 0 && Clock::now() < giveUp) {
    pollfd pfd{out[0], POLLIN, 0};
    if (poll(&pfd, 1, 100) <= 0) continue;
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    const double at = since();
    pending.append(buffer, static_cast<std::size_t>(n));
    if (run.activated < 0 && pending.find("Running Quandrel::onActivated") != std::string::npos)
      run.activated = at;
    if (pending.find("Running Quandrel::onExecute") != std::string::npos) run.executed = at;
    const std::size_t lastLine = pending.rfind('\n');
    if (lastLine != std::string::npos) pending.erase(0, lastLine + 1);
  }
  kill(child, SIGTERM);
  // Drains what it still prints, so that it never blocks on a full pipe.
  while (read(out[0], buffer, sizeof buffer) > 0) {
  }
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return run;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int run(int argc, char** argv) {
  int runs = 15;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      const bool help = !std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h");
      std::fputs(kUsage, help ? stdout : stderr);
      return help ? 0 : 2;
    }
  }
  const testsupport::ScratchDir dir("bench-startup");
  const std::string fifo = dir.fifo("js");
  startOnce(fifo);  // warms the page cache
  std::vector<double> activated, executed, opening;
  for (int i = 0; i < runs; ++i) {
    const Run run = startOnce(fifo);
    if (run.executed < 0 || run.activated < 0) {
      std::fprintf(stderr, "bench_startup: run %d never reached onExecute\n", i);
      return 1;
    }
    activated.push_back(run.activated);
    executed.push_back(run.executed);
    opening.push_back(run.executed - run.activated);
  }
  std::printf("bench_startup: rtm-host with the joystick source on an announced FIFO, %d runs\n",
              runs);
  std::printf("spawn to onActivated:        median %6.2f ms  [%.2f, %.2f]\n", median(activated),
              *std::min_element(activated.begin(), activated.end()),
              *std::max_element(activated.begin(), activated.end()));
  std::printf(
      "onActivated to onExecute:    median %6.2f ms  [%.2f, %.2f]  (reader open, 1st period)\n",
      median(opening), *std::min_element(opening.begin(), opening.end()),
      *std::max_element(opening.begin(), opening.end()));
  std::printf("start-up to first onExecute: median %6.2f ms  [%.2f, %.2f]  (goal <= 15 ms)\n",
              median(executed), *std::min_element(executed.begin(), executed.end()),
              *std::max_element(executed.begin(), executed.end()));
  return 0;
}

int main(int argc, char** argv) {
  // A scratch directory or FIFO that cannot be made ends the run with its
  // reason instead of an abort.
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_startup: %s\n", e.what());
    return 1;
  }
}
