// What the ORB side keeps of one component: its CORBA objects (component,
// execution context, configuration, ports) and its naming registrations.
// A remote call that uses the component holds `guard` shared; the
// component's removal takes it exclusively, so no call touches a component
// that is being deleted.
#ifndef RTM_SRC_REMOTECOMPONENT_H
#define RTM_SRC_REMOTECOMPONENT_H

#include <mutex>
#include <rtm/idl/OpenRTM.hh>
#include <shared_mutex>
#include <vector>

#include "NamingBinder.h"

namespace RTC {

class PortServant;
class RTObject_impl;

struct RemoteComponent {
  explicit RemoteComponent(RTObject_impl& component) : comp(component) {}

  RTObject_impl& comp;
  std::shared_mutex guard;
  bool alive = true;  // under guard

  // Set once when the servants are made, before anyone else sees the entry.
  OpenRTM::DataFlowComponent_var reference;
  OpenRTM::ExtTrigExecutionContextService_var context;
  SDOPackage::Configuration_var configuration;

  std::mutex mutex;  // guards the ports and the names
  // One servant reference each. Ports are added as the component adds them
  // (CorbaRuntime::ports), and all go with the component.
  std::vector<PortServant*> ports;
  std::vector<NamingBinder::Binding> names;
};

}  // namespace RTC

#endif
