// The program's allocator, counting: operator new and delete in all their
// forms and, outside sanitizer builds, the malloc family, all on top of the
// C library's own allocator. In a file of its own so the compiler never
// pairs these definitions with the allocations of other code.
#include "AllocationCounter.h"

#include <errno.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Constant-initialized, so allocations made before any constructor runs are counted. Relaxed order
// is enough because no other data is published through the counters.
std::atomic<unsigned long long> g_allocations{0};
std::atomic<unsigned long long> g_frees{0};

void countAllocation() { g_allocations.fetch_add(1, std::memory_order_relaxed); }
void countFree(void* p) {
  // Freeing null does nothing, so it is not counted.
  if (p != nullptr) g_frees.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

#ifndef ARM_ALLOCATION_COUNTER_NEW_ONLY

// The C library's allocator under its internal names, so that the
// replacements below forward without recursing.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
void __libc_free(void* p);
}

namespace {
// 8 & 7 is 0, while 12 & 11 is 8. Zero needs its own test because 0 & anything is 0 as well.
bool isPowerOfTwo(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }
// Calls the C library directly, not the counting malloc below, so one operator new adds one to the
// counter and not two.
void* rawAllocate(std::size_t size) { return __libc_malloc(size); }
void* rawAllocateAligned(std::size_t alignment, std::size_t size) {
  return __libc_memalign(alignment, size);
}
void rawFree(void* p) { __libc_free(p); }
}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  countAllocation();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  countAllocation();
  return __libc_calloc(count, size);
}
// Growing or shrinking may move the block: counted as an allocation, and
// realloc(p, 0) as the free it is.
void* realloc(void* p, std::size_t size) {
  if (p != nullptr && size == 0) {
    countFree(p);
  } else {
    // A null p comes here even with size 0, as that call acts like malloc(0). malloc, a growing
    // realloc and free make two allocations and one free, so the difference of the counters is not
    // the number of live blocks.
    countAllocation();
  }
  return __libc_realloc(p, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  countAllocation();
  return __libc_memalign(alignment, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  countAllocation();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  // With 8-byte pointers an alignment of 4 is a power of two but still refused. The error is the
  // return value, and neither the counter nor *out is touched.
  if (!isPowerOfTwo(alignment) || alignment % sizeof(void*) != 0) return EINVAL;
  countAllocation();
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void* valloc(std::size_t size) {
  countAllocation();
  return __libc_valloc(size);
}
void* pvalloc(std::size_t size) {
  countAllocation();
  return __libc_pvalloc(size);
}
void free(void* p) {
  countFree(p);
  __libc_free(p);
}

}  // extern "C"

#else  // the sanitizer's runtime keeps malloc; operator new still counts

namespace {
void* rawAllocate(std::size_t size) { return std::malloc(size); }
void* rawAllocateAligned(std::size_t alignment, std::size_t size) {
  void* p = nullptr;
  // Only alignments above that of max_align_t arrive here, which meets posix_memalign's demand for
  // a multiple of the pointer size. Failure becomes null, as allocateOrThrow expects.
  return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}
void rawFree(void* p) { std::free(p); }
}  // namespace

#endif

namespace {

// operator new's contract: retry through the new handler, else throw.
void* allocateOrThrow(std::size_t size, std::size_t alignment) {
  // operator new must return a non-null pointer even for size 0, whereas malloc(0) may return null
  // and would look like a failure here.
  if (size == 0) size = 1;
  for (;;) {
    // kPlain is 0 and so takes the ordinary path, as does an explicit alignment that malloc
    // already satisfies.
    void* p = alignment > alignof(std::max_align_t) ? rawAllocateAligned(alignment, size)
                                                    : rawAllocate(size);
    if (p != nullptr) {
      // Counted only once memory is obtained, so rounds through the new handler add nothing.
      countAllocation();
      return p;
    }
    // Read again in each round, since a handler may install another one or remove itself. It may
    // also throw, which ends the loop.
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* allocateOrNull(std::size_t size, std::size_t alignment) noexcept {
  // Going through the throwing form lets the new handler run for nothrow requests too. Whatever it
  // throws must stop here, or noexcept would end the program.
  try {
    return allocateOrThrow(size, alignment);
  } catch (...) {
    return nullptr;
  }
}

// Aligned and plain blocks both go back through the same free, so the delete operators can drop
// their size and alignment arguments.
void release(void* p) noexcept {
  countFree(p);
  rawFree(p);
}

constexpr std::size_t kPlain = 0;

}  // namespace

void* operator new(std::size_t size) { return allocateOrThrow(size, kPlain); }
void* operator new[](std::size_t size) { return allocateOrThrow(size, kPlain); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocateOrNull(size, kPlain);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocateOrNull(size, kPlain);
}
void* operator new(std::size_t size, std::align_val_t a) {
  return allocateOrThrow(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
  return allocateOrThrow(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocateOrNull(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocateOrNull(size, static_cast<std::size_t>(a));
}

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }

namespace testsupport {

// The totals run from program start and are not reset, so a caller measures a stretch of code by
// subtracting two readings. They cover all threads, so work elsewhere in the program shows up in
// the difference.
unsigned long long allocationsSoFar() { return g_allocations.load(std::memory_order_relaxed); }
unsigned long long freesSoFar() { return g_frees.load(std::memory_order_relaxed); }

// Tells a caller whether an unchanged count also rules out direct malloc calls, or only uses of
// operator new.
bool countsMallocFamily() {
#ifdef ARM_ALLOCATION_COUNTER_NEW_ONLY
  return false;
#else
  return true;
#endif
}

}  // namespace testsupport
