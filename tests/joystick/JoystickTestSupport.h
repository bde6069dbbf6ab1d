// Helpers for the joystick tests: a fresh directory per test, a FIFO writer
// that speaks the joystick event format, and waiting with a generous limit.
#ifndef JOYSTICK_TEST_SUPPORT_H
#define JOYSTICK_TEST_SUPPORT_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/joystick.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace joytest {

// Long enough for a loaded machine; a passing wait ends as soon as its
// condition holds.
constexpr std::chrono::seconds kPatience{10};

inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/joystick-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed for " << pattern;
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  std::string file(const std::string& name) const { return path_ + "/" + name; }

  std::string fifo(const std::string& name) const {
    const std::string path = file(name);
    if (mkfifo(path.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo failed for " << path;
    return path;
  }

 private:
  std::string path_;
};

inline js_event event(uint8_t type, int number, int value) {
  js_event e;
  e.time = 0;
  e.value = static_cast<int16_t>(value);
  e.type = type;
  e.number = static_cast<uint8_t>(number);
  return e;
}
inline js_event axisEvent(int number, int value) { return event(JS_EVENT_AXIS, number, value); }
inline js_event buttonEvent(int number, int value) { return event(JS_EVENT_BUTTON, number, value); }

// Initial-state events for every axis and button, all at 0.
inline std::vector<js_event> announcement(int axes, int buttons) {
  std::vector<js_event> events;
  for (int i = 0; i < axes; ++i) events.push_back(event(JS_EVENT_INIT | JS_EVENT_AXIS, i, 0));
  for (int i = 0; i < buttons; ++i) events.push_back(event(JS_EVENT_INIT | JS_EVENT_BUTTON, i, 0));
  return events;
}

// The writing end of a FIFO, opened for reading and writing so that it
// never blocks and holds what it writes until a reader takes it.
class FifoWriter {
 public:
  explicit FifoWriter(const std::string& path, int flags = O_RDWR) {
    fd_ = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) ADD_FAILURE() << "cannot open " << path << " for writing";
  }
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;
  ~FifoWriter() { close(); }

  bool isOpen() const { return fd_ >= 0; }

  void write(const std::vector<js_event>& events) {
    writeBytes(events.data(), events.size() * sizeof(js_event));
  }
  void write(const js_event& e) { writeBytes(&e, sizeof(e)); }

  void writeBytes(const void* data, size_t size) {
    ASSERT_GE(fd_, 0);
    ASSERT_EQ(::write(fd_, data, size), static_cast<ssize_t>(size));
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace joytest

#endif
