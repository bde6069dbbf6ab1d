// Reading what a peer sends for the operations that carry property lists
// (connect, notify_connect and set_configuration_set_values as a server;
// notify_connect's answer and get_port_profile's as a client) ourselves rather
// than through the ORB's generic Any unmarshalling, which takes time
// exponential in the nesting depth of an Any inside an Any: a property of a
// hundred octets would hold an ORB thread for hours. Here a property value
// is a string or an object reference (what the component model sends), a
// plain number or an out-port's last sample (read along its type code and
// dropped) or a refusal (BAD_PARAM); no Any is read inside another.
// Lengths are the ORB's to check against the message, which its own size
// limit bounds; counts grow with what actually arrives.
#ifndef RTM_SRC_BOUNDEDARGUMENTS_H
#define RTM_SRC_BOUNDEDARGUMENTS_H

#include <rtm/idl/RTC.hh>

namespace RTC {

void readNameValues(cdrStream& in, SDOPackage::NVList& list);
void readConnectorProfile(cdrStream& in, ConnectorProfile& profile);
void readConfigurationSet(cdrStream& in, SDOPackage::ConfigurationSet& set);
void readPortProfile(cdrStream& in, PortProfile& profile);

}  // namespace RTC

#endif
