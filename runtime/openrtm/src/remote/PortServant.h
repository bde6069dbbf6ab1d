// A port as other processes see it: an RTC::PortService with the
// connect / notify_connect chain of the component model. An in-port
// publishes an InPortCdr per connection; an out-port subscribes to the one
// its peer published and pushes samples to it (flush, new or periodic).
// Two data ports of this process connect in process, with no ORB in
// between. A service port publishes and subscribes its interfaces
// (CorbaPort), in process as across.
#ifndef RTM_SRC_PORTSERVANT_H
#define RTM_SRC_PORTSERVANT_H

#include <atomic>
#include <memory>
#include <mutex>
#include <rtm/idl/RTC.hh>
#include <string>
#include <vector>

#include <rtm/ConnectorBase.h>
#include <rtm/detail/ConnectorEvents.h>

#include "ComponentUse.h"
#include "RemoteComponent.h"

namespace RTC {

class CorbaPort;
class ServantHost;
class InPortCdrServant;
class OutPortCdrServant;
class PortBase;

class PortServant : public POA_RTC::PortService {
 public:
  PortServant(ServantHost& runtime, const std::shared_ptr<RemoteComponent>& owner, PortBase& port);
  ~PortServant();

  PortProfile* get_port_profile() override;
  ConnectorProfileList* get_connector_profiles() override;
  ConnectorProfile* get_connector_profile(const char* connector_id) override;
  ReturnCode_t connect(ConnectorProfile& profile) override;
  ReturnCode_t disconnect(const char* connector_id) override;
  ReturnCode_t disconnect_all() override;
  ReturnCode_t notify_connect(ConnectorProfile& profile) override;
  ReturnCode_t notify_disconnect(const char* connector_id) override;
  // connect and notify_connect read their arguments with bounds (BoundedArguments.h).
  CORBA::Boolean _dispatch(omniCallHandle& handle) override;

  // --- runtime side ----------------------------------------------------------
  void setReference(PortService_ptr reference) {
    m_reference = RTC::PortService::_duplicate(reference);
  }
  PortService_ptr reference() const { return RTC::PortService::_duplicate(m_reference); }
  PortBase& port() const { return m_port; }
  std::string fullName() const;  // "Instance.port"
  // The profile, after dropping connections whose peers are gone.
  PortProfile profile();
  // connect() with the reason of a refusal (logged as well).
  ReturnCode_t connectWith(ConnectorProfile& profile, std::string& refusal);
  // Drops connections whose peers are gone, or that lost their reader.
  void sweep();
  // Disconnects everything, telling the peers (the component is going).
  void closeAll();
  unsigned long rejected() const { return m_rejected; }

 private:
  struct Connector {
    ConnectorProfile profile;
    InPortCdrServant* sink = nullptr;     // in-ports, remote writer: one servant reference
    ConnectorEvents events;               // the in-port's listeners, with the sink
    OutPortCdrServant* source = nullptr;  // out-ports, pull: one servant reference
  };

  ReturnCode_t connectWith(ConnectorProfile& profile, std::string* refusal);
  ReturnCode_t refuse(ReturnCode_t code, const std::string& why, std::string* refusal);
  ReturnCode_t check(const ConnectorProfile& profile, std::string* refusal);
  ReturnCode_t notifyConnect(ConnectorProfile& profile, std::string* refusal);
  ReturnCode_t publish(ConnectorProfile& profile, Connector& connector, std::string* refusal);
  ReturnCode_t subscribe(const ConnectorProfile& profile, std::string* refusal);
  bool isPull(const ConnectorProfile& profile) const;
  ReturnCode_t publishPull(ConnectorProfile& profile, Connector& connector);
  ReturnCode_t subscribePull(const ConnectorProfile& profile, std::string* refusal);
  ReturnCode_t chainConnect(PortService_ptr next, ConnectorProfile& profile, std::string* refusal);
  // Calls notify_disconnect on `port`; false if it raised.
  bool chainDisconnect(PortService_ptr port, const char* id, ReturnCode_t& code);
  ReturnCode_t disconnectLocked(const std::string& id);
  // Takes this port's side of a connection down and forgets it.
  void drop(const std::string& id);
  int indexOfSelf(const PortServiceList& ports) const;
  // The connection as this port's listeners are told of it.
  ConnectorInfo listenerInfo(const ConnectorProfile& profile) const;
  bool hasConnector(const std::string& id);
  std::vector<std::string> deadConnectors();
  ConnectorProfileList connectorProfiles();
  PortProfile profileLocked();

  ServantHost& m_runtime;
  std::shared_ptr<RemoteComponent> m_owner;
  PortBase& m_port;
  CorbaPort* const m_service;  // the port, when it is a service port
  PortService_var m_reference;
  std::mutex m_mutex;  // the connector list
  std::vector<Connector> m_connectors;
  std::atomic<unsigned long> m_rejected{0};
};

}  // namespace RTC

#endif
