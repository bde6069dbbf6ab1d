// The lock of the ports' write and read paths: taking and giving it back
// is one atomic operation each when nobody waits (a std::mutex costs a
// call into the C library and several times the instructions, paid a few
// times per sample); a thread that must wait sleeps in the kernel on a
// futex, it never spins.
#ifndef RTM_INTERNAL
#error \
    "this header is internal to the runtime; components include <rtm/InPort.h>, <rtm/OutPort.h> and the other framework headers"
#endif
#ifndef RTM_DETAIL_PORTLOCK_H
#define RTM_DETAIL_PORTLOCK_H

#include <rtm/Export.h>

#include <atomic>

namespace RTC {

class RTM_EXPORT PortLock {
 public:
  PortLock() : m_state(FREE) {}
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

  void lock() {
    int expected = FREE;
    if (!m_state.compare_exchange_strong(expected, TAKEN, std::memory_order_acquire,
                                         std::memory_order_relaxed))
      lockContended();
  }
  bool try_lock() {
    int expected = FREE;
    return m_state.compare_exchange_strong(expected, TAKEN, std::memory_order_acquire,
                                           std::memory_order_relaxed);
  }
  void unlock() {
    if (m_state.fetch_sub(1, std::memory_order_release) != TAKEN) {
      m_state.store(FREE, std::memory_order_release);
      wakeOne();
    }
  }

 private:
  enum { FREE, TAKEN, WAITED_FOR };
  void lockContended();
  void wakeOne();

  std::atomic<int> m_state;
};

}  // namespace RTC

#endif
