// The allocation counter sees every way a program can take memory from the
// heap, including calls made inside the C and C++ libraries.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <malloc.h>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "AllocationCounter.h"

namespace {

using testsupport::AllocationCounter;

// Where allocations land, so the compiler cannot elide the pairs.
void* volatile g_sink = nullptr;

// An alignment of 64 exceeds what plain operator new promises on common platforms, so from C++17
// on new picks the overload taking std::align_val_t.
struct alignas(64) Aligned {
  double value[8];
};

struct Case {
  const char* name;
  bool mallocFamily;  // counted only where the counter owns malloc
  // Must allocate exactly once and free exactly once, since the test expects 1 for both counts.
  std::function<void()> allocateAndFree;
};

// Built on the first call, which the loop makes before its first counter exists, so the list's own
// allocations stay out of the counts.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"new", false,
       [] {
         g_sink = new int(1);
         delete static_cast<int*>(g_sink);
       }},
      {"new[]", false,
       [] {
         g_sink = new int[4];
         delete[] static_cast<int*>(g_sink);
       }},
      {"nothrow new", false,
       [] {
         g_sink = new (std::nothrow) int(1);
         delete static_cast<int*>(g_sink);
       }},
      {"aligned new", false,
       [] {
         g_sink = new Aligned;
         delete static_cast<Aligned*>(g_sink);
       }},
      {"aligned new[]", false,
       [] {
         g_sink = new Aligned[3];
         delete[] static_cast<Aligned*>(g_sink);
       }},
      {"std::string", false,
       [] {
         // 100 characters do not fit the string's internal buffer, so the text goes to the heap
         // and is released when s leaves scope.
         std::string s(100, 'x');
         g_sink = &s[0];
       }},
      {"malloc", true,
       [] {
         g_sink = malloc(24);
         free(g_sink);
       }},
      {"calloc", true,
       [] {
         g_sink = calloc(3, 8);
         free(g_sink);
       }},
      {"realloc", true,
       [] {
         // Given a null pointer realloc acts as malloc, so there is no old block to release and
         // the free below is the only one.
         g_sink = realloc(nullptr, 16);
         free(g_sink);
       }},
      {"aligned_alloc", true,
       [] {
         g_sink = aligned_alloc(64, 128);
         free(g_sink);
       }},
      {"posix_memalign", true,
       [] {
         void* p = nullptr;
         // The result is an error code, not the block; on failure p stays null and the free below
         // does nothing.
         if (posix_memalign(&p, 64, 100) == 0) g_sink = p;
         free(p);
       }},
      {"memalign", true,
       [] {
         g_sink = memalign(32, 40);
         free(g_sink);
       }},
      {"strdup in the C library", true,
       [] {
         g_sink = strdup("made by the C library");
         free(g_sink);
       }},
  };
  return all;
}

TEST(AllocationCounter, CountsEachFormOnceAndItsRelease) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    if (c.mallocFamily && !testsupport::countsMallocFamily()) continue;
    AllocationCounter counter;
    c.allocateAndFree();
    EXPECT_EQ(counter.allocations(), 1u);
    EXPECT_EQ(counter.frees(), 1u);
  }
}

TEST(AllocationCounter, GrowingInPlaceOrNotIsOneAllocationAndFreeingNothingIsNone) {
  if (!testsupport::countsMallocFamily()) GTEST_SKIP() << "the sanitizer owns malloc";
  void* p = malloc(16);
  AllocationCounter counter;
  // The block from malloc(16) predates the counter, so only this call counts, whether it extends
  // the block or moves it.
  p = realloc(p, 4096);
  EXPECT_EQ(counter.allocations(), 1u);
  counter.restart();
  free(nullptr);
  EXPECT_EQ(counter.frees(), 0u);
  free(p);
  EXPECT_EQ(counter.frees(), 1u);
}

TEST(AllocationCounter, PosixMemalignRefusesABadAlignmentWithoutCounting) {
  if (!testsupport::countsMallocFamily()) GTEST_SKIP() << "the sanitizer owns malloc";
  AllocationCounter counter;
  void* p = nullptr;
  // 24 is not a power of two, which posix_memalign requires, so it reports EINVAL and hands out no
  // block.
  EXPECT_EQ(posix_memalign(&p, 24, 64), EINVAL);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(counter.allocations(), 0u);
}

TEST(AllocationCounter, AlignedNewHonoursTheAlignment) {
  std::unique_ptr<Aligned> a(new Aligned);
  // 4160 would pass, while 4112, aligned only to 16, would leave 16.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.get()) % 64, 0u);
}

}  // namespace
