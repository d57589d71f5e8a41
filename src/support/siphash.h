// SipHash-2-4 (Aumasson and Bernstein, "SipHash: a fast short-input PRF",
// 2012): a keyed hash whose output says nothing about its input to anyone
// who does not hold the 128-bit key. The module files keys under it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qor {

inline constexpr std::size_t kSipHashKeyBytes = 16;

// The 64-bit result, read as the little-endian number of the paper's
// eight output bytes. Every address and branch follows from `length` alone.
std::uint64_t SipHash24(const std::uint8_t (&key)[kSipHashKeyBytes], const std::uint8_t* data,
                        std::size_t length) noexcept;

}  // namespace qor
