// Whether a test may fork while other threads of its process allocate
// memory, and then allocate in the child.
//
// GCC 12's AddressSanitizer does not take its allocator's locks around
// fork(): a child forked while another thread was refilling its allocator
// cache inherits that lock held and hangs at its first allocation of the
// same size, whatever the code under test does (seen in about one run in
// 25 of a test that forks 20 times beside a busy thread, stuck in
// SizeClassAllocator64::GetFromAllocator). glibc's malloc takes its locks
// around fork(), and so does ThreadSanitizer's allocator: the normal and
// ThreadSanitizer builds run these tests.
#pragma once

namespace qor::test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kForkBesideAllocatingThreadsIsSafe = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kForkBesideAllocatingThreadsIsSafe = false;
#else
inline constexpr bool kForkBesideAllocatingThreadsIsSafe = true;
#endif
#else
inline constexpr bool kForkBesideAllocatingThreadsIsSafe = true;
#endif

inline constexpr const char* kForkUnderAddressSanitizer =
    "AddressSanitizer's allocator is not fork-safe beside allocating threads "
    "(tests/common/fork_under_sanitizers.h); the normal and ThreadSanitizer builds run this";

}  // namespace qor::test
