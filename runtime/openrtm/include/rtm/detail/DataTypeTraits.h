// What the ports need to know about a data type: its repository id, which is
// how two ends of a connection check that they carry the same type.
#ifndef RTM_INTERNAL
#error \
    "this header is internal to the runtime; components include <rtm/InPort.h>, <rtm/OutPort.h> and the other framework headers"
#endif
#ifndef RTM_DETAIL_DATATYPETRAITS_H
#define RTM_DETAIL_DATATYPETRAITS_H

#include <rtm/idl/BasicDataType.hh>

namespace RTC {

template <class T>
struct DataTypeTraits;  // defined for every type a port may carry

#define RTM_DECLARE_DATA_TYPE(T, repoId)                 \
  template <>                                            \
  struct DataTypeTraits<T> {                             \
    static const char* repositoryId() { return repoId; } \
  }

RTM_DECLARE_DATA_TYPE(TimedShort, "IDL:RTC/TimedShort:1.0");
RTM_DECLARE_DATA_TYPE(TimedLong, "IDL:RTC/TimedLong:1.0");
RTM_DECLARE_DATA_TYPE(TimedULong, "IDL:RTC/TimedULong:1.0");
RTM_DECLARE_DATA_TYPE(TimedString, "IDL:RTC/TimedString:1.0");
RTM_DECLARE_DATA_TYPE(TimedDoubleSeq, "IDL:RTC/TimedDoubleSeq:1.0");

}  // namespace RTC

#endif
