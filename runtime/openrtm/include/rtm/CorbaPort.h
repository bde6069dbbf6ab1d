// A service port: the CORBA objects a component offers (provided
// interfaces) and the places where it receives its peers' objects
// (required interfaces, CorbaConsumer). A connection publishes each
// provider's reference under the connector's properties and hands each
// consumer the reference its peer published for it.
#ifndef RTM_CORBAPORT_H
#define RTM_CORBAPORT_H

#include <coil/Properties.h>
#include <rtm/CorbaConsumer.h>
#include <rtm/Export.h>
#include <rtm/PortBase.h>
#include <rtm/RTC.h>

#include <mutex>
#include <string>
#include <vector>

namespace RTC {

class RTM_EXPORT CorbaPort : public PortBase {
 public:
  // Its profile's properties hold port.port_type = CorbaPort.
  explicit CorbaPort(const char* name);
  virtual ~CorbaPort();

  // Reads connection_limit (default -1: no limit), as addPort(CorbaPort&)
  // hands it the component's port.corbaport / port.corba properties.
  void init(coil::Properties& prop);

  // Offers `provider` as the interface instance_name of type type_name. Its
  // object reference exists from here on and stays the same; the object is
  // served only while the component is active. False if a provider of that
  // instance name is registered already, or the ORB cannot start.
  bool registerProvider(const char* instance_name, const char* type_name,
                        PortableServer::ServantBase& provider);
  // Receives the peer's instance_name of type type_name into `consumer`.
  // False if a consumer of that instance name is registered already.
  bool registerConsumer(const char* instance_name, const char* type_name,
                        CorbaConsumerBase& consumer);

  int connectionCount() const;
  const coil::Properties& getProperties() const { return m_properties; }

  // --- runtime side ----------------------------------------------------------
  // The interfaces in registration order.
  PortInterfaceProfileList getInterfaceProfiles() const;
  // Appends each provider's reference under both of its keys; RTC_ERROR
  // when the port has connection_limit connections already.
  ReturnCode_t publishInterfaces(ConnectorProfile& profile);
  // Hands each consumer the reference the profile holds for it; RTC_ERROR
  // for a consumer left without one only under
  // port.connection.strictness = strict.
  ReturnCode_t subscribeInterfaces(const ConnectorProfile& profile);
  // The connection `gone` has been taken down: a consumer that holds the
  // reference it brought is released, then bound again to the newest of
  // `remaining` that holds one for it.
  void unsubscribeInterfaces(const ConnectorProfile& gone,
                             const std::vector<ConnectorProfile>& remaining);
  void activateInterfaces();
  void deactivateInterfaces();
  // Deactivates the providers and waits (a few seconds at most) until the
  // ORB has let go of them, so their servants may be destroyed.
  void finalizeInterfaces();

 private:
  struct Provider {
    std::string instanceName, typeName;
    PortableServer::ServantBase* servant;
    PortableServer::ObjectId id;
    std::string ior;
    CORBA::ULong baseRefCount;  // the servant's count while the ORB holds none
    bool active;
  };
  struct Consumer {
    std::string instanceName, typeName;
    CorbaConsumerBase* consumer;
    std::string ior;  // what it holds, as the connection published it
  };
  struct Interface {
    std::string instanceName, typeName;
    PortInterfacePolarity polarity;
  };
  enum Lookup { LOOKUP_NONE, LOOKUP_NIL, LOOKUP_IOR, LOOKUP_INVALID };

  std::string fullName() const;  // "Instance.port", for messages
  std::string providedKey(const Provider& p) const;
  std::string requiredKey(const Consumer& c) const;
  Lookup find(const ConnectorProfile& profile, const Consumer& c, std::string& ior) const;
  bool bind(Consumer& c, const std::string& ior);
  bool isOwnProvider(const std::string& ior) const;
  void waitUntilReleased(const Provider& p, double seconds) const;

  mutable std::mutex m_mutex;
  coil::Properties m_properties;
  std::vector<Interface> m_interfaces;
  std::vector<Provider> m_providers;
  std::vector<Consumer> m_consumers;
  std::vector<std::string> m_connectors;  // ids of the connections published
  long m_connectionLimit;
};

}  // namespace RTC

#endif
