// Basic definitions shared by every part of the middleware API.
#ifndef RTM_RTC_H
#define RTM_RTC_H

#include <omniORB4/CORBA.h>
#include <rtm/idl/RTC.hh>

#ifndef DLL_EXPORT
#define DLL_EXPORT __attribute__((visibility("default")))
#endif

namespace RTC {

// ReturnCode_t, LifeCycleState and ExecutionContextHandle_t are the
// component model's own (its IDL), so that components and remote callers
// see the same codes.
typedef CORBA::Long UniqueId;

const char* toString(ReturnCode_t code);
const char* toString(LifeCycleState state);

}  // namespace RTC

#endif
