// The manager's ORB and what hangs off it: its endpoints, the control
// servant of each component, the naming registrations. The ORB starts only
// when something remote is wanted (naming.enable, corba.endpoints, or a
// remote connection made from code), so a process that needs nothing remote
// runs no ORB threads and opens no sockets.
#ifndef RTM_SRC_CORBARUNTIME_H
#define RTM_SRC_CORBARUNTIME_H

#include <coil/Properties.h>

#include <map>
#include <memory>
#include <mutex>
#include <rtm/idl/DataPort.hh>
#include <shared_mutex>
#include <string>
#include <vector>

#include "NamingBinder.h"

namespace RTC {

class DataSinkServant;
class Logger;
class RTObject_impl;

// What the ORB side keeps of one component. A remote call that uses the
// component holds `guard` shared; the component's removal takes it
// exclusively, so no call touches a component that is being deleted.
struct RemoteComponent {
  explicit RemoteComponent(RTObject_impl& component) : comp(component) {}

  RTObject_impl& comp;
  std::shared_mutex guard;
  bool alive = true;  // under guard

  struct Peer {
    RTM::ComponentControl_var component;
    std::string port;
  };
  std::mutex mutex;                     // guards the members below
  std::map<std::string, Peer> peers;    // out-port connector id -> the in-port it feeds
  std::vector<DataSinkServant*> sinks;  // remote connections into the in-ports, one ref each
  std::vector<NamingBinder::Binding> names;
  unsigned long nextSinkId = 0;
};

// Holds a component for the length of a remote call; OBJECT_NOT_EXIST once
// the component is being removed.
class ComponentUse {
 public:
  explicit ComponentUse(RemoteComponent& entry) : m_lock(entry.guard) {
    if (!entry.alive) throw CORBA::OBJECT_NOT_EXIST();
  }

 private:
  std::shared_lock<std::shared_mutex> m_lock;
};

class CorbaRuntime {
 public:
  CorbaRuntime(const coil::Properties& config, Logger& logger);
  ~CorbaRuntime();

  // Manager hooks: a new component gets its servant and its names when the
  // configuration asks for anything remote; a component about to be
  // deleted loses them, and its remote connections, first.
  void componentCreated(RTObject_impl& comp);
  void componentDestroyed(RTObject_impl& comp);
  // Stops the ORB (this takes about a second); the components are gone.
  void shutdown();

  // Starts the ORB if it is not running; false with the reason if it cannot.
  bool start(std::string& error);
  CORBA::ORB_ptr orb() const { return m_orb.in(); }
  PortableServer::POA_ptr poa() const { return m_poa.in(); }
  Logger& logger() const { return m_logger; }

  // The component's entry with its control servant active (starting the
  // ORB); null with the reason in `error` when the ORB cannot start.
  std::shared_ptr<RemoteComponent> activate(RTObject_impl& comp, std::string& error);
  // A new reference to the component's control servant (nil if it has none).
  RTM::ComponentControl_ptr reference(const RemoteComponent& entry);
  // The component of this process behind `reference`, if there is one.
  std::shared_ptr<RemoteComponent> findLocal(RTM::ComponentControl_ptr reference);

 private:
  CorbaRuntime(const CorbaRuntime&) = delete;
  CorbaRuntime& operator=(const CorbaRuntime&) = delete;

  struct Entry {
    std::shared_ptr<RemoteComponent> remote;
    RTM::ComponentControl_var reference;
  };

  const coil::Properties& m_config;
  Logger& m_logger;
  std::mutex m_mutex;  // the ORB's start and the component list
  CORBA::ORB_var m_orb;
  PortableServer::POA_var m_poa;
  std::string m_startError;  // set once starting has failed
  std::unique_ptr<NamingBinder> m_naming;
  std::vector<Entry> m_components;
};

// Connection properties as the remote interface carries them, and back.
RTM::NVList toNVList(const coil::Properties& properties);
coil::Properties toProperties(const RTM::NVList& list);

}  // namespace RTC

#endif
