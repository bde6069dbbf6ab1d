/*
 * Emits the port template instantiations for the shipped integer sequence types.
 */
#include "PortInstantiation.h"

namespace RTC {
RTM_SHIPPED_INTEGER_SEQS(RTM_INSTANTIATE_PORTS)
}  // namespace RTC
