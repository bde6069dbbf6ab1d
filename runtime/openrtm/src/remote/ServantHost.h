// What a servant asks of the runtime that made it: the ORB, the log, the
// wire limits, the naming service, the worker thread, and the components
// and ports of this process that other processes reach. CorbaRuntime makes
// the servants and is the one ServantHost; the servants know it only
// through this, so it depends on them and not they on it.
#ifndef RTM_SRC_SERVANTHOST_H
#define RTM_SRC_SERVANTHOST_H

#include <rtm/OutPortBase.h>
#include <rtm/idl/RTC.hh>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RemoteComponent.h"
#include "WireLimits.h"

namespace RTC {

class Logger;
class NamingBinder;
class PortBase;
class PortServant;
class RTObject_impl;

class ServantHost {
 public:
  virtual CORBA::ORB_ptr orb() const = 0;
  virtual PortableServer::POA_ptr poa() const = 0;
  virtual Logger& logger() const = 0;
  virtual const WireLimits& limits() const = 0;
  // Null when naming.enable is off.
  virtual NamingBinder* naming() const = 0;

  // Runs `task` on the worker thread.
  virtual void post(std::function<void()> task) = 0;
  // Sweeps every port for dead peers soon (a connection was lost).
  virtual void requestSweep() = 0;

  // Every component reachable from other processes, in creation order.
  virtual std::vector<std::shared_ptr<RemoteComponent> > components() = 0;
  // The component's entry, if it is reachable from other processes.
  virtual std::shared_ptr<RemoteComponent> entryOf(const RTObject_impl& comp) = 0;
  // The servants of the component's ports, made for ports it added since.
  virtual std::vector<PortServant*> ports(RemoteComponent& entry) = 0;
  // The component of this process behind `reference`, if it is one.
  virtual std::shared_ptr<RemoteComponent> findLocal(CORBA::Object_ptr reference) = 0;
  // The port of this process behind `reference` (a reference added, which
  // the caller removes), or null.
  virtual PortServant* findLocalPort(CORBA::Object_ptr reference) = 0;

  // A port of this process as the connections made in process see it.
  struct LocalPort {
    const PortBase* port = nullptr;
    RTC::PortService_var reference;
    std::string name;                   // "Instance.port"
    std::vector<PortConnection> feeds;  // an out-port's connections in process
  };
  // Every port of this process's reachable components. `held` is the
  // component the caller is serving a call for (its guard taken already);
  // components being removed are left out.
  virtual std::vector<LocalPort> localPorts(const RemoteComponent* held) = 0;
  // Removes the connection `id` made in process into `reader`; false if
  // there is none.
  virtual bool disconnectInProcess(const PortBase& reader, const std::string& id,
                                   const RemoteComponent* held) = 0;

 protected:
  ~ServantHost() = default;
};

}  // namespace RTC

#endif
