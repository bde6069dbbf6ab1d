#include "CdrPublisher.h"

#include <rtm/detail/Logger.h>

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

#include <algorithm>
#include <chrono>

namespace RTC {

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
  if (m_settings.subscription != PublisherSettings::FLUSH)
    m_thread = std::thread([this] { run(); });
}

CdrPublisher::~CdrPublisher() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void CdrPublisher::lost(const char* why) {
  if (m_lost.exchange(true)) return;
  RTM_LOG(m_logger, WARN, m_description << ": connection lost (" << why << "); dropped");
  if (m_onLost) m_onLost();
}

WriteStatus CdrPublisher::put(std::vector<unsigned char>& sample) {
  std::lock_guard<std::mutex> lock(m_putMutex);
  if (m_lost) return WRITE_CONNECTION_LOST;
  // Lends the octets to the call: no copy.
  const OpenRTM::CdrData data(static_cast<CORBA::ULong>(sample.size()),
                              static_cast<CORBA::ULong>(sample.size()),
                              reinterpret_cast<CORBA::Octet*>(sample.data()), false);
  WriteStatus status = WRITE_OK;
  const char* failure = "";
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
    failure = "the reader did not answer within the call timeout";
  } catch (const CORBA::TRANSIENT& e) {
    // A timed-out call is TRANSIENT when the ORB is told to raise that.
    if (e.minor() == omni::TRANSIENT_CallTimedout) {
      status = WRITE_TIMEOUT;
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
  if (status == WRITE_CONNECTION_LOST) {
    lost(failure);
  } else if (status != WRITE_OK && !m_failing) {
    RTM_LOG(m_logger, WARN, m_description << ": " << failure);
  }
  m_failing = status != WRITE_OK;
  return status;
}

WriteStatus CdrPublisher::send(std::vector<unsigned char>& sample) {
  const bool flush = m_settings.subscription == PublisherSettings::FLUSH;
  if (!flush) m_events.fire(ON_BUFFER_READ, sample.data(), sample.size());
  m_events.fire(ON_SEND, sample.data(), sample.size());
  const WriteStatus status = put(sample);
  m_events.fireDelivery(status, flush, sample);
  return status;
}

WriteStatus CdrPublisher::publish(std::vector<unsigned char>& sample) {
  if (m_lost) return WRITE_CONNECTION_LOST;
  if (m_settings.subscription == PublisherSettings::FLUSH) return send(sample);
  m_events.fire(ON_BUFFER_WRITE, sample.data(), sample.size());
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_settings.subscription == PublisherSettings::PERIODIC) {
      m_newest.swap(sample);
      m_haveNewest = true;
      return WRITE_OK;  // the thread sends it at its next period
    }
    if (m_settings.pushPolicy == PublisherSettings::PUSH_SKIP &&
        m_skipped++ % (m_settings.skipCount + 1) != 0)
      return WRITE_OK;
    if (m_settings.pushPolicy == PublisherSettings::PUSH_NEW ||
        m_queue.size() >= m_settings.queueLength) {
      // Only the newest unsent sample matters (or the oldest has to go).
      if (!m_queue.empty()) {
        m_spare.push_back(std::move(m_queue.front()));
        m_queue.pop_front();
      }
    }
    std::vector<unsigned char> slot;
    if (!m_spare.empty()) {
      slot = std::move(m_spare.back());
      m_spare.pop_back();
    }
    slot.swap(sample);  // the caller keeps a spare buffer's capacity
    m_queue.push_back(std::move(slot));
    m_queued.store(m_queue.size(), std::memory_order_release);
  }
  if (m_sleeping.load(std::memory_order_acquire)) m_wake.notify_one();
  return WRITE_OK;
}

void CdrPublisher::run() {
  // Wake-ups to the microsecond, not the default 50 us late.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) == 1) {
    // On the writer's own CPU a write that wakes this thread is not
    // preempted by it: the sample goes out once the writer yields the CPU.
    const sched_param batch{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
  }
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_settings.subscription == PublisherSettings::PERIODIC)
    runPeriodic(lock);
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
  using Clock = std::chrono::steady_clock;
  // Watching costs a CPU while it lasts: only with another CPU to spare,
  // and only around the time the next sample is due.
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const bool spare = sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1;
  const auto watch = std::chrono::microseconds(150);
  Clock::time_point lastArrival{}, expected{};
  Clock::duration interval = Clock::duration::zero();
  std::vector<unsigned char> sample;
  while (!m_stop) {
    if (m_queue.empty()) {
      bool arrived = false;
      if (spare && interval > Clock::duration::zero() && interval < std::chrono::milliseconds(50)) {
        // Sleep (a write in the meantime wakes us) until just before it is due ...
        m_sleeping = true;
        m_wake.wait_until(lock, expected - watch, [this] { return m_stop || !m_queue.empty(); });
        m_sleeping = false;
        arrived = m_stop || !m_queue.empty();
        // ... then watch for it, without the lock, for a while.
        if (!arrived) {
          lock.unlock();
          const Clock::time_point until = std::max(expected, Clock::now()) + watch;
          while (m_queued.load(std::memory_order_acquire) == 0 && Clock::now() < until) {
          }
          lock.lock();
          arrived = m_stop || !m_queue.empty();
        }
      }
      if (!arrived) {
        m_sleeping = true;
        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        m_sleeping = false;
      }
      if (m_stop) break;
    }
    const Clock::time_point now = Clock::now();
    if (lastArrival != Clock::time_point{}) {
      const Clock::duration gap = now - lastArrival;
      interval = interval == Clock::duration::zero() ? gap : (interval * 3 + gap) / 4;
    }
    lastArrival = now;
    expected = now + interval;
    sample.swap(m_queue.front());
    m_queue.pop_front();
    m_queued.store(m_queue.size(), std::memory_order_release);
    lock.unlock();
    const WriteStatus status = send(sample);
    lock.lock();
    m_spare.push_back(std::move(sample));
    if (status == WRITE_CONNECTION_LOST) break;
  }
}

}  // namespace RTC
