/*
 * Writes the runtime's messages to a log file, or to standard error when no file is open.
 * configure sets the level and opens the file; write formats a line and has writeAll put it out,
 * and a failed write closes the file until configure opens one again. Both hold m_mutex, so the
 * descriptor is not replaced in the middle of a line.
 */
#include <coil/stringutil.h>
#include <rtm/detail/Logger.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <ctime>
#include <iostream>

namespace RTC {

namespace {
// Indexed by Level, so the names must keep the enum's order from SILENT to PARANOID.
const char* const kLevelNames[] = {"SILENT", "FATAL", "ERROR",   "WARN",    "INFO",
                                   "DEBUG",  "TRACE", "VERBOSE", "PARANOID"};
}

Logger::Logger() : m_level(WARN) {}

Logger::Level Logger::parseLevel(const std::string& text, Level fallback) {
  const std::string wanted = coil::normalize(text);
  for (int i = SILENT; i <= PARANOID; ++i)
    if (wanted == coil::normalize(kLevelNames[i])) return static_cast<Level>(i);
  return fallback;
}

Logger::~Logger() {
  if (m_fd >= 0) ::close(m_fd);
}

bool Logger::configure(bool enable, const std::string& level, const std::string& file,
                       std::string& error) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // When the level's text is empty or unknown, logging to a file starts at INFO and logging to
  // standard error at WARN.
  m_level = enable ? parseLevel(level, file.empty() ? WARN : INFO) : SILENT;
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  if (!enable || file.empty()) return true;
  std::string path = file;
  for (std::size_t pos; (pos = path.find("%p")) != std::string::npos;)
    path.replace(pos, 2, std::to_string(getpid()));
  // Non-blocking, so that a FIFO does not hold the start until a reader
  // comes; a terminal or /dev/null takes the lines as a file does.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  // A FIFO without a reader already fails here; one with a reader is refused by the type check
  // below.
  if (fd < 0) {
    error = "cannot open log file " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode))) {
    ::close(fd);
    error = "cannot open log file " + path + ": not a regular file (nor a terminal or device)";
    return false;
  }
  // Blocking again for the writes: a busy terminal could otherwise answer EAGAIN, which writeAll
  // takes as a failure.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  m_fd = fd;
  m_path = path;
  return true;
}

void Logger::write(Level level, const std::string& message) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::string line = "rtm " + std::string(kLevelNames[level]) + ": " + message + "\n";
  if (m_fd >= 0) {
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", localtime_r(&now, &local));
    const std::string stamped = stamp + line;
    // On failure the same message goes on to standard error below, so it is not lost.
    if (writeAll(m_fd, stamped)) return;
    // A full disk, say: say so once, and keep the messages on standard
    // error from here on rather than losing them.
    const int why = errno ? errno : EIO;
    ::close(m_fd);
    m_fd = -1;
    std::cerr << "rtm ERROR: log file " << m_path << " is incomplete: " << std::strerror(why)
              << "; the runtime's messages go to standard error from here on" << std::endl;
  }
  std::cerr << line << std::flush;
}

bool Logger::writeAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 counts as a failure too, since repeating it might never make progress.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace RTC
