#include <fcntl.h>
#include <linux/joystick.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <rtm/Manager.h>
#include <rtm/detail/Logger.h>
#include <algorithm>
#include <cerrno>
#include <cnoid/Joystick>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "PendingRead.h"

namespace cnoid {

namespace {

// js_event::number is one byte, so tables of this size hold any number a
// device can send.
constexpr int kMaxControls = 256;

constexpr int64_t kMillisecond = 1000000;
// How long the constructor waits for a stream's initial-state events.
constexpr int64_t kAnnouncementWait = 200 * kMillisecond;
// Least time between two attempts to open a lost device, and between two
// checks that a waited-on FIFO is still the one at the path.
constexpr int64_t kReopenInterval = 500 * kMillisecond;

// One refresh reads at most this much, so that a writer flooding the stream
// cannot hold the caller forever.
constexpr size_t kMaxBytesPerRefresh = size_t{1} << 20;

constexpr size_t kEventSize = sizeof(js_event);
static_assert(kEventSize == 8, "js_event is the 8-byte record of the Linux joystick API");

int64_t monotonicNow() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void sleepFor(int64_t ns) {
  timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

const char* errorText(int error, char* buffer, size_t size) {
  // The GNU strerror_r, which may return a static string instead of filling
  // the buffer.
  return strerror_r(error, buffer, size);
}

// What a user can do about a device that does not open.
const char* openHint(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return " (no joystick there: plug one in or name another device)";
    case EACCES:
    case EPERM:
      return " (this user may not read it: join the group that owns it, e.g. input)";
    default:
      return "";
  }
}

// One line through the runtime's logger, or on standard error in a process
// without a manager. Only on a change of the device's state, never per read.
void report(RTC::Logger::Level level, const char* line) {
  if (RTC::Manager* manager = RTC::Manager::existingInstance()) {
    RTC::Logger& logger = manager->logger();
    if (logger.enabled(level)) logger.write(level, line);
  } else {
    std::fprintf(stderr, "joystick: %s\n", line);
  }
}

}  // namespace

// A device name as a message shows it: quoted when blanks or nothing would
// not read as a name (the profile's default is one blank).
static std::string shownName(const std::string& device) {
  const bool plain = !device.empty() && std::none_of(device.begin(), device.end(), [](char c) {
    return static_cast<unsigned char>(c) <= ' ' || c == '\'';
  });
  return plain ? device : "'" + device + "'";
}

class Joystick::Impl {
 public:
  explicit Impl(const char* device) : device_(device ? device : ""), shown_(shownName(device_)) {
    error_[0] = '\0';
    std::fill(std::begin(axes_), std::end(axes_), int16_t{0});
    std::fill(std::begin(buttons_), std::end(buttons_), false);
    open(true);
    reportOpening();
  }

  ~Impl() { closeDevice(); }

  bool isReady() const { return state_ == State::Ready; }
  const char* errorMessage() const { return state_ == State::Ready ? "" : error_; }
  int fileDescriptor() const { return fd_; }
  int numAxes() const { return numAxes_; }
  int numButtons() const { return numButtons_; }

  double position(int axis) const {
    if (axis < 0 || axis >= numAxes_) return 0.0;
    return std::max(-1.0, axes_[axis] / 32767.0);
  }

  bool buttonState(int button) const {
    if (button < 0 || button >= numButtons_) return false;
    return buttons_[button];
  }

  bool refresh() {
    // The usual cycle of a ready device: its read still waits, so the drain
    // would find nothing and the settling would only fix the counts.
    if (state_ == State::Ready && !lost_ && fd_ >= 0 && pendingRead_.waiting()) {
      fixCounts();
      return true;
    }
    if (state_ != State::Ready) maintain(monotonicNow());
    if (fd_ >= 0) settle(drain(true), true);
    return state_ == State::Ready;
  }

 private:
  enum class State {
    Closed,   // no descriptor; reopened when due
    Waiting,  // a stream is open but no writer has sent anything yet
    Ready,
  };

  struct DrainResult {
    bool gotData = false;
    bool sawOtherEvent = false;
    bool endOfStream = false;
    int readError = 0;
  };

  __attribute__((format(printf, 2, 3))) void setError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(error_, sizeof(error_), format, args);
    va_end(args);
  }

  void closeDevice() {
    pendingRead_.cancel();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    state_ = State::Closed;
    pending_ = 0;
  }

  // Opens the path. A joystick device is ready at once; a stream waits for
  // its writer, up to the announcement wait when waitForAnnouncement is set.
  void open(bool waitForAnnouncement) {
    lastAttempt_ = monotonicNow();
    char reason[256];
    int fd = ::open(device_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      setError("cannot open %s: %s", shown_.c_str(), errorText(error, reason, sizeof(reason)));
      hint_ = openHint(error);
      return;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 ||
        !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
      ::close(fd);
      setError("cannot open %s: not a joystick device, a FIFO or a socket", shown_.c_str());
      hint_ = "";
      return;
    }
    fd_ = fd;
    deviceId_ = st.st_dev;
    inode_ = st.st_ino;
    pending_ = 0;
    announced_ = false;
    pendingReads_ = true;

    uint8_t axes = 0;
    uint8_t buttons = 0;
    if (ioctl(fd_, JSIOCGAXES, &axes) == 0 && ioctl(fd_, JSIOCGBUTTONS, &buttons) == 0) {
      isStream_ = false;
      if (!countsFixed_) {
        numAxes_ = axes;
        numButtons_ = buttons;
        countsFixed_ = true;
      }
      state_ = State::Ready;
      // The driver has the initial-state events ready at open.
      settle(drain(), true);
      return;
    }

    if (S_ISCHR(st.st_mode)) {
      // A character device that answers no joystick request (a terminal,
      // /dev/null): not something to wait on.
      ::close(fd_);
      fd_ = -1;
      setError("cannot open %s: not a joystick (the device answers no joystick request)",
               shown_.c_str());
      hint_ = "";
      return;
    }
    isStream_ = true;
    state_ = State::Waiting;
    setError("%s: waiting for a writer", shown_.c_str());
    if (waitForAnnouncement) {
      awaitAnnouncement();
    } else {
      settle(drain(), true);
    }
  }

  // A stream's writer announces its state in one write of at most
  // PIPE_BUF octets (512 events), which the pipe delivers whole: once a
  // drain that applied initial-state events has read the stream empty,
  // with no partial event left, the whole announcement has been seen and
  // the wait is over. No quiet gap is needed to tell. (A joystick device
  // needs no wait at all: the driver has its initial-state events, one per
  // axis and button the ioctls count, ready at open.)
  void awaitAnnouncement() {
    const int64_t deadline = lastAttempt_ + kAnnouncementWait;
    bool writerPresent = false;
    while (fd_ >= 0) {
      DrainResult result = drain();
      // A FIFO with a writer and nothing to read says "try again"; one
      // without a writer reads as its end.
      writerPresent = !result.endOfStream && result.readError == 0;
      settle(result, false);
      if (fd_ < 0) break;
      if (announced_ && (result.sawOtherEvent || pending_ == 0)) break;
      const int64_t now = monotonicNow();
      if (now >= deadline) break;
      pollfd pfd{fd_, POLLIN, 0};
      const int timeoutMs = static_cast<int>((deadline - now + kMillisecond - 1) / kMillisecond);
      const int ready = poll(&pfd, 1, timeoutMs);
      // A FIFO whose writer came and went signals a hang-up without data
      // for as long as nobody writes: do not spin on it.
      if (ready > 0 && !(pfd.revents & POLLIN)) sleepFor(5 * kMillisecond);
    }
    fixCounts();
    // A writer that is there but has said nothing yet is an opened device
    // with no controls announced; an announcement later still sets them.
    if (fd_ >= 0 && state_ == State::Waiting && writerPresent) {
      state_ = State::Ready;
      error_[0] = '\0';
    }
  }

  // Reads everything pending and applies each complete event. A partial
  // event stays in the buffer until its remaining bytes arrive.
  //
  // With keepReadPending, a drain that emptied the stream leaves a read
  // waiting in the kernel, and the next drain only looks whether it has
  // completed: a cycle without input makes no system call. It is set only
  // from refresh(), so that the read belongs to the thread that runs the
  // cycles. Whatever the pending read did not return (an error, the end
  // of the stream, a cancellation) the plain read after it says again.
  DrainResult drain(bool keepReadPending = false) {
    DrainResult result;
    size_t total = 0;
    if (pendingRead_.inFlight()) {
      ssize_t n = 0;
      if (!pendingRead_.take(n)) return result;
      // Queuing the next read reads at once whatever else has come; only
      // a read that finds the stream empty stays waiting.
      while (n > 0) {
        total += static_cast<size_t>(n);
        consume(static_cast<size_t>(n), result);
        if (total >= kMaxBytesPerRefresh) return result;
        if (!startPendingRead()) break;
        if (!pendingRead_.take(n)) return result;
      }
      if (n < 0 && n != -ECANCELED && n != -EINTR) {
        // The kernel cannot wait on this descriptor for us.
        pendingReads_ = false;
      }
    }
    bool emptied = false;
    while (fd_ >= 0 && total < kMaxBytesPerRefresh) {
      ssize_t n = ::read(fd_, buffer_ + pending_, sizeof(buffer_) - pending_);
      if (n > 0) {
        total += static_cast<size_t>(n);
        consume(static_cast<size_t>(n), result);
      } else if (n == 0) {
        result.endOfStream = true;
        break;
      } else if (errno == EINTR) {
        continue;
      } else {
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          result.readError = errno;
        } else {
          emptied = true;
        }
        break;
      }
    }
    if (emptied && keepReadPending) startPendingRead();
    return result;
  }

  bool startPendingRead() {
    if (!pendingReads_) return false;
    if (!pendingRead_.start(fd_, buffer_ + pending_, sizeof(buffer_) - pending_)) {
      pendingReads_ = false;
    }
    return pendingReads_;
  }

  // Applies the complete events among the pending bytes and the n just read.
  void consume(size_t n, DrainResult& result) {
    result.gotData = true;
    pending_ += n;
    size_t offset = 0;
    for (; pending_ - offset >= kEventSize; offset += kEventSize) {
      js_event event;
      std::memcpy(&event, buffer_ + offset, kEventSize);
      apply(event, result);
    }
    pending_ -= offset;
    if (pending_ > 0) std::memmove(buffer_, buffer_ + offset, pending_);
  }

  void apply(const js_event& event, DrainResult& result) {
    const bool isInit = (event.type & JS_EVENT_INIT) != 0;
    const int type = event.type & ~JS_EVENT_INIT;
    const int number = event.number;
    // A record of no known type (garbage, a stray partial write) says
    // nothing: it neither announces controls nor ends an announcement.
    if (type != JS_EVENT_AXIS && type != JS_EVENT_BUTTON) return;
    if (isInit) {
      announced_ = true;
      if (isStream_ && !countsFixed_) {
        if (type == JS_EVENT_AXIS) numAxes_ = std::max(numAxes_, number + 1);
        if (type == JS_EVENT_BUTTON) numButtons_ = std::max(numButtons_, number + 1);
      }
    } else {
      result.sawOtherEvent = true;
      // The first ordinary event after the announcement ends it. Events
      // before any announcement (left in a FIFO by an earlier reader's
      // writer) do not count.
      if (announced_) fixCounts();
    }
    if (type == JS_EVENT_AXIS && number < numAxes_) {
      axes_[number] = event.value;
    } else if (type == JS_EVENT_BUTTON && number < numButtons_) {
      buttons_[number] = event.value > 0;
    }
  }

  void fixCounts() {
    if (announced_) countsFixed_ = true;
  }

  // Moves between the states after a drain.
  void settle(const DrainResult& result, bool announcementComplete) {
    char reason[256];
    if (result.gotData && state_ == State::Waiting) {
      state_ = State::Ready;
      error_[0] = '\0';
    }
    if (state_ == State::Ready && lost_) {
      lost_ = false;
      char line[sizeof(error_) + 64];
      std::snprintf(line, sizeof(line), "joystick %s is back", shown_.c_str());
      report(RTC::Logger::WARN, line);
    }
    if (announcementComplete) fixCounts();
    if (result.readError != 0) {
      setError("lost %s: %s", shown_.c_str(), errorText(result.readError, reason, sizeof(reason)));
      lose();
    } else if (result.endOfStream && state_ == State::Ready) {
      // A stream that has not been written to yet also reads as its end;
      // only a writer that was there and left loses the device.
      setError(isStream_ ? "lost %s: the writer closed it" : "lost %s: end of file",
               shown_.c_str());
      lose();
    }
  }

  // Closes the device and reads neutral (axes 0, buttons released) until it
  // is back: holding the last values would keep a stick pushed forever.
  void lose() {
    closeDevice();
    lastAttempt_ = monotonicNow();
    std::fill(std::begin(axes_), std::end(axes_), int16_t{0});
    std::fill(std::begin(buttons_), std::end(buttons_), false);
    if (!lost_) {
      lost_ = true;
      char line[sizeof(error_) + 96];
      std::snprintf(line, sizeof(line),
                    "joystick %s; axes read 0 and buttons released until it is back", error_);
      report(RTC::Logger::WARN, line);
    }
  }

 public:
  // Says once why a new reader is not ready.
  void reportOpening() {
    if (state_ == State::Ready) return;
    char line[sizeof(error_) + 96];
    std::snprintf(line, sizeof(line), "joystick: %s%s", error_, hint_);
    report(state_ == State::Waiting ? RTC::Logger::WARN : RTC::Logger::ERROR, line);
  }

 private:
  // Reopens a closed device, or a waited-on FIFO that the path no longer
  // names, when the reopen interval has passed.
  void maintain(int64_t now) {
    if (now - lastAttempt_ < kReopenInterval) return;
    if (state_ == State::Waiting) {
      struct stat st;
      if (stat(device_.c_str(), &st) == 0 && st.st_dev == deviceId_ && st.st_ino == inode_) {
        lastAttempt_ = now;
        return;
      }
      closeDevice();
    }
    open(false);
  }

  std::string device_;
  std::string shown_;  // as messages name it
  int fd_ = -1;
  State state_ = State::Closed;
  bool isStream_ = false;
  // The current connection has sent initial-state events.
  bool announced_ = false;
  bool countsFixed_ = false;
  int numAxes_ = 0;
  int numButtons_ = 0;
  int16_t axes_[kMaxControls];
  bool buttons_[kMaxControls];
  // Read buffer; the first pending_ bytes are the start of an incomplete
  // event left from the previous read.
  unsigned char buffer_[512 * kEventSize];
  size_t pending_ = 0;
  // A read waiting in the kernel owns buffer_ past pending_ until it is
  // taken or cancelled.
  PendingRead pendingRead_;
  // Cleared for a descriptor the kernel cannot wait on.
  bool pendingReads_ = true;
  dev_t deviceId_ = 0;
  ino_t inode_ = 0;
  int64_t lastAttempt_ = 0;
  // Lost after having been ready, and not back yet.
  bool lost_ = false;
  const char* hint_ = "";
  char error_[4096 + 256];
};

Joystick::Joystick() : Joystick("/dev/input/js0") {}

Joystick::Joystick(const char* device) : impl_(std::make_unique<Impl>(device)) {}

Joystick::~Joystick() = default;

bool Joystick::isReady() const { return impl_->isReady(); }

const char* Joystick::errorMessage() const { return impl_->errorMessage(); }

int Joystick::fileDescriptor() const { return impl_->fileDescriptor(); }

int Joystick::numAxes() const { return impl_->numAxes(); }

int Joystick::numButtons() const { return impl_->numButtons(); }

bool Joystick::readCurrentState() { return impl_->refresh(); }

double Joystick::getPosition(int axis) const { return impl_->position(axis); }

bool Joystick::getButtonState(int button) const { return impl_->buttonState(button); }

}  // namespace cnoid
