// How a port learns its data type: it inserts a value into an Any and reads
// the type code back, as the middleware's own ports do. The insertion
// operator that omniidl generates is declared in the global namespace, which
// argument-dependent lookup does not search (it looks in CORBA and in the
// type's own module), so it is found here only when it was declared before
// this header: a component includes its data types' header first.
#ifndef RTM_INTERNAL
#error \
    "this header is internal to the runtime; components include <rtm/InPort.h>, <rtm/OutPort.h> and the other framework headers"
#endif
#ifndef RTM_DETAIL_DATATYPECODE_H
#define RTM_DETAIL_DATATYPECODE_H

#include <omniORB4/CORBA.h>

namespace RTC {

// A new reference: the caller releases it (a TypeCode_var does).
template <class DataType>
CORBA::TypeCode_ptr dataTypeCode() {
  CORBA::Any any;
  const DataType value = DataType();
  any <<= value;
  return any.type();
}

}  // namespace RTC

#endif
