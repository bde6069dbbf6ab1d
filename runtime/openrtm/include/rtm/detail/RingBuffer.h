// The buffer behind an in-port: a ring of samples shared by every
// connection of the port. Writers follow their connection's full policy;
// reads take the oldest unread sample and, once data has arrived, an empty
// buffer can read back the last sample again.
#ifndef RTM_INTERNAL
#error \
    "this header is internal to the runtime; components include <rtm/InPort.h>, <rtm/OutPort.h> and the other framework headers"
#endif
#ifndef RTM_DETAIL_RINGBUFFER_H
#define RTM_DETAIL_RINGBUFFER_H

#include <rtm/Export.h>
#include <rtm/detail/PortLock.h>
#include <rtm/detail/SampleCopy.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace RTC {

enum BufferFullPolicy { FULL_OVERWRITE, FULL_DO_NOTHING, FULL_BLOCK };
enum BufferEmptyPolicy { EMPTY_READBACK, EMPTY_DO_NOTHING, EMPTY_BLOCK };

enum BufferStatus { BUFFER_OK, BUFFER_FULL, BUFFER_EMPTY, BUFFER_TIMEOUT, BUFFER_CLOSED };

struct RTM_EXPORT BufferPolicy {
  BufferPolicy()
      : length(8),
        fullPolicy(FULL_OVERWRITE),
        emptyPolicy(EMPTY_READBACK),
        writeTimeout(1.0),
        readTimeout(1.0) {}
  int length;
  BufferFullPolicy fullPolicy;
  BufferEmptyPolicy emptyPolicy;
  double writeTimeout;  // seconds, for FULL_BLOCK
  double readTimeout;   // seconds, for EMPTY_BLOCK
};

template <class T>
class RingBuffer {
 public:
  explicit RingBuffer(int length = 8)
      : m_slots(length > 0 ? length : 1),
        m_head(0),
        m_count(0),
        m_lastRead(-1),
        m_connections(0),
        m_closed(false),
        m_waitingWriters(0),
        m_waitingReaders(0),
        m_unread(0) {}

  // A connection that feeds this buffer. Length and read policy come from
  // the port's first connection; the samples held are kept when the length
  // does not change. A feed that does not shape the buffer (a host's own
  // supply beside the port's real connections) counts as a connection but
  // leaves length and policy to the first connection that does.
  void attach(const BufferPolicy& policy, bool shapes = true) {
    std::lock_guard<PortLock> lock(m_mutex);
    if (shapes && m_shapingConnections == 0)
      configure(policy.length, policy.emptyPolicy, policy.readTimeout);
    if (shapes) ++m_shapingConnections;
    ++m_connections;
    ++m_attachments;
  }
  void detach(bool shapes = true) {
    std::lock_guard<PortLock> lock(m_mutex);
    if (shapes && m_shapingConnections > 0) --m_shapingConnections;
    if (m_connections > 0) --m_connections;
  }
  // An in-port with no connection has no new data. Read on every isNew()
  // and read(), so it is kept outside the mutex.
  int connections() const { return m_connections.load(std::memory_order_acquire); }

  // A check every sample must pass to be stored, run under the buffer's
  // lock in the writer's thread: one that fails it is dropped, and the
  // write reports success (the sample was delivered; its reader refused
  // it). An empty function for none.
  void setScreen(std::function<bool(const T&)> screen) {
    std::lock_guard<PortLock> lock(m_mutex);
    m_screen = std::move(screen);
  }
  // Drops unread samples, oldest first, for as long as `keep` refuses them;
  // `keep` also sees the one it keeps, the next read() gives. Under the
  // lock: `keep` must not use the buffer.
  template <class Keep>
  void screenUnread(Keep&& keep) {
    if (unread() == 0) return;  // polled every step: no lock for an empty buffer
    std::lock_guard<PortLock> lock(m_mutex);
    while (m_count > 0 && !keep(static_cast<const T&>(m_slots[m_head]))) {
      m_head = next(m_head);
      --m_count;
    }
    publishCount();
  }
  // Connections attached since the buffer was made: a change tells that a
  // new one came, even when as many went.
  unsigned long attachments() const { return m_attachments.load(std::memory_order_acquire); }

  // `keeper`, when given, is a writer's store for its last sample: a
  // sample stored in a slot stays there for the writer to read back
  // (kept()), and is copied into the store only when the buffer is about
  // to let the slot go. One writer at a time: the next keeper's sample
  // moves the previous one's into its store. `kept` says whether this
  // sample was stored (false when full, screened out or closed).
  // Never inlined, as read(): see OutPort::write.
  __attribute__((noinline)) BufferStatus write(const T& sample, BufferFullPolicy policy,
                                               double timeout, T* keeper = nullptr,
                                               bool* kept = nullptr) {
    std::unique_lock<PortLock> lock(m_mutex);
    if (m_closed) return BUFFER_CLOSED;
    if (m_screen && !m_screen(sample)) return BUFFER_OK;
    const std::size_t capacity = m_slots.size();
    if (m_count == capacity) {
      if (policy == FULL_DO_NOTHING) return BUFFER_FULL;
      if (policy == FULL_BLOCK) {
        const BufferStatus waited = waitForRoom(lock, timeout);
        if (waited != BUFFER_OK) return waited;
      } else {  // overwrite: the oldest unread sample makes room
        m_head = next(m_head);
        --m_count;
      }
    }
    std::size_t slot = m_head + m_count;
    if (slot >= capacity) slot -= capacity;
    // Another keeper's sample is saved when its slot is overwritten or when
    // this writer takes over the keeping.
    if (m_keeper != keeper && m_keeper != nullptr && (keeper != nullptr || m_keptSlot == slot))
      letKeptGo();
    copySample(m_slots[slot], sample);
    if (keeper != nullptr) {
      m_keeper = keeper;
      m_keptSlot = slot;
      *kept = true;
    }
    ++m_count;
    publishCount();
    m_everWritten = true;
    const bool wake = m_waitingReaders > 0;
    lock.unlock();
    if (wake) m_notEmpty.notify_one();
    return BUFFER_OK;
  }

  __attribute__((noinline)) BufferStatus read(T& out) {
    std::unique_lock<PortLock> lock(m_mutex);
    if (m_count == 0) {
      if (m_emptyPolicy == EMPTY_BLOCK) {
        ++m_waitingReaders;
        const bool arrived = m_notEmpty.wait_for(lock, seconds(m_readTimeout),
                                                 [&] { return m_closed || m_count > 0; });
        --m_waitingReaders;
        if (!arrived) return BUFFER_TIMEOUT;
      }
      if (m_count == 0) {
        if (m_emptyPolicy == EMPTY_READBACK && m_lastRead >= 0) {
          copySample(out, m_slots[m_lastRead]);
          return BUFFER_OK;
        }
        return BUFFER_EMPTY;
      }
    }
    copySample(out, m_slots[m_head]);
    m_lastRead = static_cast<long>(m_head);
    m_head = next(m_head);
    --m_count;
    publishCount();
    const bool wake = m_waitingWriters > 0;
    lock.unlock();
    if (wake) m_notFull.notify_one();
    return BUFFER_OK;
  }

  // The last sample `keeper` wrote here: from its slot if the buffer still
  // holds it, else from the keeper's store, which the buffer fills under
  // its lock.
  void kept(const T* keeper, T& out) const {
    std::lock_guard<PortLock> lock(m_mutex);
    copySample(out, m_keeper == keeper ? m_slots[m_keptSlot] : *keeper);
  }
  // The keeper goes: the buffer no longer fills its store.
  void forget(const T* keeper) {
    std::lock_guard<PortLock> lock(m_mutex);
    if (m_keeper == keeper) m_keeper = nullptr;
  }

  // A snapshot, taken without the lock: the reader polls it every cycle.
  bool isNew() const { return unread() > 0; }
  std::size_t unread() const { return m_unread.load(std::memory_order_acquire); }
  // The sample written last, read or not. False before any.
  bool newest(T& out) const {
    std::lock_guard<PortLock> lock(m_mutex);
    if (m_count > 0) {
      copySample(out, m_slots[(m_head + m_count - 1) % m_slots.size()]);
    } else if (m_lastRead >= 0) {
      copySample(out, m_slots[m_lastRead]);
    } else {
      return false;
    }
    return true;
  }
  bool closed() const {
    std::lock_guard<PortLock> lock(m_mutex);
    return m_closed;
  }
  bool everWritten() const {
    std::lock_guard<PortLock> lock(m_mutex);
    return m_everWritten;
  }
  std::size_t length() const {
    std::lock_guard<PortLock> lock(m_mutex);
    return m_slots.size();
  }

  // Closing makes every later write fail, so writers drop their connection.
  void close() {
    {
      std::lock_guard<PortLock> lock(m_mutex);
      m_closed = true;
    }
    m_notFull.notify_all();
    m_notEmpty.notify_all();
  }

 private:
  // With the mutex held, the buffer full: a blocking writer's wait, kept
  // out of the write's own code.
  __attribute__((noinline)) BufferStatus waitForRoom(std::unique_lock<PortLock>& lock,
                                                     double timeout) {
    const std::size_t capacity = m_slots.size();
    ++m_waitingWriters;
    const bool room =
        m_notFull.wait_for(lock, seconds(timeout), [&] { return m_closed || m_count < capacity; });
    --m_waitingWriters;
    if (!room) return BUFFER_TIMEOUT;
    return m_closed ? BUFFER_CLOSED : BUFFER_OK;
  }

  // With the mutex held.
  void configure(int length, BufferEmptyPolicy emptyPolicy, double readTimeout) {
    if (length < 1) length = 1;
    if (static_cast<std::size_t>(length) != m_slots.size()) {
      if (m_keeper != nullptr) letKeptGo();
      m_slots.assign(length, T());
      m_head = 0;
      m_count = 0;
      m_lastRead = -1;
      publishCount();
    }
    m_emptyPolicy = emptyPolicy;
    m_readTimeout = readTimeout;
  }

  // With the mutex held: the kept sample's slot is about to change.
  void letKeptGo() {
    copySample(*m_keeper, m_slots[m_keptSlot]);
    m_keeper = nullptr;
  }
  // With the mutex held, after every change of m_count.
  void publishCount() { m_unread.store(m_count, std::memory_order_release); }
  // The slot after `slot`, without a division (the length is not known at
  // compile time, so % would be one on every write and read).
  std::size_t next(std::size_t slot) const { return slot + 1 == m_slots.size() ? 0 : slot + 1; }

  static std::chrono::duration<double> seconds(double s) {
    return std::chrono::duration<double>(s < 0 ? 0 : s);
  }

  mutable PortLock m_mutex;
  std::condition_variable_any m_notFull;
  std::condition_variable_any m_notEmpty;
  std::vector<T> m_slots;
  std::size_t m_head;
  std::size_t m_count;
  long m_lastRead;
  std::atomic<int> m_connections;
  std::atomic<unsigned long> m_attachments{0};
  std::function<bool(const T&)> m_screen;
  int m_shapingConnections = 0;
  bool m_closed;
  // Threads blocked in write() or read(); without any, nothing is notified.
  int m_waitingWriters;
  int m_waitingReaders;
  std::atomic<std::size_t> m_unread;  // m_count, for lock-free polling
  bool m_everWritten = false;
  T* m_keeper = nullptr;  // whose last sample m_slots[m_keptSlot] is
  std::size_t m_keptSlot = 0;
  BufferEmptyPolicy m_emptyPolicy = EMPTY_READBACK;
  double m_readTimeout = 1.0;
};

}  // namespace RTC

#endif
