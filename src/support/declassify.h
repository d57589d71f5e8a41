// The one way a value derived from a key or from data is made public.
//
// On processors with AVX-512 VBMI no key or data byte may choose a branch or
// a memory address inside the module. A few values are public by design and
// do steer the code: the length of a key (the scan for its terminating zero),
// the keyed hash that files a key in the key table (keyed with a random
// number that never leaves the process, so it says nothing about the key to
// anyone without that number), and whether two keys with that hash are
// equal. Every such value passes through Declassify() where it is made, and
// the caller says why it may be public. In a MemorySanitizer build, where
// the tests mark key and data bytes as uninitialised to trace them, this
// marks the value initialised again; elsewhere it does nothing.
#pragma once

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(memory_sanitizer)
#define QOR_MEMORY_SANITIZER 1
#include <sanitizer/msan_interface.h>
#endif
#endif
#ifndef QOR_MEMORY_SANITIZER
#define QOR_MEMORY_SANITIZER 0
#endif

namespace qor {

template <class T>
inline T Declassify(T value) noexcept {
#if QOR_MEMORY_SANITIZER
  __msan_unpoison(&value, sizeof value);
#endif
  return value;
}

}  // namespace qor
