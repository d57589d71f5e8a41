// Random bytes from the operating system (on Windows, from the processor),
// for values that must stay unknown
// outside the process (the key of the hash that files keys).
#pragma once

#include <cstddef>

namespace qor {

// Fills `size` bytes; false when the system gave none, and then the bytes
// are as they were.
bool FillWithSystemRandom(void* out, std::size_t size) noexcept;

}  // namespace qor
