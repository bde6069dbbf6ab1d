/*
 * Finds the servant that represents a port in its component's remote entry and returns that
 * servant's reference as text. An empty result comes with a reason in error.
 */
#include "PortReference.h"

#include <rtm/Manager.h>
#include <rtm/RTObject.h>

#include "CorbaRuntime.h"
#include "PortServant.h"

namespace RTC {

std::string portReference(PortBase& port, std::string& error) {
  RTObject_impl* owner = port.owner();
  if (owner == nullptr) {
    error = std::string(port.getName()) + " belongs to no component";
    return "";
  }
  Manager* manager = owner->getManager() ? owner->getManager() : &Manager::instance();
  CorbaRuntime& runtime = CorbaRuntime::of(*manager);
  std::shared_ptr<RemoteComponent> entry = runtime.entryOf(*owner);
  if (!entry) {
    error = std::string(owner->getInstanceName()) +
            " is not reachable from other processes (naming.enable, corba.endpoints)";
    return "";
  }
  // Servants are matched by the address of the port they serve, not by its name. The String_var
  // frees the ORB's text once the return value is copied.
  for (PortServant* servant : runtime.ports(*entry))
    if (&servant->port() == &port) {
      RTC::PortService_var reference = servant->reference();
      CORBA::String_var text = runtime.orb()->object_to_string(reference);
      return text.in();
    }
  error = std::string(port.getName()) + " is not a port of " + owner->getInstanceName();
  return "";
}

}  // namespace RTC
