#include "PortInstantiation.h"

namespace RTC {
RTM_SHIPPED_INTEGERS(RTM_INSTANTIATE_PORTS)
}  // namespace RTC
