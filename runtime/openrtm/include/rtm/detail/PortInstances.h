// The port templates for the data types the runtime ships, compiled once in
// libRTC (src/core/PortInstances.cpp) and shared by every module that
// uses them: without this each component module carried its own hidden
// copy of the same write and read code, and a process running several
// components kept them all in its instruction cache. A type of a
// component's own IDL is not listed and is instantiated where it is used,
// as before.
#ifndef RTM_INTERNAL
#error \
    "this header is internal to the runtime; components include <rtm/InPort.h>, <rtm/OutPort.h> and the other framework headers"
#endif
#ifndef RTM_DETAIL_PORTINSTANCES_H
#define RTM_DETAIL_PORTINSTANCES_H

// X(type) for every data type of BasicDataType.idl, in five groups that
// libRTC compiles in sources of their own (the instantiations take most of
// its build time, and one source would build them one after another).
// clang-format off
#define RTM_SHIPPED_INTEGERS(X) X(TimedState) X(TimedShort) X(TimedLong) X(TimedUShort) X(TimedULong)
#define RTM_SHIPPED_SCALARS(X)                                                                \
  X(TimedFloat) X(TimedDouble) X(TimedChar) X(TimedWChar) X(TimedBoolean) X(TimedOctet)
#define RTM_SHIPPED_STRINGS(X) X(TimedString) X(TimedWString) X(TimedStringSeq) X(TimedWStringSeq)
#define RTM_SHIPPED_INTEGER_SEQS(X) X(TimedShortSeq) X(TimedLongSeq) X(TimedUShortSeq) X(TimedULongSeq)
#define RTM_SHIPPED_OTHER_SEQS(X)                                                             \
  X(TimedFloatSeq) X(TimedDoubleSeq) X(TimedCharSeq) X(TimedWCharSeq) X(TimedBooleanSeq)      \
  X(TimedOctetSeq)
#define RTM_SHIPPED_DATA_TYPES(X)                                                             \
  RTM_SHIPPED_INTEGERS(X) RTM_SHIPPED_SCALARS(X) RTM_SHIPPED_STRINGS(X)                       \
  RTM_SHIPPED_INTEGER_SEQS(X) RTM_SHIPPED_OTHER_SEQS(X)
// clang-format on

#endif
