// The object a remote writer puts samples into: one per connection into an
// in-port, published in the connector as dataport.corba_cdr.inport_ior and
// inport_ref. Each put is bounded in size, decoded in the connection's byte
// order and written into the port's buffer; what does not decode is refused
// and counted. On a pipelined connection, a put older than one already
// taken is dropped (PutOrder.h).
#ifndef RTM_SRC_INPORTCDRSERVANT_H
#define RTM_SRC_INPORTCDRSERVANT_H

#include <rtm/detail/CdrSample.h>
#include <atomic>
#include <memory>
#include <mutex>
#include <rtm/idl/DataPort.hh>
#include <string>

#include "ComponentUse.h"
#include "PutOrder.h"
#include "RemoteComponent.h"

namespace RTC {

class PortBase;
class ServantHost;

class InPortCdrServant : public POA_OpenRTM::InPortCdr {
 public:
  InPortCdrServant(ServantHost& runtime, const std::shared_ptr<RemoteComponent>& owner,
                   PortBase& port, std::atomic<unsigned long>& rejected,
                   std::unique_ptr<SampleSink> sink, bool littleEndian,
                   const std::string& connectorId);

  OpenRTM::PortStatus put(const OpenRTM::CdrData& data) override;
  // A sample's octets, however they arrived; `length` over the size limit
  // with no octets read (`data` null). `handle`: the request's, null for a
  // call from this process.
  OpenRTM::PortStatus receive(const unsigned char* data, std::size_t length,
                              const omniCallHandle* handle);
  // put reads its octets into a buffer of the receiving thread (BoundedCalls.h).
  CORBA::Boolean _dispatch(omniCallHandle& handle) override;

  // Stops taking samples.
  void close();

 private:
  ServantHost& m_runtime;
  std::shared_ptr<RemoteComponent> m_owner;
  PortBase& m_port;
  std::atomic<unsigned long>& m_rejected;  // the port's count of refused samples
  std::unique_ptr<SampleSink> m_sink;
  bool m_littleEndian;
  std::string m_connectorId;
  std::atomic<bool> m_closed{false};
  std::atomic<bool> m_warned{false};
  std::mutex m_orderMutex;  // a numbered put's check and write, one at a time
  PutOrder m_order;
};

}  // namespace RTC

#endif
