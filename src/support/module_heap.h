// Every allocation the module makes goes through here, so that exhausted
// memory has one shape (std::bad_alloc, caught at the C boundary) and tests
// can make any allocation fail on purpose.
#pragma once

#include <cstddef>
#include <new>

namespace qor {

// Never returns null: throws std::bad_alloc when memory can't be had.
void* HeapAllocate(std::size_t size);
void HeapRelease(void* block) noexcept;

// The same for a block whose address is a multiple of `alignment` (a power
// of two, at least the alignment of a pointer); released only through
// HeapReleaseAligned.
void* HeapAllocateAligned(std::size_t size, std::size_t alignment);
void HeapReleaseAligned(void* block) noexcept;

// Allocator for standard containers that routes through HeapAllocate.
template <class T>
struct HeapAllocator {
  using value_type = T;
  HeapAllocator() noexcept = default;
  template <class U>
  HeapAllocator(const HeapAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(HeapAllocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t) noexcept { HeapRelease(p); }
  template <class U>
  bool operator==(const HeapAllocator<U>&) const noexcept { return true; }
};

// Allocator for small blocks that one thread writes over and over while
// other threads work on blocks allocated next to it (a reference count, say):
// each block starts on a cache line and fills whole lines, so no other block
// shares a line with it and the threads do not pass lines back and forth.
template <class T>
struct CacheLineAllocator {
  static constexpr std::size_t kCacheLine = 64;
  using value_type = T;
  CacheLineAllocator() noexcept = default;
  template <class U>
  CacheLineAllocator(const CacheLineAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)
  T* allocate(std::size_t n) {
    if (n > (static_cast<std::size_t>(-1) - kCacheLine) / sizeof(T)) throw std::bad_alloc();
    const std::size_t size = (n * sizeof(T) + kCacheLine - 1) / kCacheLine * kCacheLine;
    return static_cast<T*>(HeapAllocateAligned(size, kCacheLine));
  }
  void deallocate(T* p, std::size_t) noexcept { HeapReleaseAligned(p); }
  template <class U>
  bool operator==(const CacheLineAllocator<U>&) const noexcept { return true; }
};

// Test seam: the next `successes` allocations succeed and every one after
// them fails, until the seam is reset with a negative count (the default).
void FailAllocationsAfter(long successes) noexcept;

}  // namespace qor
