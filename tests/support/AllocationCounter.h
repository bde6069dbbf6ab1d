// Heap allocations made anywhere in the process while a counter lives, the
// loaded modules and the libraries included: every form of operator new
// and the malloc family (malloc, calloc, realloc, aligned_alloc,
// posix_memalign, memalign, valloc). A program gets the counting allocator
// by linking arm_allocation_counter.
#ifndef ARM_TESTS_SUPPORT_ALLOCATIONCOUNTER_H
#define ARM_TESTS_SUPPORT_ALLOCATIONCOUNTER_H

namespace testsupport {

// Totals since the program started.
unsigned long long allocationsSoFar();
unsigned long long freesSoFar();

// False in sanitizer builds, whose runtime owns malloc: there only operator
// new is counted.
bool countsMallocFamily();

class AllocationCounter {
 public:
  AllocationCounter() : m_allocations(allocationsSoFar()), m_frees(freesSoFar()) {}
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  // Since construction or the last restart().
  unsigned long long allocations() const { return allocationsSoFar() - m_allocations; }
  unsigned long long frees() const { return freesSoFar() - m_frees; }
  void restart() {
    m_allocations = allocationsSoFar();
    m_frees = freesSoFar();
  }

 private:
  unsigned long long m_allocations;
  unsigned long long m_frees;
};

}  // namespace testsupport

#endif
