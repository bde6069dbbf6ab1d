#include <rtm/detail/PortLock.h>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace RTC {

static_assert(sizeof(std::atomic<int>) == sizeof(int), "a futex is one int");

// The state says "waited for" while anyone may sleep on it, so that the
// unlock that finds it so wakes one sleeper; a woken thread takes the lock
// as "waited for" again, since others may still sleep.
void PortLock::lockContended() {
  int state = m_state.exchange(WAITED_FOR, std::memory_order_acquire);
  while (state != FREE) {
    syscall(SYS_futex, reinterpret_cast<int*>(&m_state), FUTEX_WAIT_PRIVATE, WAITED_FOR, nullptr,
            nullptr, 0);
    state = m_state.exchange(WAITED_FOR, std::memory_order_acquire);
  }
}

void PortLock::wakeOne() {
  syscall(SYS_futex, reinterpret_cast<int*>(&m_state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace RTC
