// Names of the basic enumerations, for messages.
#include <rtm/RTC.h>

namespace RTC {

// Each overload maps its enumeration value to a string literal, so the result is never null and
// the caller must not free it.
const char* toString(ReturnCode_t code) {
  switch (code) {
    case RTC_OK:
      return "RTC_OK";
    case RTC_ERROR:
      return "RTC_ERROR";
    case BAD_PARAMETER:
      return "BAD_PARAMETER";
    case UNSUPPORTED:
      return "UNSUPPORTED";
    case OUT_OF_RESOURCES:
      return "OUT_OF_RESOURCES";
    case PRECONDITION_NOT_MET:
      return "PRECONDITION_NOT_MET";
  }
  // Reached when no case matches, such as a number cast to the type.
  return "UNKNOWN";
}

// The text drops the enumerators' suffix: CREATED_STATE gives "CREATED", while return codes keep
// their full spelling.
const char* toString(LifeCycleState state) {
  switch (state) {
    case CREATED_STATE:
      return "CREATED";
    case INACTIVE_STATE:
      return "INACTIVE";
    case ACTIVE_STATE:
      return "ACTIVE";
    case ERROR_STATE:
      return "ERROR";
  }
  return "UNKNOWN";
}

}  // namespace RTC
