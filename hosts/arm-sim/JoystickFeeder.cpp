#include "JoystickFeeder.h"

#include <fcntl.h>
#include <linux/joystick.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "JoyEvent.h"

namespace armsim {

namespace {
// Seconds of simulated time between repeated announcements.
constexpr double kAnnouncementInterval = 0.1;
}  // namespace

std::unique_ptr<JoystickFeeder> JoystickFeeder::open(const std::string& scriptPath,
                                                     const std::string& device,
                                                     std::string& error) {
  std::unique_ptr<JoystickFeeder> feeder(new JoystickFeeder);
  if (!joyplay::loadJoyScript(scriptPath, feeder->script_, error)) return nullptr;
  if (device.empty()) {
    error = "a joystick script needs a device path to play into";
    return nullptr;
  }
  feeder->device_ = device;
  struct stat st;
  if (::stat(device.c_str(), &st) == 0) {
    if (!S_ISFIFO(st.st_mode)) {
      error = device + " exists and is not a FIFO; refusing to write joystick events into it";
      return nullptr;
    }
  } else if (::mkfifo(device.c_str(), 0600) == 0) {
    feeder->createdFifo_ = true;
  } else {
    error = "cannot create FIFO " + device + ": " + std::strerror(errno);
    return nullptr;
  }
  feeder->axes_ = feeder->script_.initialAxes;
  feeder->buttons_ = feeder->script_.initialButtons;
  feeder->fd_ = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (feeder->fd_ < 0) {
    error = "cannot open FIFO " + device + ": " + std::strerror(errno);
    return nullptr;
  }
  return feeder;
}

JoystickFeeder::~JoystickFeeder() {
  if (fd_ >= 0) ::close(fd_);
  if (createdFifo_) ::unlink(device_.c_str());
}

bool JoystickFeeder::writeEvent(unsigned timeMs, int type, int number, int value,
                                std::string& error) {
  const js_event event = joyplay::makeEvent(static_cast<uint8_t>(type), number, value, timeMs);
  if (::write(fd_, &event, sizeof event) == static_cast<ssize_t>(sizeof event)) return true;
  error = "joystick FIFO " + device_ + " is full: its reader has stopped reading";
  return false;
}

void JoystickFeeder::announce() { announceAt(0); }

void JoystickFeeder::rewind() {
  axes_ = script_.initialAxes;
  buttons_ = script_.initialButtons;
  next_ = 0;
  lastAnnouncement_ = 0.0;
  announceAt(0);
}

void JoystickFeeder::announceAt(unsigned timeMs) {
  // One write for the whole announcement: at most 4096 bytes, which a
  // pipe takes in one piece.
  js_event events[joyplay::kMaxAxes + joyplay::kMaxButtons];
  std::size_t n = 0;
  for (int i = 0; i < script_.numAxes; ++i)
    events[n++] = joyplay::makeEvent(JS_EVENT_AXIS | JS_EVENT_INIT, i, axes_[i], timeMs);
  for (int i = 0; i < script_.numButtons; ++i)
    events[n++] = joyplay::makeEvent(JS_EVENT_BUTTON | JS_EVENT_INIT, i, buttons_[i], timeMs);
  // Nothing to report: the caller announces again later.
  (void)!::write(fd_, events, n * sizeof(js_event));
}

bool JoystickFeeder::feedUntil(double time, std::string& error) {
  // A small tolerance so an event at 1.000 s lands on the step at 1.000 s.
  while (next_ < script_.events.size() && script_.events[next_].time <= time + 1e-9) {
    const joyplay::ScriptEvent& e = script_.events[next_++];
    const bool axis = e.control == joyplay::Control::Axis;
    (axis ? axes_ : buttons_)[e.index] = e.value;
    if (!writeEvent(static_cast<unsigned>(std::lround(e.time * 1000.0)),
                    axis ? JS_EVENT_AXIS : JS_EVENT_BUTTON, e.index, e.value, error))
      return false;
  }
  // Repeat the state for a reader that opens later, but only into a pipe
  // that has been read empty: one announcement waits, however long nobody
  // reads. Initial-state events carry absolute values, so a reader that is
  // up to date learns nothing new from them.
  if (time - lastAnnouncement_ >= kAnnouncementInterval) {
    int pending = 0;
    if (::ioctl(fd_, FIONREAD, &pending) == 0 && pending == 0) {
      announceAt(static_cast<unsigned>(std::lround(time * 1000.0)));
      lastAnnouncement_ = time;
    }
  }
  return true;
}

}  // namespace armsim
