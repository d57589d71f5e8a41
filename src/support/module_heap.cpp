#include "support/module_heap.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>

#if defined(_WIN32)
#include <malloc.h>
#endif

namespace qor {
namespace {

#ifdef QOR_TEST_SEAMS
// Negative: no failure injected. Otherwise the number of allocations that may
// still succeed.
constinit std::atomic<long> g_allocationsBeforeFailure{-1};
static_assert(std::atomic<long>::is_always_lock_free);

bool InjectedFailure() noexcept {
  long left = g_allocationsBeforeFailure.load(std::memory_order_relaxed);
  while (left >= 0) {
    if (left == 0) return true;
    if (g_allocationsBeforeFailure.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      return false;
    }
  }
  return false;
}
#else
constexpr bool InjectedFailure() noexcept { return false; }
#endif

// Large blocks cached for reuse. A heap serves a block this large with a fresh
// mapping from the system and unmaps it on release (Windows' heap above
// about 512 KiB on 32-bit and 1 MiB on 64-bit), so a host enciphering 1 MiB
// at a time paid a page fault and a zeroed page for every 4 KiB of every
// output buffer: the x86-64 DLL ran at half the Linux module's speed under
// wine. Large sizes are rounded up to a granule, so that the buffers of one
// host's calls (n + header bytes to encipher, n + 8 + header to decipher)
// share one size and one cached block serves either.
//
// At most kCachedBlocks blocks of at most kLargestCached bytes each are
// cached, 16 MiB of memory at most; the teardown frees them. A cached block's
// owner wiped it before giving it back, and its first word holds its size.
constexpr std::size_t kSmallestCached = std::size_t{256} << 10;
constexpr std::size_t kLargestCached = std::size_t{8} << 20;
constexpr std::size_t kLargeGranule = std::size_t{64} << 10;
constexpr std::size_t kCachedBlocks = 2;

constinit std::array<std::atomic<void*>, kCachedBlocks> g_cachedBlocks{};
static_assert(std::atomic<void*>::is_always_lock_free);

constexpr bool IsCacheable(std::size_t size) noexcept { return size >= kSmallestCached && size <= kLargestCached; }

constexpr std::size_t LargeSize(std::size_t size) noexcept {
  return (size + kLargeGranule - 1) / kLargeGranule * kLargeGranule;
}

std::size_t CachedSize(const void* block) noexcept { return *static_cast<const std::size_t*>(block); }

void* TakeCached(std::size_t size) noexcept {
  for (std::atomic<void*>& slot : g_cachedBlocks) {
    void* block = slot.exchange(nullptr, std::memory_order_acquire);
    if (block == nullptr) continue;
    if (CachedSize(block) == size) return block;
    // Another size: back into its slot, or freed when the slot was refilled
    // meanwhile.
    void* expected = nullptr;
    if (!slot.compare_exchange_strong(expected, block, std::memory_order_release)) {
      std::free(block);
    }
  }
  return nullptr;
}

bool Cache(void* block, std::size_t size) noexcept {
  *static_cast<std::size_t*>(block) = size;
  for (std::atomic<void*>& slot : g_cachedBlocks) {
    void* expected = nullptr;
    if (slot.compare_exchange_strong(expected, block, std::memory_order_release)) return true;
  }
  return false;
}

}  // namespace

void* ModuleAllocate(std::size_t size) noexcept {
  if (InjectedFailure()) return nullptr;
  if (IsCacheable(size)) {
    size = LargeSize(size);
    if (void* cached = TakeCached(size)) return cached;
  }
  // malloc(0) may return null; one byte keeps null meaning failure.
  return std::malloc(size == 0 ? 1 : size);
}

void ModuleRelease(void* block, std::size_t size) noexcept {
  if (block == nullptr) return;
  if (IsCacheable(size) && Cache(block, LargeSize(size))) return;
  std::free(block);
}

void* ModuleAllocateAligned(std::size_t size, std::size_t alignment) noexcept {
  if (InjectedFailure()) return nullptr;
  if (size == 0) size = 1;
#if defined(_WIN32)
  return _aligned_malloc(size, alignment);
#else
  void* block = nullptr;
  return posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
#endif
}

void ModuleReleaseAligned(void* block) noexcept {
#if defined(_WIN32)
  _aligned_free(block);
#else
  std::free(block);
#endif
}

void ReleaseCachedBlocks() noexcept {
  for (std::atomic<void*>& slot : g_cachedBlocks) {
    void* block = slot.exchange(nullptr, std::memory_order_acquire);
    if (block != nullptr) {
      // Only the size word was written since its owner wiped it.
      *static_cast<std::size_t*>(block) = 0;
      std::free(block);
    }
  }
}

#ifdef QOR_TEST_SEAMS
void FailAllocationsAfter(long successes) noexcept {
  g_allocationsBeforeFailure.store(successes < 0 ? -1 : successes, std::memory_order_relaxed);
}
#endif

}  // namespace qor
