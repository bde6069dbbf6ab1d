// The stringified reference (IOR) of a port's RTC::PortService, for hosts,
// tests and benchmarks that hand ports to other processes themselves
// rather than through a naming service. The port's component must be
// reachable (naming.enable or corba.endpoints); "" with the reason if not.
#ifndef RTM_SRC_PORTREFERENCE_H
#define RTM_SRC_PORTREFERENCE_H

#include <rtm/Export.h>

#include <string>

namespace RTC {

class PortBase;

RTM_INTERNAL_EXPORT std::string portReference(PortBase& port, std::string& error);

}  // namespace RTC

#endif
