/*
 * Carries samples over a connection where the reader asks for each one: the servant answers get()
 * with one sample from its SampleSource, and PullClient turns that remote call back into a
 * SampleSource result.
 */
#include "PullCdr.h"

#include <shared_mutex>

namespace RTC {

OutPortCdrServant::OutPortCdrServant(const std::shared_ptr<RemoteComponent>& owner,
                                     const std::shared_ptr<SampleSource>& source)
    : m_owner(owner), m_source(source) {}

OpenRTM::PortStatus OutPortCdrServant::get(OpenRTM::CdrData_out data) {
  // Held shared through take(), so gets may overlap while an exclusive holder of the guard waits
  // for them.
  std::shared_lock<std::shared_mutex> lock(m_owner->guard);
  // A connection that is gone tells the reader so.
  if (!m_owner->alive || m_closed) throw CORBA::OBJECT_NOT_EXIST();
  // Allocated before the outcome is known, since CORBA needs a valid out sequence even when
  // BUFFER_EMPTY is returned.
  data = new OpenRTM::CdrData;
  std::vector<unsigned char> octets;
  switch (m_source->take(octets)) {
    case SampleSource::TAKEN:
      break;
    case SampleSource::EMPTY:
      return OpenRTM::BUFFER_EMPTY;
    case SampleSource::TIMED_OUT:
      return OpenRTM::BUFFER_TIMEOUT;
    default:
      return OpenRTM::PORT_ERROR;
  }
  data->length(static_cast<CORBA::ULong>(octets.size()));
  if (!octets.empty()) std::copy(octets.begin(), octets.end(), data->get_buffer());
  return OpenRTM::PORT_OK;
}

PullClient::PullClient(OpenRTM::OutPortCdr_ptr writer, double callTimeout,
                       std::size_t maxSampleSize)
    : m_writer(OpenRTM::OutPortCdr::_duplicate(writer)), m_maxSampleSize(maxSampleSize) {
  const double ms = callTimeout * 1000.0 + 0.5;
  // Rounds to the nearest millisecond, but lifts 0.0004 s to 1, as 0 would set no timeout.
  omniORB::setClientCallTimeout(m_writer, callTimeout > 0 && ms < 1 ? 1 : CORBA::ULong(ms));
}

SampleSource::Result PullClient::take(std::vector<unsigned char>& octets) {
  try {
    OpenRTM::CdrData_var data;
    switch (m_writer->get(data.out())) {
      case OpenRTM::PORT_OK:
        break;
      case OpenRTM::BUFFER_EMPTY:
        return EMPTY;
      case OpenRTM::BUFFER_TIMEOUT:
        return TIMED_OUT;
      default:
        return FAILED;
    }
    if (data->length() > m_maxSampleSize) return FAILED;
    octets.assign(data->get_buffer(), data->get_buffer() + data->length());
    return TAKEN;
  } catch (const CORBA::SystemException&) {
    // Covers the servant's OBJECT_NOT_EXIST and also a call that ran out of time, unlike
    // BUFFER_TIMEOUT, which the writer reports itself.
    return LOST;
  }
}

}  // namespace RTC
