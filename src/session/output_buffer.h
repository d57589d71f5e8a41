// An output buffer handed to a host: a header the module keeps in front of
// the bytes the host sees, linking the buffer into the record of buffers out
// (so that only addresses the module handed out are ever released) and
// holding its size (so that every byte is wiped before the memory goes back:
// deciphered plaintext must not linger in freed memory).
//
// Small buffers are made in a few capacities (powers of two up to 8 KiB), so
// that one given back can be kept, wiped, and serve a later call of about
// the same size (see CSessionMap).
//
// Large buffers (64 KiB and more) start their bytes on a cache line half a
// page from where heaps put the start of a large block (a page boundary plus
// a small header), which is where a host's own large input mostly starts. An
// output a few bytes past its input in the low 12 address bits makes the
// processor take each load of the next input bytes for a load of the bytes
// just stored (4K aliasing) and wait: 2–3 % of a 1 MiB call. The block is
// allocated a page larger, and the header's offset in it is kept in the word
// in front of the header.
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
  static constexpr std::size_t kKeptClasses = 8;  // capacities 64 .. 8192
  static constexpr std::size_t kSmallestKept = 64;
  static constexpr std::size_t kLargestKept = kSmallestKept << (kKeptClasses - 1);

  // The capacity a buffer of `bytes` bytes is made with.
  static constexpr std::size_t CapacityFor(std::size_t bytes) noexcept {
    if (bytes > kLargestKept) return bytes;
    return bytes <= kSmallestKept ? kSmallestKept : std::bit_ceil(bytes);
  }
  // For a capacity of a kept size, its class 0 .. kKeptClasses - 1; else
  // kKeptClasses.
  static constexpr std::size_t KeptClassOf(std::size_t capacity) noexcept {
    if (capacity > kLargestKept || !std::has_single_bit(capacity)) return kKeptClasses;
    return static_cast<std::size_t>(std::countr_zero(capacity) - std::countr_zero(kSmallestKept));
  }

  // A new buffer for `bytes` bytes; null when memory ran out.
  static COutputBuffer* Allocate(std::size_t bytes) noexcept {
    const std::size_t capacity = CapacityFor(bytes);
    const std::size_t extra = ExtraFor(capacity);
    if (capacity > static_cast<std::size_t>(-1) - extra) return nullptr;
    auto* block = static_cast<std::uint8_t*>(ModuleAllocate(extra + capacity));
    if (block == nullptr) return nullptr;
    std::size_t lead = 0;
    if (IsPlaced(capacity)) {
      const auto first = reinterpret_cast<std::uintptr_t>(block) + sizeof lead + kHeaderSize;
      lead = sizeof lead + ((kPlacedBytesAt - first) & (kPage - 1));
      std::memcpy(block + lead - sizeof lead, &lead, sizeof lead);
    }
    return ::new (block + lead) COutputBuffer(capacity, bytes);
  }

  std::uint8_t* Bytes() noexcept { return reinterpret_cast<std::uint8_t*>(this) + kHeaderSize; }
  std::size_t Capacity() const noexcept { return m_nCapacity; }

  // A kept buffer taken up again for `bytes` bytes (at most its capacity).
  void Reuse(std::size_t bytes) noexcept { m_nBytes = bytes; }

  // Wipes every byte a host may have seen.
  void Wipe() noexcept {
    SecureWipe(Bytes(), m_nBytes);
    m_nBytes = 0;
  }

  void WipeAndRelease() noexcept {
    Wipe();
    auto* header = reinterpret_cast<std::uint8_t*>(this);
    std::size_t lead = 0;
    if (IsPlaced(m_nCapacity)) std::memcpy(&lead, header - sizeof lead, sizeof lead);
    ModuleRelease(header - lead, ExtraFor(m_nCapacity) + m_nCapacity);
  }

  // The record's hash of the address a host sees.
  static std::size_t HashOf(const void* bytes) noexcept {
    return SpreadHash(reinterpret_cast<std::uintptr_t>(bytes));
  }

 private:
  COutputBuffer(std::size_t capacity, std::size_t bytes) noexcept
      : m_nCapacity(capacity), m_nBytes(bytes) {}

  // The host's bytes start 16-byte aligned, as malloc's would.
  static constexpr std::size_t kHeaderSize = 32;
  static constexpr std::size_t kPlacedFrom = std::size_t{64} << 10;
  static constexpr std::size_t kPage = 4096;
  static constexpr std::size_t kPlacedBytesAt = kPage / 2;
  static_assert(kPlacedFrom > kLargestKept, "placed buffers are never kept");

  static constexpr bool IsPlaced(std::size_t capacity) noexcept { return capacity >= kPlacedFrom; }
  // Bytes a block holds besides the capacity.
  static constexpr std::size_t ExtraFor(std::size_t capacity) noexcept {
    return IsPlaced(capacity) ? sizeof(std::size_t) + kHeaderSize + kPage : kHeaderSize;
  }

  std::size_t m_nCapacity;
  std::size_t m_nBytes;  // handed out; wiped on release
};

static_assert(sizeof(COutputBuffer) <= 32, "the header must fit in front of the host's bytes");

}  // namespace qor
