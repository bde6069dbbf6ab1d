// A component that includes its data types after the port headers: the
// ports cannot see the types' Any operators, as with the middleware's own.
// clang-format off
#include <rtm/DataInPort.h>
#include <rtm/DataOutPort.h>
#include <rtm/idl/BasicDataTypeSkel.h>
// clang-format on

RTC::TimedDouble value;
RTC::OutPort<RTC::TimedDouble> out("out", value);
