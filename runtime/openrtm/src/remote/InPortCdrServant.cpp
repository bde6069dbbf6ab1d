/*
 * Receives the samples another process puts to an input port and hands them to the connection's
 * sink. Requests for put are caught in _dispatch, which has the ORB run callPut on a per-thread
 * buffer, while a direct call enters through put. Both paths meet in receive, which checks that
 * the connection still exists, drops superseded samples and turns the sink's result into a port
 * status or an exception.
 */
#include "InPortCdrServant.h"

#include <rtm/PortBase.h>
#include <rtm/RTObject.h>
#include <rtm/detail/Logger.h>

#include "BoundedCalls.h"
#include "ServantHost.h"

namespace RTC {

InPortCdrServant::InPortCdrServant(ServantHost& runtime,
                                   const std::shared_ptr<RemoteComponent>& owner, PortBase& port,
                                   std::atomic<unsigned long>& rejected,
                                   std::unique_ptr<SampleSink> sink, bool littleEndian,
                                   const std::string& connectorId)
    : m_runtime(runtime),
      m_owner(owner),
      m_port(port),
      m_rejected(rejected),
      m_sink(std::move(sink)),
      m_littleEndian(littleEndian),
      m_connectorId(connectorId) {}

namespace {

// The ORB's callback signature has no room for the request handle, so _dispatch leaves it here for
// the length of the upcall.
thread_local const omniCallHandle* t_handle = nullptr;  // the request callPut answers

void callPut(omniCallDescriptor* descriptor, omniServant* servant) {
  SamplePutCall* call = static_cast<SamplePutCall*>(descriptor);
  InPortCdrServant* self = static_cast<InPortCdrServant*>(static_cast<POA_OpenRTM::InPortCdr*>(
      servant->_ptrToInterface(OpenRTM::InPortCdr::_PD_repoId)));
  // An oversize sample goes on as null with its real length, so receive counts and logs it like
  // other refusals.
  call->result =
      self->receive(call->oversize ? nullptr : call->buffer.data(), call->length, t_handle);
}

}  // namespace

CORBA::Boolean InPortCdrServant::_dispatch(omniCallHandle& handle) {
  if (omni::strMatch(handle.operation_name(), "put")) {
    // Outlives the call so its storage can be reused, and is per thread so concurrent puts do not
    // share it.
    thread_local std::vector<unsigned char> buffer;
    SamplePutCall call(&callPut, buffer, m_runtime.limits().maxSampleSize);
    struct Current {
      explicit Current(omniCallHandle& h) { t_handle = &h; }
      ~Current() { t_handle = nullptr; }  // also when the upcall throws
    } current(handle);
    handle.upcall(this, call);
    return true;
  }
  return POA_OpenRTM::InPortCdr::_dispatch(handle);
}

OpenRTM::PortStatus InPortCdrServant::put(const OpenRTM::CdrData& data) {
  return receive(data.length() <= m_runtime.limits().maxSampleSize ? data.get_buffer() : nullptr,
                 data.length(), nullptr);
}

OpenRTM::PortStatus InPortCdrServant::receive(const unsigned char* data, std::size_t length,
                                              const omniCallHandle* handle) {
  // Held until return, so whoever takes the guard exclusively waits for puts in progress.
  std::shared_lock<std::shared_mutex> lock(m_owner->guard);
  // A connection that is gone tells the writer so, and the writer drops it.
  if (!m_owner->alive || m_closed) throw CORBA::OBJECT_NOT_EXIST();
  SampleSink::Result result = SampleSink::UNDECODABLE;
  std::uint32_t number = 0;
  // Taken only for numbered puts and kept through the sink's put; otherwise sample 6 could reach
  // the sink before 5 although 5 was admitted first.
  std::unique_lock<std::mutex> order(m_orderMutex, std::defer_lock);
  if (putSequenceOf(handle, number)) {
    order.lock();
    if (!m_order.admit(number)) return OpenRTM::PORT_OK;  // superseded on the way
  }
  // Anything skipped here stays UNDECODABLE: with a limit of 1000, 1000 octets reach the sink and
  // 1001 are refused.
  if (data != nullptr && length <= m_runtime.limits().maxSampleSize)
    result = m_sink->put(data, length, m_littleEndian);
  switch (result) {
    case SampleSink::TAKEN:
      return OpenRTM::PORT_OK;
    case SampleSink::FULL:
      return OpenRTM::BUFFER_FULL;
    case SampleSink::TIMED_OUT:
      return OpenRTM::BUFFER_TIMEOUT;
    case SampleSink::CLOSED:
      throw CORBA::OBJECT_NOT_EXIST();
    case SampleSink::UNDECODABLE:
      break;
  }
  // Every refusal counts, but only the first on this connector logs.
  const unsigned long refused = ++m_rejected;
  if (!m_warned.exchange(true))
    RTM_LOG(m_runtime.logger(), WARN,
            m_owner->comp.getInstanceName()
                << "." << m_port.getName() << ": refused a sample of " << length
                << " octets on connector " << m_connectorId << ": not a "
                << (length > m_runtime.limits().maxSampleSize
                        ? std::string("sample within corba.limits.max_sample_size")
                        : std::string(m_port.dataType()))
                << " (" << refused << " refused on this port so far; "
                << "rtm-ctl ports shows the count)");
  return OpenRTM::PORT_ERROR;
}

// The sink (and with it the buffer's count of connections) goes with the
// servant, once the POA has let go of it and no put is in progress.
void InPortCdrServant::close() { m_closed = true; }

}  // namespace RTC
