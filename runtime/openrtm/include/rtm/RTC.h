// Basic definitions shared by every part of the middleware API.
#ifndef RTM_RTC_H
#define RTM_RTC_H

#include <omniORB4/CORBA.h>
#include <rtm/Export.h>
#include <rtm/config_rtc.h>
#include <rtm/idl/RTC.hh>

// What the framework's headers bring with them; components written against
// it use these without including them.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <coil/Properties.h>

#ifndef DLL_EXPORT
#define DLL_EXPORT __attribute__((visibility("default")))
#endif

// Service implementations are written deriving from
// PortableServer::RefCountServantBase, which the ORB keeps only as an empty
// deprecated struct: with the framework's headers it names the reference
// counted ServantBase itself, so such a servant registers on a service
// port. The ORB's headers are in already, so its own struct keeps its name.
#ifndef RefCountServantBase
#define RefCountServantBase ServantBase
#endif

namespace RTC {

// ReturnCode_t, LifeCycleState and ExecutionContextHandle_t are the
// component model's own (its IDL), so that components and remote callers
// see the same codes.
typedef CORBA::Long UniqueId;

typedef coil::Properties Properties;

RTM_EXPORT const char* toString(ReturnCode_t code);
RTM_EXPORT const char* toString(LifeCycleState state);

}  // namespace RTC

#endif
