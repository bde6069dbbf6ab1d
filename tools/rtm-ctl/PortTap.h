// rtm-ctl's own in-port, for watching an out-port of another process: a
// port (RTC::PortService) and the sink the writer puts samples into
// (OpenRTM::InPortCdr), both served by rtm-ctl's ORB. attach() connects
// them to the out-port the standard way (the out-port's connect, this port
// last in the connector, publishing its sink as the in-port does);
// detach() removes the connection again.
#ifndef RTM_CTL_PORTTAP_H
#define RTM_CTL_PORTTAP_H

#include <rtm/detail/CdrSample.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <rtm/idl/DataPort.hh>
#include <rtm/idl/RTC.hh>
#include <string>
#include <vector>

namespace rtmctl {

class PortTap {
 public:
  using Clock = std::chrono::steady_clock;
  // Runs on an ORB thread for every sample that decodes, with its text
  // (see sampleText) and the moment it came in.
  using OnSample = std::function<void(const std::string& text, Clock::time_point received)>;

  // `name`: how the writer's side lists this port ("rtm-ctl-PID.print");
  // `type`: the writer's data type; `elementNames`: see elementNamesFor.
  PortTap(CORBA::ORB_ptr orb, PortableServer::POA_ptr poa, const std::string& name,
          CORBA::TypeCode_ptr type, std::vector<std::string> elementNames, OnSample onSample);
  ~PortTap();

  // Connects to `out` with `properties` (subscription and publisher keys);
  // false with the reason if the out-port refuses.
  bool attach(RTC::PortService_ptr out,
              const std::vector<std::pair<std::string, std::string> >& properties,
              std::string& error);
  // Removes the connection, if it is still there.
  void detach();

  // The writer's side ended the connection (its component exited, or
  // someone disconnected it).
  bool endedByPeer() const { return m_endedByPeer; }
  // Samples that came in but did not decode as the port's type.
  unsigned long refused() const { return m_refused; }
  std::string connectorId() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connectorId;
  }

 private:
  class Port;
  class Sink;

  CORBA::ORB_var m_orb;
  PortableServer::POA_var m_poa;
  std::string m_name, m_dataType;
  const RTC::CdrLayout m_layout;
  const std::vector<std::string> m_elementNames;
  OnSample m_onSample;
  std::unique_ptr<Port> m_port;
  std::unique_ptr<Sink> m_sink;
  PortableServer::ObjectId_var m_portId, m_sinkId;
  RTC::PortService_var m_portRef, m_out;
  OpenRTM::InPortCdr_var m_sinkRef;

  mutable std::mutex m_mutex;  // the connector profile and its id
  RTC::ConnectorProfile m_profile;
  std::string m_connectorId;
  std::atomic<bool> m_littleEndian{true};
  std::atomic<bool> m_connected{false}, m_detaching{false}, m_endedByPeer{false};
  std::atomic<unsigned long> m_refused{0};
};

}  // namespace rtmctl

#endif
