#include "CdrPublisher.h"

#include <rtm/Logger.h>

#include <chrono>

namespace RTC {

CdrPublisher::CdrPublisher(OpenRTM::InPortCdr_ptr sink, const PublisherSettings& settings,
                           const std::string& description, Logger& logger,
                           std::function<void()> onLost)
    : m_sink(OpenRTM::InPortCdr::_duplicate(sink)),
      m_settings(settings),
      m_description(description),
      m_logger(logger),
      m_onLost(std::move(onLost)) {
  const double ms = settings.callTimeout * 1000.0 + 0.5;
  omniORB::setClientCallTimeout(m_sink, settings.callTimeout > 0 && ms < 1 ? 1
                                                                          : CORBA::ULong(ms));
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
        status = WRITE_FULL;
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
    status = WRITE_FULL;  // not taken this time; the connection may still work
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

WriteStatus CdrPublisher::publish(std::vector<unsigned char>& sample) {
  if (m_lost) return WRITE_CONNECTION_LOST;
  if (m_settings.subscription == PublisherSettings::FLUSH) return put(sample);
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
  }
  m_wake.notify_one();
  return WRITE_OK;
}

void CdrPublisher::run() {
  using Clock = std::chrono::steady_clock;
  const bool periodic = m_settings.subscription == PublisherSettings::PERIODIC;
  const auto period = periodic ? std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(1.0 / m_settings.pushRate))
                               : Clock::duration::zero();
  Clock::time_point next = Clock::now() + period;
  std::vector<unsigned char> sample;
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_stop) {
    if (periodic) {
      m_wake.wait_until(lock, next, [this] { return m_stop; });
      if (m_stop) break;
      next += period;
      if (next < Clock::now()) next = Clock::now() + period;  // skip, do not bunch
      if (!m_haveNewest) continue;
      sample.assign(m_newest.begin(), m_newest.end());  // re-sent until a newer one comes
    } else {
      m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
      if (m_stop) break;
      sample.swap(m_queue.front());
      m_queue.pop_front();
    }
    lock.unlock();
    const WriteStatus status = put(sample);
    lock.lock();
    if (!periodic) m_spare.push_back(std::move(sample));
    if (status == WRITE_CONNECTION_LOST) break;
  }
}

}  // namespace RTC
