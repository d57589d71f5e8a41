#include "support/module_heap.h"

#include <atomic>
#include <cstdlib>

#if defined(_WIN32)
#include <malloc.h>
#endif

namespace qor {
namespace {

// Negative: no failure injected. Otherwise the number of allocations that may
// still succeed.
std::atomic<long> g_allocationsBeforeFailure{-1};

bool InjectedFailure() noexcept {
  long left = g_allocationsBeforeFailure.load(std::memory_order_relaxed);
  while (left >= 0) {
    if (left == 0) return true;
    if (g_allocationsBeforeFailure.compare_exchange_weak(left, left - 1,
                                                         std::memory_order_relaxed)) {
      return false;
    }
  }
  return false;
}

}  // namespace

void* HeapAllocate(std::size_t size) {
  if (InjectedFailure()) throw std::bad_alloc();
  // malloc(0) may return null; one byte keeps "never null" true.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void HeapRelease(void* block) noexcept { std::free(block); }

void* HeapAllocateAligned(std::size_t size, std::size_t alignment) {
  if (InjectedFailure()) throw std::bad_alloc();
  if (size == 0) size = 1;
#if defined(_WIN32)
  void* block = _aligned_malloc(size, alignment);
#else
  void* block = nullptr;
  if (posix_memalign(&block, alignment, size) != 0) block = nullptr;
#endif
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void HeapReleaseAligned(void* block) noexcept {
#if defined(_WIN32)
  _aligned_free(block);
#else
  std::free(block);
#endif
}

void FailAllocationsAfter(long successes) noexcept {
  g_allocationsBeforeFailure.store(successes < 0 ? -1 : successes,
                                   std::memory_order_relaxed);
}

}  // namespace qor
