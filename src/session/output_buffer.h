// An output buffer handed to a host: a header the module keeps in front of
// the bytes the host sees, linking the buffer into the record of buffers out
// (so that only addresses the module handed out are ever released) and
// holding its size (so that every byte is wiped before the memory goes back:
// deciphered plaintext must not linger in freed memory).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "support/chain_table.h"
#include "support/module_heap.h"
#include "support/secure_wipe.h"

namespace qor {

class COutputBuffer : public CChainLink {
 public:
  // Null when memory ran out.
  static COutputBuffer* Allocate(std::size_t bytes) noexcept {
    if (bytes > static_cast<std::size_t>(-1) - kHeaderSize) return nullptr;
    void* block = ModuleAllocate(kHeaderSize + bytes);
    return block != nullptr ? ::new (block) COutputBuffer(bytes) : nullptr;
  }

  std::uint8_t* Bytes() noexcept { return reinterpret_cast<std::uint8_t*>(this) + kHeaderSize; }

  void WipeAndRelease() noexcept {
    const std::size_t bytes = m_nBytes;
    SecureWipe(Bytes(), bytes);
    ModuleRelease(this, kHeaderSize + bytes);
  }

  // The record's hash of the address a host sees.
  static std::size_t HashOf(const void* bytes) noexcept {
    return SpreadHash(reinterpret_cast<std::uintptr_t>(bytes));
  }

 private:
  explicit COutputBuffer(std::size_t bytes) noexcept : m_nBytes(bytes) {}

  // The host's bytes start 16-byte aligned, as malloc's would.
  static constexpr std::size_t kHeaderSize = 32;

  std::size_t m_nBytes;
};

static_assert(sizeof(COutputBuffer) <= 32, "the header must fit in front of the host's bytes");

}  // namespace qor
