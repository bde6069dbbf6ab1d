/*
 * Emits the port template instantiations for the remaining shipped sequence types.
 */
#include "PortInstantiation.h"

namespace RTC {
RTM_SHIPPED_OTHER_SEQS(RTM_INSTANTIATE_PORTS)
}  // namespace RTC
