/*
 * Mirrors a set of axis and button values into a FIFO as joystick events, for a reader that may
 * come and go. The stored values are the source of truth: they change with or without a reader,
 * and an announcement replays them all as JS_EVENT_INIT events. Repeated service calls drive the
 * connection, opening the FIFO, announcing on connect and at intervals, and reporting changes. A
 * failed write closes the descriptor, and the next service call tries to open it again.
 */
#include "JoyEventWriter.h"

#include "JoyEvent.h"

#include <fcntl.h>
#include <linux/joystick.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

namespace joyplay {

namespace {

// The largest announcement (256 axes and 256 buttons) is exactly one atomic
// pipe write.
static_assert(sizeof(js_event) * (kMaxAxes + kMaxButtons) <= PIPE_BUF,
              "an announcement must fit one atomic pipe write");

}  // namespace

JoyEventWriter::JoyEventWriter(std::string path, int numAxes, int numButtons,
                               uint32_t announcementIntervalMs)
    : path_(std::move(path)),
      axes_(std::clamp(numAxes, 0, kMaxAxes), 0),
      buttons_(std::clamp(numButtons, 0, kMaxButtons), 0),
      announcementIntervalMs_(announcementIntervalMs) {
  // Sized for a full announcement, so announce never reallocates: 6 axes and 12 buttons take 18
  // events of 8 bytes, 144 in all.
  announcement_.reserve(sizeof(js_event) * (axes_.size() + buttons_.size()));
}

JoyEventWriter::~JoyEventWriter() {
  if (fd_ >= 0) ::close(fd_);
}

JoyEventWriter::Change JoyEventWriter::service(uint32_t timeMs) {
  if (fd_ >= 0) {
    // A FIFO with no reader left reports an error condition to its writer.
    pollfd pfd{fd_, POLLOUT, 0};
    if (poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLERR | POLLHUP))) disconnect();
  }
  if (fd_ < 0) {
    tryConnect();
    if (fd_ >= 0) announce(timeMs);
  } else if (timeMs - lastAnnouncementMs_ >= announcementIntervalMs_) {
    announce(timeMs);
  }

  // Read only now because announce can itself disconnect when its write fails. A reader lost and
  // replaced between two reports yields None, though the new one still gets its announcement.
  const bool isConnected = fd_ >= 0;
  Change change = Change::None;
  if (isConnected != reportedConnected_) {
    change = isConnected ? Change::Connected : Change::Disconnected;
    reportedConnected_ = isConnected;
  }
  return change;
}

void JoyEventWriter::set(Control control, int index, int16_t value, uint32_t timeMs) {
  std::vector<int16_t>& values = control == Control::Axis ? axes_ : buttons_;
  if (index < 0 || index >= static_cast<int>(values.size())) return;
  // Stored before the connection check, so a value set while no reader is present goes out with
  // the next announcement.
  values[index] = value;
  if (fd_ < 0) return;
  const js_event event =
      makeEvent(control == Control::Axis ? JS_EVENT_AXIS : JS_EVENT_BUTTON, index, value, timeMs);
  send(&event, sizeof(event));
}

int16_t JoyEventWriter::value(Control control, int index) const {
  const std::vector<int16_t>& values = control == Control::Axis ? axes_ : buttons_;
  if (index < 0 || index >= static_cast<int>(values.size())) return 0;
  return values[index];
}

void JoyEventWriter::tryConnect() {
  // O_NONBLOCK makes the open fail at once with ENXIO when there is no reader, where a blocking
  // open would stall the caller.
  int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // ENXIO: the FIFO has no reader yet.
    lastError_ =
        errno == ENXIO ? std::string() : "cannot open " + path_ + ": " + std::strerror(errno);
    return;
  }
  fd_ = fd;
  lastError_.clear();
}

void JoyEventWriter::announce(uint32_t timeMs) {
  lastAnnouncementMs_ = timeMs;
  announcement_.clear();
  auto append = [this](const js_event& event) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&event);
    announcement_.insert(announcement_.end(), bytes, bytes + sizeof(event));
  };
  for (size_t i = 0; i < axes_.size(); ++i) {
    append(makeEvent(JS_EVENT_INIT | JS_EVENT_AXIS, static_cast<int>(i), axes_[i], timeMs));
  }
  for (size_t i = 0; i < buttons_.size(); ++i) {
    append(makeEvent(JS_EVENT_INIT | JS_EVENT_BUTTON, static_cast<int>(i), buttons_[i], timeMs));
  }
  if (!announcement_.empty()) send(announcement_.data(), announcement_.size());
}

void JoyEventWriter::send(const void* data, size_t size) {
  for (;;) {
    ssize_t n = ::write(fd_, data, size);
    if (n >= 0) return;  // writes up to PIPE_BUF are all or nothing
    if (errno == EINTR) continue;
    // A dropped event leaves its value stored, so the next announcement that gets through carries
    // it.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;  // full: dropped, see the header
    // EPIPE just means the reader left, so it records no error.
    if (errno != EPIPE) lastError_ = "cannot write to " + path_ + ": " + std::strerror(errno);
    disconnect();
    return;
  }
}

void JoyEventWriter::disconnect() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace joyplay
