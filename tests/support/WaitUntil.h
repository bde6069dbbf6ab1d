// Waiting on a condition that another thread or process brings about: polled
// until it holds, with a generous limit as the last guard on a loaded machine.
// A passing wait ends as soon as its condition holds.
#ifndef TEST_SUPPORT_WAITUNTIL_H
#define TEST_SUPPORT_WAITUNTIL_H

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// True once condition() holds; false if it still does not after `limit`.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace testsupport

#endif
