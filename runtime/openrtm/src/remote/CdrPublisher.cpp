#include "CdrPublisher.h"

#include <rtm/detail/Logger.h>

#include "PutOrder.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace RTC {

// The wake-ups of sleeping publishers, handed from thread to thread. A
// write that finds its publisher asleep wakes it itself unless a publisher
// thread that the same writing thread woke holds the turn; the thread it
// wakes then holds it, and passes it on when it runs: to the next
// publisher queued here, which it wakes. So a write to many connections at
// once makes one system call, and one writer's wake-ups never wait for
// another's.
class WakeRelay {
 public:
  static WakeRelay& instance() {
    static WakeRelay* relay = new WakeRelay;  // never destroyed: publishers may outlive statics
    return *relay;
  }

  // True when `p` will be woken by the thread holding the turn; false when
  // the caller has to wake it, `p` then holding the turn.
  bool defer(CdrPublisher* p) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::thread::id writer = std::this_thread::get_id();
    if (m_turn == nullptr) {
      m_turn = p;
      m_writer = writer;
      return false;
    }
    if (m_writer != writer) return false;  // woken directly, holding no turn
    p->m_relayed = true;
    p->m_relayNext = nullptr;
    (m_tail ? m_tail->m_relayNext : m_head) = p;
    m_tail = p;
    return true;
  }

  // `p`'s thread, each time it returns from its wait: wakes the next
  // publisher if `p` held the turn.
  void pass(CdrPublisher* p) {
    CdrPublisher* next = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      unlink(p);  // awake already, whoever woke it
      if (m_turn != p) return;
      next = m_head;
      m_turn = next;
      if (next == nullptr) return;
      unlink(next);
      ++next->m_relayPins;  // its destructor waits until it is notified
    }
    next->m_wake.notify_one();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (--next->m_relayPins == 0) m_unpinned.notify_all();
  }

  // From `p`'s destructor, its thread gone: nothing here refers to it.
  void forget(CdrPublisher* p) {
    std::unique_lock<std::mutex> lock(m_mutex);
    unlink(p);
    m_unpinned.wait(lock, [p] { return p->m_relayPins == 0; });
    if (m_turn == p) m_turn = nullptr;  // never woken: cannot happen, but must not wedge the relay
  }

 private:
  void unlink(CdrPublisher* p) {
    if (!p->m_relayed) return;
    CdrPublisher** link = &m_head;
    CdrPublisher* previous = nullptr;
    while (*link != p) {
      previous = *link;
      link = &(*link)->m_relayNext;
    }
    *link = p->m_relayNext;
    if (m_tail == p) m_tail = previous;
    p->m_relayed = false;
    p->m_relayNext = nullptr;
  }

  std::mutex m_mutex;
  std::condition_variable m_unpinned;
  CdrPublisher* m_turn = nullptr;  // woken, and not yet run
  std::thread::id m_writer;        // the thread whose writes the turn hands on
  CdrPublisher* m_head = nullptr;  // asleep, to be woken in turn
  CdrPublisher* m_tail = nullptr;
};

CdrPublisher::CdrPublisher(OpenRTM::InPortCdr_ptr sink, const PublisherSettings& settings,
                           const std::string& description, Logger& logger,
                           std::function<void()> onLost, const ConnectorEvents& events)
    : m_sink(OpenRTM::InPortCdr::_duplicate(sink)),
      m_settings(settings),
      m_description(description),
      m_logger(logger),
      m_onLost(std::move(onLost)),
      m_events(events) {
  const double ms = settings.callTimeout * 1000.0 + 0.5;
  omniORB::setClientCallTimeout(m_sink, settings.callTimeout > 0 && ms < 1 ? 1 : CORBA::ULong(ms));
  if (pipelined()) {
    m_senders.reserve(m_settings.maxInFlight);
    for (std::size_t i = 0; i < m_settings.maxInFlight; ++i)
      m_senders.emplace_back([this] { run(); });
  } else if (m_settings.subscription != PublisherSettings::FLUSH) {
    m_thread = std::thread([this] { run(); });
  }
}

CdrPublisher::~CdrPublisher() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
  // Each finishes the put it has in flight (bounded by call_timeout).
  for (std::thread& sender : m_senders) sender.join();
  if (m_settings.subscription == PublisherSettings::NEW && !pipelined())
    WakeRelay::instance().forget(this);
}

void CdrPublisher::lost(const char* why) {
  if (m_lost.exchange(true)) return;
  // The reader's process answered that its end is gone: it disconnected,
  // on purpose, while a sample was on its way (a watch that ended, a
  // reader that exited). Nothing was lost; the sweep drops this end.
  if (std::strcmp(why, "OBJECT_NOT_EXIST") == 0)
    RTM_LOG(m_logger, INFO, m_description << ": the reader ended the connection; dropped");
  else
    RTM_LOG(m_logger, WARN, m_description << ": connection lost (" << why << "); dropped");
  if (m_onLost) m_onLost();
}

WriteStatus CdrPublisher::refuseOversize(std::size_t size) {
  if (!m_oversizeWarned) {
    m_oversizeWarned = true;
    RTM_LOG(m_logger, WARN,
            m_description << ": a sample of " << size
                          << " octets is larger than corba.limits.max_sample_size ("
                          << m_settings.maxSampleSize
                          << "); not sent (further ones are not sent either, in silence)");
  }
  return WRITE_ERROR;
}

WriteStatus CdrPublisher::put(const std::vector<unsigned char>& sample) {
  std::lock_guard<std::mutex> lock(m_putMutex);
  const char* failure = "";
  bool unknown = false;
  const WriteStatus status = callPut(sample, failure, unknown);
  m_outcomeUnknown = unknown;
  noteOutcome(status, failure, sample.size());
  return status;
}

WriteStatus CdrPublisher::callPut(const std::vector<unsigned char>& sample, const char*& failure,
                                  bool& unknown) {
  if (m_lost) return WRITE_CONNECTION_LOST;
  if (sample.size() > m_settings.maxSampleSize) {
    failure = nullptr;  // warned of by refuseOversize
    return WRITE_ERROR;
  }
  // Lends the octets to the call: no copy. A sequence that does not own
  // its buffer (release false) only reads it.
  const OpenRTM::CdrData data(
      static_cast<CORBA::ULong>(sample.size()), static_cast<CORBA::ULong>(sample.size()),
      const_cast<CORBA::Octet*>(reinterpret_cast<const CORBA::Octet*>(sample.data())), false);
  return call(data, failure, unknown);
}

void CdrPublisher::noteOutcome(WriteStatus status, const char* failure, std::size_t size) {
  if (failure == nullptr) {
    refuseOversize(size);
    return;
  }
  if (status == WRITE_CONNECTION_LOST && *failure == '\0') return;  // known lost: no call made
  if (status == WRITE_CONNECTION_LOST) {
    lost(failure);
  } else if (status != WRITE_OK && !m_failing) {
    RTM_LOG(m_logger, WARN, m_description << ": " << failure);
  }
  m_failing = status != WRITE_OK;
}

WriteStatus CdrPublisher::call(const OpenRTM::CdrData& data, const char*& failure, bool& unknown) {
  WriteStatus status = WRITE_OK;
  unknown = false;
  try {
    switch (m_sink->put(data)) {
      case OpenRTM::PORT_OK:
        break;
      case OpenRTM::BUFFER_FULL:
        status = WRITE_FULL;
        failure = "the reader's buffer is full";
        break;
      case OpenRTM::BUFFER_TIMEOUT:
        status = WRITE_TIMEOUT;
        failure = "the reader's buffer had no room in time";
        break;
      default:
        status = WRITE_ERROR;
        failure = "the reader refused the sample";
        break;
    }
  } catch (const CORBA::TIMEOUT&) {
    status = WRITE_TIMEOUT;
    unknown = true;
    failure = "the reader did not answer within the call timeout";
  } catch (const CORBA::TRANSIENT& e) {
    // A timed-out call is TRANSIENT when the ORB is told to raise that.
    if (e.minor() == omni::TRANSIENT_CallTimedout) {
      status = WRITE_TIMEOUT;
      unknown = true;
      failure = "the reader did not answer within the call timeout";
    } else {
      status = WRITE_CONNECTION_LOST;
      failure = "TRANSIENT";
    }
  } catch (const CORBA::COMM_FAILURE&) {
    status = WRITE_CONNECTION_LOST;
    failure = "COMM_FAILURE";
  } catch (const CORBA::OBJECT_NOT_EXIST&) {
    status = WRITE_CONNECTION_LOST;
    failure = "OBJECT_NOT_EXIST";
  } catch (const CORBA::SystemException& e) {
    status = WRITE_ERROR;  // not taken this time; the connection may still work
    failure = e._name();
  }
  return status;
}

WriteStatus CdrPublisher::send(const std::vector<unsigned char>& sample) {
  const bool flush = m_settings.subscription == PublisherSettings::FLUSH;
  if (!flush) m_events.fire(ON_BUFFER_READ, sample.data(), sample.size());
  m_events.fire(ON_SEND, sample.data(), sample.size());
  const WriteStatus status = put(sample);
  if (!flush) {
    // Known to the next write before the listeners hear of it.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastPut = status;
  }
  m_events.fireDelivery(status, flush, sample);
  return status;
}

WriteStatus CdrPublisher::publish(std::vector<unsigned char>& sample) {
  if (m_lost) return WRITE_CONNECTION_LOST;
  if (m_settings.subscription == PublisherSettings::FLUSH) return send(sample);
  if (m_settings.subscription == PublisherSettings::PERIODIC) {
    m_events.fire(ON_BUFFER_WRITE, sample.data(), sample.size());
    std::lock_guard<std::mutex> lock(m_mutex);
    m_newest.swap(sample);
    m_haveNewest = true;
    return WRITE_OK;  // the thread sends it at its next period
  }
  return queue(sample);
}

WriteStatus CdrPublisher::publishShared(const std::vector<unsigned char>& sample,
                                        std::vector<unsigned char>& scratch) {
  if (m_lost) return WRITE_CONNECTION_LOST;
  if (m_settings.subscription == PublisherSettings::FLUSH) return send(sample);
  return SamplePublisher::publishShared(sample, scratch);
}

bool CdrPublisher::idle() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (pipelined()) return m_waiting == m_senders.size() && m_count == 0;
  return m_sleeping && !m_woken;
}

void CdrPublisher::popFront() {
  front().clear();  // capacity kept
  m_head = m_head + 1 == m_ring.size() ? 0 : m_head + 1;
  --m_count;
}

void CdrPublisher::pushBack(std::vector<unsigned char>& sample) {
  if (m_count == m_ring.size()) {
    // Grows by a slot just behind the tail, at the head's place.
    m_ring.insert(m_ring.begin() + static_cast<std::ptrdiff_t>(m_head),
                  std::vector<unsigned char>());
    if (m_count > 0) ++m_head;
  }
  std::size_t tail = m_head + m_count;
  if (tail >= m_ring.size()) tail -= m_ring.size();
  m_ring[tail].swap(sample);  // the caller keeps a spare buffer's capacity
  ++m_count;
}

WriteStatus CdrPublisher::queue(std::vector<unsigned char>& sample) {
  std::unique_lock<std::mutex> lock(m_mutex);
  const bool refused = m_lastPut == WRITE_FULL;
  if (!refused && m_events.wants(ON_BUFFER_WRITE)) {
    lock.unlock();
    m_events.fire(ON_BUFFER_WRITE, sample.data(), sample.size());
    lock.lock();
  }
  const bool room = m_count < m_settings.queueLength;
  if (room) pushBack(sample);
  if (pipelined()) {
    // One waiting sender per sample; the busy ones look at the queue when done.
    const bool wake = room && m_waiting > 0;
    lock.unlock();
    if (wake) m_wake.notify_one();
  } else {
    // Only the first write since the thread went to sleep wakes it.
    const bool wake = m_sleeping && !m_woken;
    m_woken = true;
    lock.unlock();
    if (wake && !WakeRelay::instance().defer(this)) m_wake.notify_one();
  }
  if (refused) return WRITE_FULL;  // queued if there was room, but the reader has none
  if (!room) {
    // The newest sample goes: the ones queued are older and still to be sent.
    m_events.fire(ON_BUFFER_WRITE_TIMEOUT, sample.data(), sample.size());
    return WRITE_TIMEOUT;
  }
  return WRITE_OK;
}

void CdrPublisher::run() {
  // Wake-ups to the microsecond, not the default 50 us late.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  // A write that wakes this thread is not preempted by it: the thread runs
  // on an idle CPU at once, or on the writer's once the writer yields it.
  const sched_param batch{};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_settings.subscription == PublisherSettings::PERIODIC)
    runPeriodic(lock);
  else if (pipelined())
    runPipelined(lock);
  else
    runNew(lock);
}

void CdrPublisher::runPeriodic(std::unique_lock<std::mutex>& lock) {
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / m_settings.pushRate));
  Clock::time_point next = Clock::now() + period;
  std::vector<unsigned char> sample;
  while (!m_stop) {
    m_wake.wait_until(lock, next, [this] { return m_stop; });
    if (m_stop) break;
    next += period;
    if (next < Clock::now()) next = Clock::now() + period;  // skip, do not bunch
    if (!m_haveNewest) continue;
    sample.assign(m_newest.begin(), m_newest.end());  // re-sent until a newer one comes
    lock.unlock();
    const WriteStatus status = send(sample);
    lock.lock();
    if (status == WRITE_CONNECTION_LOST) break;
  }
}

void CdrPublisher::runNew(std::unique_lock<std::mutex>& lock) {
  while (true) {
    m_sleeping = true;
    m_wake.wait(lock, [this] { return m_stop || m_woken; });
    m_sleeping = false;
    lock.unlock();
    WakeRelay::instance().pass(this);
    lock.lock();
    if (m_stop) break;
    // Writes while this round runs make another round, not a lost wake-up.
    m_woken = false;
    sendQueued(lock);
    if (m_lost) break;
  }
}

void CdrPublisher::sendQueued(std::unique_lock<std::mutex>& lock) {
  // Sends one sample unlocked; false when the put failed. The sample keeps
  // its slot meanwhile (the slot holds the thread's spare buffer).
  std::vector<unsigned char> sample;
  auto sendOne = [&] {
    sample.swap(front());
    lock.unlock();
    const WriteStatus status = send(sample);
    lock.lock();
    return status == WRITE_OK;
  };
  // After sendOne: the sample leaves the queue, or keeps its place.
  auto drop = [&] {
    sample.swap(front());
    popFront();
  };
  auto keep = [&] { sample.swap(front()); };
  switch (m_settings.pushPolicy) {
    case PublisherSettings::PUSH_NEW:
      // The newest only: the older ones are dropped, and so is the newest
      // once put, taken or not.
      if (m_count == 0) break;
      while (m_count > 1) popFront();
      sendOne();
      drop();
      break;
    case PublisherSettings::PUSH_FIFO:
      // The oldest; kept for the next round when the reader refused it (a
      // call that timed out may have delivered it, so that one goes).
      if (m_count == 0) break;
      if (sendOne() || m_outcomeUnknown)
        drop();
      else
        keep();
      break;
    case PublisherSettings::PUSH_ALL:
      // Everything queued, in order, up to the first put that fails (kept
      // when the reader refused it, as with fifo).
      while (m_count > 0 && !m_lost) {
        const bool taken = sendOne();
        if (!taken && !m_outcomeUnknown) {
          keep();
          break;
        }
        drop();
        if (!taken) break;
      }
      break;
    case PublisherSettings::PUSH_SKIP:
      sendSkipping(lock);
      break;
  }
}

void CdrPublisher::sendSkipping(std::unique_lock<std::mutex>& lock) {
  std::vector<unsigned char> sample;
  while (m_count > 0 && !m_lost) {
    // Out of the queue before its put, unlike the other policies.
    const bool due = m_skipped++ % (m_settings.skipCount + 1) == 0;
    if (due) sample.swap(front());
    popFront();
    if (!due) continue;
    lock.unlock();
    send(sample);
    lock.lock();
  }
}

bool CdrPublisher::takeNext(std::vector<unsigned char>& sample) {
  auto take = [&] {
    sample.swap(front());  // the slot keeps the thread's spare buffer
    popFront();
    return true;
  };
  switch (m_settings.pushPolicy) {
    case PublisherSettings::PUSH_NEW:
      while (m_count > 1) popFront();
      return m_count > 0 && take();
    case PublisherSettings::PUSH_FIFO:
    case PublisherSettings::PUSH_ALL:
      return m_count > 0 && take();
    case PublisherSettings::PUSH_SKIP:
      while (m_count > 0) {
        if (m_skipped++ % (m_settings.skipCount + 1) == 0) return take();
        popFront();
      }
      return false;
  }
  return false;
}

void CdrPublisher::awaitTurn(std::unique_lock<std::mutex>& lock, const unsigned long& turn,
                             unsigned long ticket) {
  m_turns.wait(lock, [&] { return turn == ticket; });
}

void CdrPublisher::passTurn(std::unique_lock<std::mutex>& lock, unsigned long& turn) {
  ++turn;
  lock.unlock();
  m_turns.notify_all();
  lock.lock();
}

bool CdrPublisher::ticketFree() const { return m_nextTicket - m_replyTurn < kReportWindow; }

unsigned long CdrPublisher::takeTicket() {
  const std::size_t open = m_nextTicket - m_replyTurn;
  if (open == m_done.size()) {
    // Grown only while a put is held up: each open ticket moves to its slot
    // of the larger ring.
    std::vector<Completion> grown(
        std::max<std::size_t>(2 * m_done.size(), 2 * m_settings.maxInFlight));
    for (unsigned long t = m_replyTurn; t != m_nextTicket; ++t)
      std::swap(grown[t % grown.size()], slot(t));
    m_done.swap(grown);
  }
  return m_nextTicket++;
}

bool CdrPublisher::wantsDelivery() const {
  return m_events.wants(ON_RECEIVED) || m_events.wants(ON_RECEIVER_FULL) ||
         m_events.wants(ON_RECEIVER_TIMEOUT) || m_events.wants(ON_RECEIVER_ERROR);
}

void CdrPublisher::complete(std::unique_lock<std::mutex>& lock, unsigned long ticket,
                            WriteStatus status, const char* failure,
                            std::vector<unsigned char>& sample) {
  Completion& done = slot(ticket);
  done.done = true;
  done.status = status;
  done.failure = failure;
  done.size = sample.size();
  // The octets only for a listener: the thread keeps its buffer otherwise.
  done.kept = wantsDelivery();
  if (done.kept) done.sample.swap(sample);
  if (m_reporting) return;  // the reporting thread sees this one when its turn comes
  m_reporting = true;
  while (slot(m_replyTurn).done) {
    Completion& head = slot(m_replyTurn);
    head.done = false;
    const WriteStatus headStatus = head.status;
    const char* const headFailure = head.failure;
    const std::size_t size = head.size;
    const bool kept = head.kept;
    if (kept) m_reported.swap(head.sample);  // the slot gets the spare buffer
    m_lastPut = headStatus;  // known to the next write before the listeners hear of it
    lock.unlock();
    {
      std::lock_guard<std::mutex> put(m_putMutex);
      noteOutcome(headStatus, headFailure, size);
    }
    if (kept) m_events.fireDelivery(headStatus, false, m_reported);
    lock.lock();
    m_reported.clear();
    const bool wasFull = !ticketFree();
    ++m_replyTurn;
    if (wasFull) {
      lock.unlock();
      m_wake.notify_all();  // senders that waited for a free ticket
      lock.lock();
    }
  }
  m_reporting = false;
}

void CdrPublisher::runPipelined(std::unique_lock<std::mutex>& lock) {
  std::vector<unsigned char> sample;
  while (true) {
    ++m_waiting;
    m_wake.wait(lock, [this] { return m_stop || m_lost || (m_count > 0 && ticketFree()); });
    --m_waiting;
    if (m_stop || m_lost) break;
    if (!takeNext(sample)) continue;
    // A ticket taken is always announced and completed, or the others wedge.
    const unsigned long ticket = takeTicket();
    awaitTurn(lock, m_sendTurn, ticket);
    lock.unlock();
    m_events.fire(ON_BUFFER_READ, sample.data(), sample.size());
    m_events.fire(ON_SEND, sample.data(), sample.size());
    lock.lock();
    passTurn(lock, m_sendTurn);
    lock.unlock();
    const char* failure = "";
    bool unknown = false;
    WriteStatus status;
    {
      const PutSequence numbered(static_cast<std::uint32_t>(ticket));
      status = callPut(sample, failure, unknown);
    }
    lock.lock();
    // Back to sending at once: a put held up (a lost segment waits out the
    // retransmission timeout) holds up its report only, not the puts after it.
    complete(lock, ticket, status, failure, sample);
  }
  // The others wait no more: nothing will come.
  lock.unlock();
  m_wake.notify_all();
  lock.lock();
}

}  // namespace RTC
