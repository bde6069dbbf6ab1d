#include <rtm/detail/WriteSection.h>

#include <linux/membarrier.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#define RTM_WRITESECTION_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RTM_WRITESECTION_TSAN 1
#endif
#endif

namespace RTC {

namespace {

using Slot = WriteSection::Slot;

struct Registry {
  std::mutex mutex;
  std::vector<Slot*> slots;
};

// Never freed: threads leave it at their exit, which may come after the
// statics' destructors.
Registry& registry() {
  static Registry* const r = new Registry;
  return *r;
}

// With the barrier registered, a section's entry is a plain store, and the
// waiting side makes every thread's stores visible with one system call
// (the kernel interrupts each CPU that runs a thread of the process). Where
// the call is missing, and under ThreadSanitizer, which cannot see it, the
// entry is a sequentially consistent store instead.
bool registerBarrier() {
#ifdef RTM_WRITESECTION_TSAN
  return false;
#else
  const long commands = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
  if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
  return syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
#endif
}

const bool g_asymmetric = registerBarrier();

// The thread's slot: a plain pointer in the library's static TLS block, so
// that a write reaches it without a call; a key's destructor takes it out
// of the registry when the thread ends.
__thread Slot* t_slot __attribute__((tls_model("initial-exec"))) = nullptr;

void forgetSlot(void* p) {
  Slot* slot = static_cast<Slot*>(p);
  Registry& r = registry();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.slots.erase(std::find(r.slots.begin(), r.slots.end(), slot));
  }
  delete slot;
  t_slot = nullptr;
}

pthread_key_t slotKey() {
  static const pthread_key_t key = [] {
    pthread_key_t k;
    pthread_key_create(&k, forgetSlot);
    return k;
  }();
  return key;
}

__attribute__((noinline, cold)) Slot* newSlot() {
  Slot* slot = new Slot;
  Registry& r = registry();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.slots.push_back(slot);
  }
  pthread_setspecific(slotKey(), slot);
  t_slot = slot;
  return slot;
}

}  // namespace

WriteSection::Slot* WriteSection::enter() {
  Slot* slot = t_slot;
  if (slot == nullptr) slot = newSlot();
  if (slot->depth++ != 0) return slot;
  const unsigned long inside = slot->state.load(std::memory_order_relaxed) + 1;
  if (g_asymmetric) {
    slot->state.store(inside, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
  } else {
    slot->state.store(inside, std::memory_order_seq_cst);
  }
  return slot;
}

void WriteSection::waitForWriters() {
  const Slot* const mine = t_slot;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Without the barrier, the list's store, the sections' entries and these
  // loads are all sequentially consistent: a write either saw the new list
  // or is seen inside.
  if (g_asymmetric) syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
  for (const Slot* slot : r.slots) {
    if (slot == mine) continue;
    const unsigned long seen = slot->state.load(std::memory_order_seq_cst);
    if ((seen & 1) == 0) continue;
    // A write is short, unless it blocks on a full buffer (up to its
    // timeout): yield a while, then sleep in small steps.
    for (int tries = 0; slot->state.load(std::memory_order_acquire) == seen; ++tries) {
      if (tries < 100) {
        sched_yield();
      } else {
        const timespec step = {0, 50 * 1000};
        nanosleep(&step, nullptr);
      }
    }
  }
}

}  // namespace RTC
