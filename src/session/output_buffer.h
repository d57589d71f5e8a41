// An output buffer handed to a host: a header the module keeps in front of
// the bytes the host sees, linking the buffer into the record of buffers out
// (so that only addresses the module handed out are ever released) and
// holding its size (so that every byte is wiped before the memory goes back:
// deciphered plaintext must not linger in freed memory).
//
// Small buffers are made in a few capacities (powers of two up to 8 KiB), so
// that one given back can be held as a spare, wiped, and serve a later call
// of about the same size (see CSessionMap).
//
// Large buffers (64 KiB and more) start their bytes on a cache line half a
// page from where heaps put the start of a large block (a page boundary plus
// a small header), which is where a host's own large input mostly starts. An
// output a few bytes past its input in the low 12 address bits makes the
// processor take each load of the next input bytes for a load of the bytes
// just stored (4K aliasing) and wait: 2–3 % of a 1 MiB call. The block is
// allocated a page larger, and the header's offset in it is stored in the
// word in front of the header.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "support/chain_table.h"
#include "support/module_heap.h"
#include "support/secure_wipe.h"

namespace qor {

class COutputBuffer : public CChainLink {
 public:
  static constexpr std::size_t kSpareClasses = 8;  // capacities 64 .. 8192
  static constexpr std::size_t kSmallestSpare = 64;
  static constexpr std::size_t kLargestSpare = kSmallestSpare << (kSpareClasses - 1);

  // The capacity a buffer of `bytes` bytes is made with.
  static constexpr std::size_t CapacityFor(std::size_t bytes) noexcept {
    if (bytes > kLargestSpare) return bytes;
    return bytes <= kSmallestSpare ? kSmallestSpare : std::bit_ceil(bytes);
  }
  // For a capacity of a spare size, its class 0 .. kSpareClasses - 1; else
  // kSpareClasses.
  static constexpr std::size_t SpareClassOf(std::size_t capacity) noexcept {
    if (capacity > kLargestSpare || !std::has_single_bit(capacity)) return kSpareClasses;
    return static_cast<std::size_t>(std::countr_zero(capacity) - std::countr_zero(kSmallestSpare));
  }

  // A new buffer for `bytes` bytes; null when memory ran out.
  static COutputBuffer* Allocate(std::size_t bytes) noexcept {
    const std::size_t capacity = CapacityFor(bytes);
    const std::size_t extra = ExtraFor(capacity);
    if (capacity > static_cast<std::size_t>(-1) - extra) return nullptr;
    auto* block = static_cast<std::uint8_t*>(ModuleAllocate(extra + capacity));
    if (block == nullptr) return nullptr;
    std::size_t headerOffset = 0;
    if (StartsMidPage(capacity)) {
      const auto first = reinterpret_cast<std::uintptr_t>(block) + sizeof headerOffset + kHeaderSize;
      headerOffset = sizeof headerOffset + ((kBytesAtInPage - first) & (kPage - 1));
      std::memcpy(block + headerOffset - sizeof headerOffset, &headerOffset, sizeof headerOffset);
    }
    return ::new (block + headerOffset) COutputBuffer(capacity, bytes);
  }

  std::uint8_t* Bytes() noexcept { return reinterpret_cast<std::uint8_t*>(this) + kHeaderSize; }
  std::size_t Capacity() const noexcept { return m_nCapacity; }

  // A spare buffer taken up again for `bytes` bytes (at most its capacity).
  void Reuse(std::size_t bytes) noexcept { m_nBytes = bytes; }

  // Wipes every byte a host may have seen.
  void Wipe() noexcept {
    SecureWipe(Bytes(), m_nBytes);
    m_nBytes = 0;
  }

  void WipeAndRelease() noexcept {
    Wipe();
    auto* header = reinterpret_cast<std::uint8_t*>(this);
    std::size_t headerOffset = 0;
    if (StartsMidPage(m_nCapacity)) std::memcpy(&headerOffset, header - sizeof headerOffset, sizeof headerOffset);
    ModuleRelease(header - headerOffset, ExtraFor(m_nCapacity) + m_nCapacity);
  }

  // The record's hash of the address a host sees.
  static std::size_t HashOf(const void* bytes) noexcept { return SpreadHash(reinterpret_cast<std::uintptr_t>(bytes)); }

 private:
  COutputBuffer(std::size_t capacity, std::size_t bytes) noexcept : m_nCapacity(capacity), m_nBytes(bytes) {}

  // The host's bytes start 16-byte aligned, as malloc's would.
  static constexpr std::size_t kHeaderSize = 32;
  static constexpr std::size_t kMidPageFrom = std::size_t{64} << 10;
  static constexpr std::size_t kPage = 4096;
  static constexpr std::size_t kBytesAtInPage = kPage / 2;
  static_assert(kMidPageFrom > kLargestSpare, "buffers that start mid-page are never spares");

  static constexpr bool StartsMidPage(std::size_t capacity) noexcept { return capacity >= kMidPageFrom; }
  // Bytes a block holds besides the capacity.
  static constexpr std::size_t ExtraFor(std::size_t capacity) noexcept {
    return StartsMidPage(capacity) ? sizeof(std::size_t) + kHeaderSize + kPage : kHeaderSize;
  }

  std::size_t m_nCapacity;
  std::size_t m_nBytes;  // handed out; wiped on release
};

static_assert(sizeof(COutputBuffer) <= 32, "the header must fit in front of the host's bytes");

}  // namespace qor
