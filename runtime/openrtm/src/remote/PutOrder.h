// The order of a pipelined connection's puts. With several puts of one
// connection in flight, neither the writer's sending threads nor the
// reader's ORB (which may dispatch the requests of one connection on
// several threads) keep them in the order they were written. So each such
// put carries its place in the connection's order in a service context of
// its request, which other ORBs ignore, and the reader drops a put older
// than one it has already taken on that connection: a sample superseded on
// the way, answered PORT_OK. Puts without that number (every ordinary
// connection, every other writer) are taken as they come: a writer's time
// stamps need not rise, so they cannot order them.
#ifndef RTM_SRC_PUTORDER_H
#define RTM_SRC_PUTORDER_H

#include <rtm/idl/DataPort.hh>

#include <cstdint>
#include <mutex>
// After the stubs: this needs CORBA.h first.
#include <omniORB4/callHandle.h>

namespace RTC {

// Once per ORB, after ORB_init: puts made under a PutSequence carry its number.
void installPutOrder();

// While alive, the calling thread's puts carry `number`.
class PutSequence {
 public:
  explicit PutSequence(std::uint32_t number);
  ~PutSequence();
  PutSequence(const PutSequence&) = delete;
  PutSequence& operator=(const PutSequence&) = delete;
};

// The number a put being dispatched carries: from its request, or from the
// calling thread when the call stays in this process (`handle` null).
bool putSequenceOf(const omniCallHandle* handle, std::uint32_t& number);

// One connection's reader side: the newest number taken.
class PutOrder {
 public:
  // True if `number` is newer than every one admitted so far (numbers wrap).
  bool admit(std::uint32_t number) {
    if (m_any && static_cast<std::int32_t>(number - m_newest) <= 0) return false;
    m_any = true;
    m_newest = number;
    return true;
  }

 private:
  bool m_any = false;
  std::uint32_t m_newest = 0;
};

}  // namespace RTC

#endif
