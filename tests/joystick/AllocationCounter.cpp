// The test program's operator new, which counts while a counter is active.
// Kept in a file of its own so the compiler never pairs these definitions
// with the allocations of other code.
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<int> activeCounters{0};
std::atomic<int> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  if (activeCounters.load(std::memory_order_relaxed) > 0) ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace joytest {

AllocationCounter::AllocationCounter() : start_(allocations.load()) { ++activeCounters; }
AllocationCounter::~AllocationCounter() { --activeCounters; }
int AllocationCounter::count() const { return allocations.load() - start_; }

}  // namespace joytest
