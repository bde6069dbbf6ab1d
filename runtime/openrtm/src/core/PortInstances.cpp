// The one copy of the shipped types' port templates (rtm/detail/PortInstances.h).
#include <rtm/idl/BasicDataTypeSkel.h>
#include <rtm/OutPort.h>

namespace RTC {

#define RTM_INSTANTIATE_PORTS(T)        \
  template class RingBuffer<T>;         \
  template class InPort<T>;             \
  template class OutConnector<T>;       \
  template class InProcessConnector<T>; \
  template class OutPort<T>;
RTM_SHIPPED_DATA_TYPES(RTM_INSTANTIATE_PORTS)
#undef RTM_INSTANTIATE_PORTS

}  // namespace RTC
