#include "CdrPublisher.h"

#include <rtm/detail/Logger.h>

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <cstring>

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
  // The reader's process answered that its end is gone: it disconnected,
  // on purpose, while a sample was on its way (a watch that ended, a
  // reader that exited). Nothing was lost; the sweep drops this end.
  if (std::strcmp(why, "OBJECT_NOT_EXIST") == 0)
    RTM_LOG(m_logger, INFO, m_description << ": the reader ended the connection; dropped");
  else
    RTM_LOG(m_logger, WARN, m_description << ": connection lost (" << why << "); dropped");
  if (m_onLost) m_onLost();
}

WriteStatus CdrPublisher::put(std::vector<unsigned char>& sample) {
  std::lock_guard<std::mutex> lock(m_putMutex);
  if (m_lost) return WRITE_CONNECTION_LOST;
  if (sample.size() > m_settings.maxSampleSize) {
    if (!m_oversizeWarned) {
      m_oversizeWarned = true;
      RTM_LOG(m_logger, WARN,
              m_description << ": a sample of " << sample.size()
                            << " octets is larger than corba.limits.max_sample_size ("
                            << m_settings.maxSampleSize
                            << "); not sent (further ones are not sent either, in silence)");
    }
    return WRITE_ERROR;
  }
  // Lends the octets to the call: no copy.
  const OpenRTM::CdrData data(static_cast<CORBA::ULong>(sample.size()),
                              static_cast<CORBA::ULong>(sample.size()),
                              reinterpret_cast<CORBA::Octet*>(sample.data()), false);
  WriteStatus status = WRITE_OK;
  const char* failure = "";
  m_outcomeUnknown = false;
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
    m_outcomeUnknown = true;
    failure = "the reader did not answer within the call timeout";
  } catch (const CORBA::TRANSIENT& e) {
    // A timed-out call is TRANSIENT when the ORB is told to raise that.
    if (e.minor() == omni::TRANSIENT_CallTimedout) {
      status = WRITE_TIMEOUT;
      m_outcomeUnknown = true;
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

std::vector<unsigned char> CdrPublisher::spare() {
  std::vector<unsigned char> slot;
  if (!m_spare.empty()) {
    slot = std::move(m_spare.back());
    m_spare.pop_back();
  }
  return slot;
}

WriteStatus CdrPublisher::queue(std::vector<unsigned char>& sample) {
  std::unique_lock<std::mutex> lock(m_mutex);
  const bool refused = m_lastPut == WRITE_FULL;
  if (!refused) {
    lock.unlock();
    m_events.fire(ON_BUFFER_WRITE, sample.data(), sample.size());
    lock.lock();
  }
  const bool room = m_queue.size() < m_settings.queueLength;
  if (room) {
    std::vector<unsigned char> slot = spare();
    slot.swap(sample);  // the caller keeps a spare buffer's capacity
    m_queue.push_back(std::move(slot));
  }
  m_woken = true;
  const bool sleeping = m_sleeping;
  lock.unlock();
  if (sleeping) m_wake.notify_one();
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
    if (m_stop) break;
    // Writes while this round runs make another round, not a lost wake-up.
    m_woken = false;
    sendQueued(lock);
    if (m_lost) break;
  }
}

void CdrPublisher::sendQueued(std::unique_lock<std::mutex>& lock) {
  // Sends one sample unlocked; false when the put failed.
  std::vector<unsigned char> sample;
  auto sendOne = [&](std::vector<unsigned char>& from) {
    sample.swap(from);
    lock.unlock();
    const WriteStatus status = send(sample);
    lock.lock();
    return status == WRITE_OK;
  };
  auto recycle = [&](std::vector<unsigned char>& buffer) {
    buffer.clear();
    m_spare.push_back(std::move(buffer));
  };
  switch (m_settings.pushPolicy) {
    case PublisherSettings::PUSH_NEW:
      // The newest only: the older ones are dropped, and so is the newest
      // once put, taken or not. It keeps its place in the queue meanwhile.
      if (m_queue.empty()) break;
      while (m_queue.size() > 1) {
        recycle(m_queue.front());
        m_queue.pop_front();
      }
      sendOne(m_queue.front());
      m_queue.pop_front();
      recycle(sample);
      break;
    case PublisherSettings::PUSH_FIFO:
      // The oldest; kept for the next round when the reader refused it (a
      // call that timed out may have delivered it, so that one goes).
      if (m_queue.empty()) break;
      if (sendOne(m_queue.front()) || m_outcomeUnknown) {
        m_queue.pop_front();
        recycle(sample);
      } else if (!m_queue.empty()) {
        m_queue.front().swap(sample);
      }
      break;
    case PublisherSettings::PUSH_ALL:
      // Everything queued, in order, up to the first put that fails (kept
      // when the reader refused it, as with fifo).
      while (!m_queue.empty() && !m_lost) {
        const bool taken = sendOne(m_queue.front());
        if (!taken && !m_outcomeUnknown) {
          m_queue.front().swap(sample);
          break;
        }
        m_queue.pop_front();
        recycle(sample);
        if (!taken) break;
      }
      break;
    case PublisherSettings::PUSH_SKIP:
      // Every (skip_count + 1)-th sample written; the rest are dropped.
      while (!m_queue.empty() && !m_lost) {
        std::vector<unsigned char> next = std::move(m_queue.front());
        m_queue.pop_front();
        if (m_skipped++ % (m_settings.skipCount + 1) == 0) {
          sendOne(next);
          recycle(sample);
        } else {
          recycle(next);
        }
      }
      break;
  }
}

}  // namespace RTC
