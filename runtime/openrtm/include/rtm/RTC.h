// Basic definitions shared by every part of the middleware API.
#ifndef RTM_RTC_H
#define RTM_RTC_H

#include <omniORB4/CORBA.h>

#ifndef DLL_EXPORT
#define DLL_EXPORT __attribute__((visibility("default")))
#endif

namespace RTC {

enum ReturnCode_t {
  RTC_OK,
  RTC_ERROR,
  BAD_PARAMETER,
  UNSUPPORTED,
  OUT_OF_RESOURCES,
  PRECONDITION_NOT_MET
};

enum LifeCycleState { CREATED_STATE, INACTIVE_STATE, ACTIVE_STATE, ERROR_STATE };

typedef CORBA::Long UniqueId;
typedef UniqueId ExecutionContextHandle_t;

const char* toString(ReturnCode_t code);
const char* toString(LifeCycleState state);

}  // namespace RTC

#endif
