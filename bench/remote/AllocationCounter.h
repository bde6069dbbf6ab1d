// Heap allocations made through the global operator new by any code of the
// process (the ORB's included), counted while counting is on.
#ifndef BENCH_REMOTE_ALLOCATIONCOUNTER_H
#define BENCH_REMOTE_ALLOCATIONCOUNTER_H

namespace remotebench {
long allocations();
}

#endif
