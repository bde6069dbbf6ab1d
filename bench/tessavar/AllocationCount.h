// Heap allocations made through the global operator new by any code in the
// process, the loaded component modules included.
#ifndef BENCH_TESSAVAR_ALLOCATIONCOUNT_H
#define BENCH_TESSAVAR_ALLOCATIONCOUNT_H

namespace tessavarbench {
long allocationCount();
}

#endif
