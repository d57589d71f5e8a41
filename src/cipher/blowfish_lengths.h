// The cipher's block and the length rules that follow from it, the one place
// each is defined: lengths rounded up to whole blocks, and the length a
// decipherment reports.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qor {

inline constexpr std::size_t kBlockBytes = 8;

// (length + 7) with the low three bits cleared, on the 32-bit pattern as
// unsigned: the addition wraps, so 2^31-7 .. 2^31-1 give 0x80000000 and
// -7 .. -1 give 0. Hosts have always seen exactly this value.
constexpr std::uint32_t RoundUpToBlock(std::int32_t length) noexcept {
  return (static_cast<std::uint32_t>(length) + (kBlockBytes - 1)) & ~static_cast<std::uint32_t>(kBlockBytes - 1);
}

// The length a decipherment reports: the count less its remainder modulo 4,
// not 8, truncated toward zero (-5 gives -4), so 13 gives 12 although 16
// bytes are deciphered. Hosts have always been told this length.
constexpr std::int32_t DecryptedLength(std::int32_t count) noexcept { return count - count % 4; }

}  // namespace qor
