// Connections to ports of other processes made from code, for hosts and
// tools that wire components themselves rather than through rtm-ctl. The
// manager's ORB starts on first use.
#ifndef RTM_REMOTECONNECTION_H
#define RTM_REMOTECONNECTION_H

#include <coil/Properties.h>
#include <rtm/OutPortBase.h>

#include <string>

namespace RTC {

class RTObject_impl;

// The stringified reference (IOR) of the component's remote control
// interface; "" with the reason in `error` when the ORB cannot start.
std::string componentReference(RTObject_impl& comp, std::string* error = 0);

// Connects `out` (a port of a component of this process) to the in-port
// `port` of the component behind `reference` (an IOR, or a corbaloc: or
// corbaname: address). The properties are the connection's, as for
// preconnect (dataport.buffer.*, dataport.call_timeout). False with a
// one-line reason in `error` for an unknown port, a type mismatch, or a
// peer that does not answer.
bool connectRemote(OutPortBase& out, const std::string& reference, const std::string& port,
                   const coil::Properties& properties, std::string& error,
                   std::string* connectorId = 0);

}  // namespace RTC

#endif
