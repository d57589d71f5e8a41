// Every allocation the module makes goes through here. Exhausted memory is a
// null result that the caller checks and turns into its failure result; the
// module never throws. The tests' build of these objects (QOR_TEST_SEAMS)
// can make any allocation fail on purpose; the shipped module cannot.
#pragma once

#include <cstddef>

namespace qor {

// A block of at least `size` bytes, or null when memory can't be had. The
// caller gives it back through ModuleRelease with the same size.
void* ModuleAllocate(std::size_t size) noexcept;

// Gives back a block from ModuleAllocate. The caller has wiped whatever
// secret it held. Large blocks are cached for reuse (see module_heap.cpp).
void ModuleRelease(void* block, std::size_t size) noexcept;

// The same for a block whose address is a multiple of `alignment` (a power
// of two, at least the alignment of a pointer).
void* ModuleAllocateAligned(std::size_t size, std::size_t alignment) noexcept;
void ModuleReleaseAligned(void* block) noexcept;

// Frees the large blocks cached for reuse; the module's teardown calls it last.
void ReleaseCachedBlocks() noexcept;

#ifdef QOR_TEST_SEAMS
// The next `successes` allocations succeed and every one after them fails,
// until the seam is reset with a negative count (the default).
void FailAllocationsAfter(long successes) noexcept;
#endif

}  // namespace qor
