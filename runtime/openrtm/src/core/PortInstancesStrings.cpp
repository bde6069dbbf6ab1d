#include "PortInstantiation.h"

namespace RTC {
RTM_SHIPPED_STRINGS(RTM_INSTANTIATE_PORTS)
}  // namespace RTC
