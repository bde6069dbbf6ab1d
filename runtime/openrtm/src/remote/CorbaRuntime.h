// The manager's ORB and what hangs off it: its endpoints, the CORBA objects
// of each component, the naming registrations, the worker that sweeps dead
// connections and runs what must not run on an ORB thread. The ORB starts
// only when something remote is wanted (naming.enable or corba.endpoints),
// so a process that needs nothing remote runs no ORB threads and opens no
// sockets.
#ifndef RTM_SRC_CORBARUNTIME_H
#define RTM_SRC_CORBARUNTIME_H

#include <coil/Properties.h>
#include <rtm/OutPortBase.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <rtm/OutPortBase.h>
#include <rtm/idl/RTC.hh>

#include "ComponentUse.h"
#include "NamingBinder.h"
#include "RemoteComponent.h"
#include "RemoteSide.h"
#include "ServantHost.h"
#include "WireLimits.h"

namespace RTC {

class Logger;
class Manager;
class ManagerServant;
class PortBase;
class PortServant;
class RTObject_impl;

// The remote side the manager holds (RemoteSide, made by makeRemoteSide),
// and the host of the servants it makes (ServantHost).
class CorbaRuntime final : public RemoteSide, public ServantHost {
 public:
  CorbaRuntime(const coil::Properties& config, Logger& logger);
  ~CorbaRuntime() override;
  // The manager's, which makeRemoteSide made.
  static CorbaRuntime& of(Manager& manager);

  // True when the configuration asks for anything remote.
  bool wanted() const override;
  // corba.limits.* and corba.sweep_interval, corba.deactivate_wait.
  bool checkSettings(std::string& error) const override;
  // Starts the ORB if it is not running; false with the reason if it cannot.
  bool start(std::string& error) override;
  // True once the ORB runs: asked for by the configuration, or started on
  // demand (a service port's object, a component's own reference).
  bool running() override;

  // Manager hooks: a new component gets its CORBA objects and its names
  // when something remote is wanted; a component about to be deleted loses
  // them, and its connections to other processes, first.
  void componentCreated(RTObject_impl& comp) override;
  void componentDestroyed(RTObject_impl& comp) override;
  // Stops the worker and the ORB (this takes about a second).
  void shutdown() override;
  // The component's CORBA objects, made now (the ORB started) if they are
  // not there yet; null with the reason if the ORB cannot start.
  std::shared_ptr<RemoteComponent> reachable(RTObject_impl& comp, std::string& error);
  bool objectsOf(RTObject_impl& comp, RTObject_var& reference, ExecutionContextService_var& context,
                 std::string& error) override;

  // Connects two service ports of this process through their CORBA
  // objects, as a peer would (the ORB started if need be); false with the
  // reason if a port refuses.
  bool connectServicePorts(PortBase& first, PortBase& second, const coil::Properties& options,
                           std::string& error) override;

  // The manager's own object (RTM::Manager), once the manager is activated
  // and if the ORB runs; withdrawn before the manager shuts down.
  void serveManager(Manager& manager) override;
  void withdrawManager() override;
  std::vector<std::shared_ptr<RemoteComponent> > components() override;

  // Connects `local` to the port `remotePort` of the component `remote`
  // (a naming path or an instance name) of another process, as preconnect
  // asks. Retried in the background while the other side is not there yet;
  // false with the reason for what cannot work at all.
  bool connectAcross(PortBase& local, const std::string& remote, const std::string& remotePort,
                     const coil::Properties& options, std::string& error) override;

  // Both faces' ORB: nil until start().
  CORBA::ORB_ptr orb() const override { return m_orb.in(); }
  PortableServer::POA_ptr poa() const override { return m_poa.in(); }

  // --- ServantHost ---
  Logger& logger() const override { return m_logger; }
  const WireLimits& limits() const override { return m_limits; }
  NamingBinder* naming() const override { return m_naming.get(); }
  std::vector<PortServant*> ports(RemoteComponent& entry) override;
  std::shared_ptr<RemoteComponent> entryOf(const RTObject_impl& comp) override;
  std::shared_ptr<RemoteComponent> findLocal(CORBA::Object_ptr reference) override;
  PortServant* findLocalPort(CORBA::Object_ptr reference) override;
  std::vector<LocalPort> localPorts(const RemoteComponent* held) override;
  bool disconnectInProcess(const PortBase& reader, const std::string& id,
                           const RemoteComponent* held) override;
  void post(std::function<void()> task) override;
  void requestSweep() override;

 private:
  CorbaRuntime(const CorbaRuntime&) = delete;
  CorbaRuntime& operator=(const CorbaRuntime&) = delete;

  std::shared_ptr<RemoteComponent> activate(RTObject_impl& comp);
  void work();
  void sweep();
  struct ConnectRequest {
    std::string instance, port;      // the end in this process
    std::string remote, remotePort;  // the end to find in the naming service
    coil::Properties options;
  };
  bool tryConnect(const ConnectRequest& request, std::string& error, bool& retry);
  void retryConnect(const ConnectRequest& request);

  const coil::Properties& m_config;
  Logger& m_logger;
  WireLimits m_limits;
  std::mutex m_mutex;  // the ORB's start and the component list
  CORBA::ORB_var m_orb;
  PortableServer::POA_var m_poa;
  std::string m_startError;  // set once starting has failed
  std::unique_ptr<NamingBinder> m_naming;
  std::vector<std::shared_ptr<RemoteComponent> > m_components;
  // The manager object, with a reference of ours; the worker refreshes its names.
  std::atomic<ManagerServant*> m_manager{nullptr};

  std::mutex m_workMutex;
  std::condition_variable m_workWake;
  std::deque<std::function<void()> > m_tasks;
  bool m_sweepSoon = false;
  bool m_stopWork = false;
  std::thread m_worker;
};

}  // namespace RTC

#endif
