// Hosts hand the module pointers to their output slots, and nothing obliges
// a slot to sit at its type's alignment (a packed record, a byte buffer): a
// plain store through a misaligned pointer is undefined behaviour, a byte
// copy is not.
#pragma once

#include <cstring>

namespace qor {

template <class T>
void WriteOutputSlot(T* slot, T value) noexcept {
  std::memcpy(static_cast<void*>(slot), &value, sizeof value);
}

}  // namespace qor
