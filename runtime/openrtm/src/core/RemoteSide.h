// What the core asks of the side that makes this process reachable from
// others (the ORB, the components' CORBA objects, naming, connections
// across processes). The core knows that side only through this class; the
// remote side's makeRemoteSide makes the one the manager holds, when the
// manager is made. Nothing here starts the ORB unless it says so.
#ifndef RTM_SRC_REMOTESIDE_H
#define RTM_SRC_REMOTESIDE_H

#include <coil/Properties.h>
#include <rtm/idl/RTC.hh>

#include <memory>
#include <string>

namespace RTC {

class Logger;
class Manager;
class PortBase;
class RTObject_impl;

class RemoteSide {
 public:
  virtual ~RemoteSide() = default;

  // True when the configuration asks for anything remote.
  virtual bool wanted() const = 0;
  // False with a message for a value of the remote side's own settings
  // (corba.limits.*, corba.sweep_interval, ...) that does not read.
  virtual bool checkSettings(std::string& error) const = 0;
  // Starts the ORB if it is not running; false with the reason if it cannot.
  virtual bool start(std::string& error) = 0;
  // True once the ORB runs.
  virtual bool running() = 0;
  // Stops what runs remotely and the ORB.
  virtual void shutdown() = 0;
  // The ORB and its root POA (not duplicated), nil until start().
  virtual CORBA::ORB_ptr orb() const = 0;
  virtual PortableServer::POA_ptr poa() const = 0;

  // A new component gets its objects and names when something remote is
  // wanted; a component about to be deleted loses them, and its
  // connections to other processes, first.
  virtual void componentCreated(RTObject_impl& comp) = 0;
  virtual void componentDestroyed(RTObject_impl& comp) = 0;
  // The component's own object and its execution context's (new
  // references), made now, the ORB started, if they are not there yet;
  // false with the reason if the ORB cannot start.
  virtual bool objectsOf(RTObject_impl& comp, RTObject_var& reference,
                         ExecutionContextService_var& context, std::string& error) = 0;

  // Connects two service ports of this process through their objects, as a
  // peer would; false with the reason if a port refuses.
  virtual bool connectServicePorts(PortBase& first, PortBase& second,
                                   const coil::Properties& options, std::string& error) = 0;
  // Connects `local` to the port `remotePort` of the component `remote` of
  // another process (retried in the background while it is not there yet);
  // false with the reason for what cannot work at all.
  virtual bool connectAcross(PortBase& local, const std::string& remote,
                             const std::string& remotePort, const coil::Properties& options,
                             std::string& error) = 0;

  // The manager's own object, once it is activated; withdrawn before it
  // shuts down.
  virtual void serveManager(Manager& manager) = 0;
  virtual void withdrawManager() = 0;
};

// Defined by the remote side. `config` and `logger` outlive what it returns.
std::unique_ptr<RemoteSide> makeRemoteSide(const coil::Properties& config, Logger& logger);

}  // namespace RTC

#endif
