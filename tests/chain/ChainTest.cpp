// The chain from the joystick to the joint commands, as separate programs
// run it: joy-play serves a scripted joystick on a FIFO, and one rtm-host
// process runs Quandrel (reading that FIFO), Pelorine and a monitor that
// prints each distinct command sample.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "JoyScript.h"

extern char** environ;

namespace {

// Generous, for a loaded machine; a passing wait ends as soon as it can.
constexpr std::chrono::seconds kPatience{30};

bool waitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A child process with its standard output and error in files.
class Process {
 public:
  Process(std::vector<std::string> args, const std::string& out, const std::string& err)
      : out_(out), err_(err) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_GT(pid_, 0) << "cannot start " << args[0];
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool running() {
    if (pid_ <= 0 || exited_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      status_ = status;
    }
    return !exited_;
  }

  // Sends the signal and waits for the exit; the wait status, or -1 if the
  // process did not end in time.
  int stop(int signal) {
    if (running()) kill(pid_, signal);
    if (!waitUntil([&] { return !running(); })) return -1;
    return status_;
  }

  std::string out() const { return readFile(out_); }
  std::string err() const { return readFile(err_); }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
  std::string out_;
  std::string err_;
};

// The command samples the monitor printed ("u" lines), in order.
std::vector<std::vector<double>> commandSamples(const std::string& out) {
  std::vector<std::vector<double>> samples;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("u ", 0) != 0) continue;
    std::vector<double> sample;
    const char* p = line.c_str() + 1;
    char* end = nullptr;
    for (double v = std::strtod(p, &end); end != p; v = std::strtod(p, &end)) {
      sample.push_back(v);
      p = end;
    }
    samples.push_back(sample);
  }
  return samples;
}

class Chain : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "chain-test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(path(name)) << text;
    return path(name);
  }

  std::string dir_;
};

TEST_F(Chain, Button2AndAxis1DriveTheFirstArmJoint) {
  // A four-axis joystick: button 2 is held, then the stick is pushed up.
  const double push = -0.8;
  std::ostringstream scriptText;
  scriptText << "axes 4\n"
             << "buttons 4\n"
             << "0.2 button 2 1\n"
             << "0.4 axis 1 " << push << "\n";
  const std::string script = write("press.joy", scriptText.str());
  const std::string device = path("js");
  Process joyPlay({JOY_PLAY_PROGRAM, "--device", device, "--quiet", script}, path("joy-play.out"),
                  path("joy-play.err"));
  struct stat st;
  ASSERT_TRUE(waitUntil([&] { return stat(device.c_str(), &st) == 0 && S_ISFIFO(st.st_mode); }))
      << "joy-play made no FIFO:\n"
      << joyPlay.err();

  std::ostringstream confText;
  confText << "manager.modules.load_path: " << COMPONENT_MODULE_DIR << ", " << MONITOR_MODULE_DIR
           << "\n"
           << "manager.modules.preload: Quandrel.so, Pelorine.so, CommandMonitor.so\n"
           << "manager.components.precreate: Quandrel, Pelorine, CommandMonitor\n"
           << "manager.components.preconnect: Quandrel0.Analog:Pelorine0.Analog, "
           << "Quandrel0.Button:Pelorine0.Button, Pelorine0.u:CommandMonitor0.u\n"
           << "manager.components.preactivation: Quandrel0, Pelorine0, CommandMonitor0\n"
           << "exec_cxt.periodic.type: PeriodicExecutionContext\n"
           << "exec_cxt.periodic.rate: 200\n"
           << "Category.Quandrel.conf.default.device: " << device << "\n";
  const std::string conf = write("rtc.conf", confText.str());
  Process host({RTM_HOST_PROGRAM, "-f", conf}, path("host.out"), path("host.err"));

  // The controller passes minus axis 1, in single precision, to joint 0.
  const double axis1 = joyplay::axisRawValue(push) / 32767.0;
  const double expected = static_cast<double>(-static_cast<float>(axis1));
  auto reached = [&] {
    for (const std::vector<double>& u : commandSamples(host.out()))
      if (!u.empty() && u[0] == expected) return true;
    return false;
  };
  const bool arrived = waitUntil([&] { return reached() || !host.running(); }) && reached();
  EXPECT_TRUE(arrived) << "host output:\n"
                       << host.out() << "host errors:\n"
                       << host.err() << "joy-play errors:\n"
                       << joyPlay.err();

  EXPECT_EQ(host.stop(SIGINT), 0) << "rtm-host ends cleanly on SIGINT:\n" << host.err();
  const std::vector<std::vector<double>> samples = commandSamples(host.out());
  ASSERT_FALSE(samples.empty());
  for (const std::vector<double>& u : samples) {
    ASSERT_EQ(u.size(), 11u);
    EXPECT_TRUE(u[0] == 0.0 || u[0] == expected) << "u[0] = " << u[0];
    for (std::size_t i = 1; i < u.size(); ++i) EXPECT_EQ(u[i], 0.0) << "u[" << i << "]";
  }
  EXPECT_EQ(host.err(), "");

  EXPECT_EQ(joyPlay.stop(SIGINT), 0);
}

}  // namespace
