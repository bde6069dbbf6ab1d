// A child process of a test: its standard output collected line by line and
// its standard error as text (or both written to files), waited for with a
// deadline, and ended (SIGTERM, then SIGKILL) when the object goes. Its
// standard input is /dev/null.
#ifndef TEST_SUPPORT_CHILDPROCESS_H
#define TEST_SUPPORT_CHILDPROCESS_H

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// Generous: these bound waits on other processes, they do not measure them.
constexpr double kProcessDeadline = 60.0;

// How the child starts; by default in the test's environment and directory.
struct ChildOptions {
  std::vector<std::string> environment;       // NAME=VALUE, set or replaced
  std::vector<std::string> unsetEnvironment;  // NAME, removed
  std::string workingDirectory;               // empty: the test's own
  // Non-empty: that stream goes to the file (created or truncated) instead
  // of being collected.
  std::string stdoutFile, stderrFile;
  int extraFd = -1;  // given to the child as descriptor 3
};

class ChildProcess {
 public:
  // argv[0] is the program's path.
  explicit ChildProcess(const std::vector<std::string>& argv,
                        const ChildOptions& options = ChildOptions());
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return m_pid; }
  void signal(int sig);
  // The exit status (or 128 + signal) once the process has ended; -1 if it
  // is still running at the deadline.
  int wait(double seconds = kProcessDeadline);
  bool running();
  // signal(sig), then wait(seconds).
  int stop(int sig, double seconds = kProcessDeadline) {
    signal(sig);
    return wait(seconds);
  }

  // Index of the first stdout line at or after `from` that `match` accepts,
  // waiting for it up to the deadline; -1 if none came before the deadline
  // or the end of the output. Lines are only collected when stdout does not
  // go to a file.
  long waitForLine(const std::function<bool(const std::string&)>& match, std::size_t from = 0,
                   double seconds = kProcessDeadline);
  std::vector<std::string> lines();
  // Standard output so far, each line ended by a newline.
  std::string output();
  std::string errors();
  // Waits for `text` to appear on standard error; false if it did not.
  bool waitForError(const std::string& text, double seconds = kProcessDeadline);

 private:
  void collect(int fd, bool isStdout);

  pid_t m_pid = -1;
  int m_status = -1;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_lines;
  std::string m_errors;
  bool m_outClosed = false;
  std::thread m_outReader, m_errReader;
};

// A loopback TCP port that was free a moment ago (the kernel's choice).
int freeLoopbackPort();

}  // namespace testsupport

#endif
