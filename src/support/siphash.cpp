#include "support/siphash.h"

#include "support/byte_order.h"

namespace qor {
namespace {

constexpr std::uint64_t RotateLeft(std::uint64_t x, int bits) noexcept { return (x << bits) | (x >> (64 - bits)); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void Round() noexcept {
    v0 += v1;
    v1 = RotateLeft(v1, 13);
    v1 ^= v0;
    v0 = RotateLeft(v0, 32);
    v2 += v3;
    v3 = RotateLeft(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = RotateLeft(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = RotateLeft(v1, 17);
    v1 ^= v2;
    v2 = RotateLeft(v2, 32);
  }

  void Absorb(std::uint64_t m) noexcept {
    v3 ^= m;
    Round();
    Round();
    v0 ^= m;
  }
};

std::uint64_t LoadLittleEndian64(const std::uint8_t* bytes) noexcept {
  return LoadLittleEndian32(bytes) | (std::uint64_t{LoadLittleEndian32(bytes + 4)} << 32);
}

}  // namespace

std::uint64_t SipHash24(const std::uint8_t (&key)[kSipHashKeyBytes], const std::uint8_t* data,
                        std::size_t length) noexcept {
  const std::uint64_t k0 = LoadLittleEndian64(key);
  const std::uint64_t k1 = LoadLittleEndian64(key + 8);
  SipState s{k0 ^ 0x736f6d6570736575u, k1 ^ 0x646f72616e646f6du, k0 ^ 0x6c7967656e657261u, k1 ^ 0x7465646279746573u};
  const std::size_t whole = length - length % 8;
  for (std::size_t at = 0; at < whole; at += 8) s.Absorb(LoadLittleEndian64(data + at));
  // The last word: the remaining bytes, then the length's low byte on top.
  std::uint64_t last = std::uint64_t{length & 0xFFu} << 56;
  for (std::size_t i = whole; i < length; ++i) last |= std::uint64_t{data[i]} << (8 * (i - whole));
  s.Absorb(last);
  s.v2 ^= 0xFF;
  for (int i = 0; i < 4; ++i) s.Round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace qor
