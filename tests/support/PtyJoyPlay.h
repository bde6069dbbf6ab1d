// joy-play --interactive on a pseudo-terminal, as an operator runs it: the
// test types keys and reads what joy-play shows.
#ifndef ARM_TESTS_SUPPORT_PTYJOYPLAY_H
#define ARM_TESTS_SUPPORT_PTYJOYPLAY_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class PtyJoyPlay {
 public:
  // Runs program --device device --interactive, then args.
  PtyJoyPlay(const std::string& program, const std::string& device, std::vector<std::string> args) {
    args.insert(args.begin(), {program, "--device", device, "--interactive"});
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    pid_ = forkpty(&terminal_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      execv(argv[0], argv.data());
      _exit(127);
    }
    EXPECT_GT(pid_, 0) << "cannot start " << program;
    fcntl(terminal_, F_SETFL, fcntl(terminal_, F_GETFL) | O_NONBLOCK);
  }
  PtyJoyPlay(const PtyJoyPlay&) = delete;
  PtyJoyPlay& operator=(const PtyJoyPlay&) = delete;
  ~PtyJoyPlay() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (terminal_ >= 0) close(terminal_);
  }

  // The terminal's line editing is off while joy-play reads keys.
  bool lineEditing() {
    drainOutput();
    termios settings;
    return tcgetattr(terminal_, &settings) == 0 && (settings.c_lflag & (ICANON | ECHO));
  }

  void type(const std::string& keys) {
    ASSERT_EQ(write(terminal_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  void stop(int signal) { kill(pid_, signal); }

  // Everything joy-play has shown on the terminal so far.
  const std::string& output() {
    drainOutput();
    return output_;
  }

  // Waits until text shows on the terminal after what has been shown up to
  // now; true when it did in time.
  bool waitForOutput(const std::string& text,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    drainOutput();
    const std::size_t from = seen_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (output_.find(text, from) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      drainOutput();
    }
    seen_ = output_.find(text, from) + text.size();
    return true;
  }

  // The exit status, or -1 if it did not exit normally in time.
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!exited_) {
      drainOutput();
      exited_ = waitpid(pid_, &status, WNOHANG) == pid_;
      if (exited_ || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return exited_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void drainOutput() {
    char buffer[4096];
    ssize_t n;
    while ((n = read(terminal_, buffer, sizeof(buffer))) > 0) output_.append(buffer, n);
  }

 private:
  int terminal_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string output_;
  std::size_t seen_ = 0;
};

}  // namespace testsupport

#endif
