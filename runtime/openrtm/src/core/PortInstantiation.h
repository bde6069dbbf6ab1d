// The one copy of the shipped types' port templates (rtm/detail/PortInstances.h):
// each PortInstances*.cpp instantiates one group of the types.
#ifndef RTM_SRC_PORTINSTANTIATION_H
#define RTM_SRC_PORTINSTANTIATION_H

#include <rtm/idl/BasicDataTypeSkel.h>
#include <rtm/OutPort.h>

#define RTM_INSTANTIATE_PORTS(T)        \
  template class RingBuffer<T>;         \
  template class InPort<T>;             \
  template class OutConnector<T>;       \
  template class InProcessConnector<T>; \
  template class OutPort<T>;

#endif
