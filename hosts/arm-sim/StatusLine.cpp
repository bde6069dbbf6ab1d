#include "StatusLine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

namespace armsim {

namespace {

const char kErase[] = "\r\033[K";  // to the start of the line, and clear it

void writeAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the terminal is gone: nothing to tell
    data += n;
    length -= static_cast<std::size_t>(n);
  }
}

bool sameTerminal(int a, int b) {
  struct stat sa, sb;
  return isatty(a) && isatty(b) && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 &&
         sa.st_rdev == sb.st_rdev;
}

// Points `fd` at a new pipe's write end; the read end, or -1.
int intoPipe(int fd) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  if (dup2(ends[1], fd) < 0) {
    close(ends[0]);
    close(ends[1]);
    return -1;
  }
  close(ends[1]);
  return ends[0];
}

}  // namespace

bool StatusLine::start() {
  if (!isatty(STDERR_FILENO)) return false;
  // Lines reach the pipe as they are written, as they did the terminal.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  realErr_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (realErr_ < 0) return false;
  errPipe_ = intoPipe(STDERR_FILENO);
  if (errPipe_ < 0) {
    close(realErr_);
    realErr_ = -1;
    return false;
  }
  if (sameTerminal(STDOUT_FILENO, realErr_)) {
    realOut_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (realOut_ >= 0 && (outPipe_ = intoPipe(STDOUT_FILENO)) < 0) {
      close(realOut_);
      realOut_ = -1;
    }
  }
  thread_ = std::thread([this] { forward(); });
  return true;
}

void StatusLine::show(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  text_ = text;
  if (realErr_ < 0 || midLine_) return;  // drawn again once the line above ends
  const std::string line = kErase + text_;
  writeAll(realErr_, line.data(), line.size());
  drawn_ = true;
}

void StatusLine::emit(int to, const char* data, std::size_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (drawn_ && !midLine_) writeAll(realErr_, kErase, sizeof kErase - 1);
  drawn_ = false;
  writeAll(to, data, length);
  midLine_ = data[length - 1] != '\n';
  if (!midLine_ && !text_.empty()) {
    writeAll(realErr_, text_.data(), text_.size());
    drawn_ = true;
  }
}

void StatusLine::forward() {
  pollfd fds[2] = {{errPipe_, POLLIN, 0}, {outPipe_, POLLIN, 0}};
  const int to[2] = {realErr_, realOut_};
  char buffer[4096];
  int open = outPipe_ >= 0 ? 2 : 1;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        emit(to[i], buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;  // every writer has gone
        --open;
      }
    }
  }
}

void StatusLine::stop() {
  if (realErr_ < 0) return;
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  // Giving the descriptors back closes the pipes' last write ends (arm-sim
  // starts no other process to hold them), so the thread reads all there
  // is, then the end.
  if (realOut_ >= 0) dup2(realOut_, STDOUT_FILENO);
  dup2(realErr_, STDERR_FILENO);
  thread_.join();
  if (drawn_ && !midLine_) writeAll(realErr_, "\n", 1);
  for (int* fd : {&realErr_, &realOut_, &errPipe_, &outPipe_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

}  // namespace armsim
