#include "PortInstantiation.h"

namespace RTC {
RTM_SHIPPED_SCALARS(RTM_INSTANTIATE_PORTS)
}  // namespace RTC
