// Joystick events as the kernel's joystick device delivers them, and the
// writing end of a FIFO that plays such a device to a reader.
#ifndef TEST_SUPPORT_JOYSTICKEVENTS_H
#define TEST_SUPPORT_JOYSTICKEVENTS_H

#include <JoyEvent.h>
#include <fcntl.h>
#include <linux/joystick.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

using joyplay::makeEvent;
inline js_event axisEvent(int number, int value) { return makeEvent(JS_EVENT_AXIS, number, value); }
inline js_event buttonEvent(int number, int value) {
  return makeEvent(JS_EVENT_BUTTON, number, value);
}

// Initial-state events for every axis and button, all at 0.
inline std::vector<js_event> announcement(int axes, int buttons) {
  std::vector<js_event> events;
  events.reserve(axes + buttons);
  for (int i = 0; i < axes; ++i) events.push_back(makeEvent(JS_EVENT_INIT | JS_EVENT_AXIS, i, 0));
  for (int i = 0; i < buttons; ++i)
    events.push_back(makeEvent(JS_EVENT_INIT | JS_EVENT_BUTTON, i, 0));
  return events;
}

// The writing end of a FIFO, by default opened for reading and writing so
// that it never blocks and holds what it writes until a reader takes it.
// A write that does not go through whole throws: a test cannot go on
// without its input.
class FifoWriter {
 public:
  explicit FifoWriter(const std::string& path, int flags = O_RDWR) : m_path(path) {
    m_fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
  }
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;
  ~FifoWriter() { close(); }

  bool isOpen() const { return m_fd >= 0; }
  int fd() const { return m_fd; }
  const std::string& path() const { return m_path; }

  void write(const std::vector<js_event>& events) {
    writeBytes(events.data(), events.size() * sizeof(js_event));
  }
  void write(const js_event& e) { writeBytes(&e, sizeof(e)); }

  void writeBytes(const void* data, std::size_t size) {
    if (size == 0) return;
    if (m_fd < 0) throw std::runtime_error("FIFO " + m_path + " is not open for writing");
    if (::write(m_fd, data, size) != static_cast<ssize_t>(size))
      throw std::runtime_error("short write of " + std::to_string(size) + " bytes to " + m_path);
  }

  void close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  std::string m_path;
  int m_fd = -1;
};

}  // namespace testsupport

#endif
