/*
 * Starts a program with fork and execve and lets a test follow its output and its end. A thread
 * for each collected stream drains a pipe into members guarded by one mutex, and a condition
 * variable wakes callers waiting for a line or an error text. The exit status is polled for and
 * kept once known, which also stops later signals. The threads finish at end of file on their
 * pipes, so wait() joins them only after the process has ended, and the collected output is
 * complete when it returns a status.
 */
#include "ChildProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point after(double seconds) {
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// The environment the child gets, built before fork: the child may only
// make async-signal-safe calls.
std::vector<std::string> childEnvironment(const ChildOptions& options) {
  // An entry without '=' counts as a name in full: find gives npos and substr then keeps the whole
  // string.
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  auto dropped = [&](const std::string& name) {
    for (const std::string& u : options.unsetEnvironment)
      if (u == name) return true;
    for (const std::string& e : options.environment)
      if (nameOf(e) == name) return true;
    return false;
  };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (!dropped(nameOf(*e))) env.push_back(*e);
  // Added after the filtering, so a name both unset and set ends up set: with A=1 inherited, A
  // unset and A=2 given, the child sees A=2.
  env.insert(env.end(), options.environment.begin(), options.environment.end());
  return env;
}

// The result points into strings, which must outlive it unchanged; the closing null marks the end
// for execve.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  p.reserve(strings.size());
  for (std::string& s : strings) p.push_back(&s[0]);
  p.push_back(nullptr);
  return p;
}

int openOutput(const std::string& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open " + file + " for a child's output");
  return fd;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
  std::vector<std::string> argStrings = argv;
  std::vector<std::string> envStrings = childEnvironment(options);
  std::vector<char*> args = pointers(argStrings);
  std::vector<char*> env = pointers(envStrings);
  const bool collectOut = options.stdoutFile.empty(), collectErr = options.stderrFile.empty();
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  // Close-on-exec keeps these descriptors out of the new program, while the copies dup2 makes lack
  // the flag and so survive as its standard streams.
  if ((collectOut && pipe2(out, O_CLOEXEC) != 0) || (collectErr && pipe2(err, O_CLOEXEC) != 0))
    throw std::runtime_error("pipe failed");
  if (!collectOut) out[1] = openOutput(options.stdoutFile);
  if (!collectErr) err[1] = openOutput(options.stderrFile);
  const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const char* dir = options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str();
  m_pid = fork();
  if (m_pid == 0) {
    dup2(input, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    // dup2 of 3 onto itself would leave close-on-exec set, so the flag is cleared directly. This
    // follows the stream copies because descriptor 3 may itself be one of the pipe ends.
    if (options.extraFd == 3)
      fcntl(3, F_SETFD, 0);
    else if (options.extraFd >= 0)
      dup2(options.extraFd, 3);
    if (dir && chdir(dir) != 0) _exit(127);
    execve(args[0], args.data(), env.data());
    // _exit skips the exit handlers and stdio buffers copied from the test. A failed exec, like a
    // failed chdir, shows up as status 127.
    _exit(127);
  }
  close(input);
  // If the parent kept a writing end, its reader would never see end of file and the joins would
  // hang.
  close(out[1]);
  close(err[1]);
  if (m_pid < 0) throw std::runtime_error("cannot start " + argv.at(0));
  // With stdout going to a file no line will come, so waitForLine returns -1 without waiting. Set
  // before the reader starts, hence without the lock.
  m_outClosed = !collectOut;
  if (collectOut) m_outReader = std::thread([this, fd = out[0]] { collect(fd, true); });
  if (collectErr) m_errReader = std::thread([this, fd = err[0]] { collect(fd, false); });
}

ChildProcess::~ChildProcess() {
  if (running()) {
    signal(SIGCONT);  // a stopped process cannot take SIGTERM
    signal(SIGTERM);
    if (wait(20.0) < 0) {
      signal(SIGKILL);
      wait();
    }
  }
  if (m_outReader.joinable()) m_outReader.join();
  if (m_errReader.joinable()) m_errReader.join();
}

void ChildProcess::collect(int fd, bool isStdout) {
  std::string partial;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!isStdout) {
      m_errors.append(buffer, static_cast<std::size_t>(n));
      m_changed.notify_all();
      continue;
    }
    partial.append(buffer, static_cast<std::size_t>(n));
    // Reads can split a line anywhere: "ab\ncd" followed by "e\n" yields "ab", then "cde".
    for (std::size_t nl; (nl = partial.find('\n')) != std::string::npos;) {
      m_lines.push_back(partial.substr(0, nl));
      partial.erase(0, nl + 1);
    }
    m_changed.notify_all();
  }
  close(fd);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (isStdout) {
    if (!partial.empty()) m_lines.push_back(partial);
    m_outClosed = true;
  }
  m_changed.notify_all();
}

void ChildProcess::signal(int sig) {
  // After the process is reaped its pid may belong to another one, and kill with -1 would signal
  // every process it may reach.
  if (m_status < 0 && m_pid > 0) kill(m_pid, sig);
}

int ChildProcess::wait(double seconds) {
  const auto deadline = after(seconds);
  while (m_status < 0) {
    int status = 0;
    const pid_t done = waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) {
      // Exit status 3 gives 3; death by SIGKILL, signal 9, gives 137. Storing it matters because a
      // process can be reaped only once.
      m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (Clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (m_outReader.joinable()) m_outReader.join();
  if (m_errReader.joinable()) m_errReader.join();
  return m_status;
}

bool ChildProcess::running() {
  if (m_status >= 0) return false;
  // A zero deadline still polls at least once, so a child that has ended is reaped here and its
  // readers joined.
  return wait(0.0) < 0;
}

long ChildProcess::waitForLine(const std::function<bool(const std::string&)>& match,
                               std::size_t from, double seconds) {
  const auto deadline = after(seconds);
  std::unique_lock<std::mutex> lock(m_mutex);
  // i survives each wake-up, so a rejected line is not tested again. match runs with the mutex
  // held and must not call methods that lock it, such as lines().
  for (std::size_t i = from;;) {
    for (; i < m_lines.size(); ++i)
      if (match(m_lines[i])) return static_cast<long>(i);
    if (m_outClosed) return -1;  // no more lines will come
    if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout) {
      // Lines may have arrived just as the deadline passed, so the new ones get a last look.
      for (; i < m_lines.size(); ++i)
        if (match(m_lines[i])) return static_cast<long>(i);
      return -1;
    }
  }
}

std::vector<std::string> ChildProcess::lines() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lines;
}

std::string ChildProcess::output() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::string text;
  for (const std::string& line : m_lines) text += line + "\n";
  return text;
}

std::string ChildProcess::errors() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_errors;
}

bool ChildProcess::waitForError(const std::string& text, double seconds) {
  const auto deadline = after(seconds);
  std::unique_lock<std::mutex> lock(m_mutex);
  // Searches the whole text after each wake-up, so a message split between two reads is still
  // found.
  while (m_errors.find(text) == std::string::npos)
    if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout)
      return m_errors.find(text) != std::string::npos;
  return true;
}

int freeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still 0, which asks the kernel to choose one; getsockname then reads it
  // back. A failed bind gives 0.
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  socklen_t length = sizeof addr;
  if (bound) getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  close(fd);
  return bound ? ntohs(addr.sin_port) : 0;
}

}  // namespace testsupport
