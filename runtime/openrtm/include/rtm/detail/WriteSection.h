// Lets an out-port's write go through its connections without the port's
// lock. A write runs inside a section of its thread; a change of the
// port's connections publishes the new list, then waits until every thread
// that may still be inside a write begun on the old list has left it, and
// only then frees what it took away. Connections change rarely and may be
// slow (a process-wide barrier, a few tens of microseconds); a write pays
// no atomic read-modify-write for it, which is what a lock costs.
#ifndef RTM_INTERNAL
#error \
    "this header is internal to the runtime; components include <rtm/InPort.h>, <rtm/OutPort.h> and the other framework headers"
#endif
#ifndef RTM_DETAIL_WRITESECTION_H
#define RTM_DETAIL_WRITESECTION_H

#include <rtm/Export.h>

#include <atomic>

namespace RTC {

class RTM_EXPORT WriteSection {
 public:
  // One a thread, made at its first write. `state` is odd while the thread
  // is inside a section; only its thread stores it.
  struct Slot {
    std::atomic<unsigned long> state{0};
    unsigned depth = 0;
  };
  // Around a write; nests. Whatever the write reads of the connection list
  // after enter() stays alive until its leave(), which gets the slot
  // enter() returned. A section must not take a port's lock nor wait for
  // another port's change (it would wait for itself).
  static Slot* enter();
  static void leave(Slot* slot) {
    if (--slot->depth != 0) return;
    slot->state.store(slot->state.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }
  // After a new list was published (sequentially consistent store): returns
  // once no other thread is still inside a section it entered before. The
  // caller's own section, when it is inside one, is not waited for.
  static void waitForWriters();
};

}  // namespace RTC

#endif
