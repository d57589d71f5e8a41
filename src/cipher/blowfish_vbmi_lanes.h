// Blowfish rounds for a few blocks at a time on AVX-512 VBMI, with no table
// index and no branch taken from the key or the data: what the VBMI kernels
// run for blocks that do not fill a 64-block group, and what the key
// schedule runs on such processors.
//
// Sixteen blocks sit side by side, block j in 32-bit lane j of two vectors,
// its left and its right half. F looks each S-box up with two-table byte
// permutes (vpermi2b) over the prepared key's byte planes, the same tables
// the group kernels read: box b's index is byte 3 - b of each lane, copied
// into all four bytes of the lane, and the permutes over plane k's two
// 128-byte halves fill byte k of every lane, so that after four planes each
// lane holds its whole S-box word and the additions and the XOR of F are
// plain 32-bit lane operations. Every look-up reads all 4 KiB of planes from
// fixed addresses and a permute takes the same time for every index.
//
// A permute's merge mask fills one byte of each lane and keeps the index in
// the others (vpermi2b writes over its index operand), so planes chain
// through one register with no blend between them: planes 0-1 and 2-3 of a
// half in two chains of two, joined by one blend, and the index's bit 7
// then chooses between the halves. One half-round costs 32 permutes, 4 byte
// shuffles, 4 mask extractions, 12 blends and four 32-bit operations, for
// up to sixteen blocks.
//
// Included by the VBMI kernels' files and the VBMI key schedule, each into
// its own translation unit with its own target flags.
#pragma once

#include "cipher/blowfish_kernels.h"

#if QOR_CIPHER_X86_KERNELS

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "cipher/blowfish_lengths.h"
#include "support/declassify.h"  // QOR_MEMORY_SANITIZER

#define QOR_VBMI_LANES_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))
#define QOR_VBMI_LANES_INLINE QOR_VBMI_LANES_TARGET __attribute__((always_inline)) inline

// GCC 12's AVX-512 intrinsics start some results from a deliberately
// undefined vector, which -Wuninitialized reports wherever they are inlined;
// the value is never read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace qor::blowfish_lanes {
namespace {

inline constexpr std::size_t kLanes = 16;

// Keeps the compiler from reloading or rematerialising a vector it would
// rather not hold in a register. MemorySanitizer cannot see through an asm
// statement (it would take the value as public), so its builds skip this
// hint, which changes only the code's speed.
QOR_VBMI_LANES_INLINE void KeepInRegister([[maybe_unused]] __m512i& v) {
#if !QOR_MEMORY_SANITIZER
  asm("" : "+v"(v));
#endif
}

// The S-box byte planes: plane k of box b is the 256 bytes at (4b + k) * 256.
using SBoxPlanes = std::uint8_t[4][4][256];

// Byte k of every 32-bit lane, as a permute's merge mask.
inline constexpr std::uint64_t kPlaneBytes[4] = {0x1111111111111111u, 0x2222222222222222u, 0x4444444444444444u,
                                                 0x8888888888888888u};

// Box b's index (byte 3 - b of each lane) copied into all four bytes of the
// lane, as a vpshufb pattern, which stays within 16-byte lanes.
QOR_VBMI_LANES_INLINE __m512i IndexPattern(int box) {
  const int byte = 3 - box;
  return _mm512_set_epi32(0x0C0C0C0C + byte * 0x01010101, 0x08080808 + byte * 0x01010101,
                          0x04040404 + byte * 0x01010101, byte * 0x01010101, 0x0C0C0C0C + byte * 0x01010101,
                          0x08080808 + byte * 0x01010101, 0x04040404 + byte * 0x01010101, byte * 0x01010101,
                          0x0C0C0C0C + byte * 0x01010101, 0x08080808 + byte * 0x01010101,
                          0x04040404 + byte * 0x01010101, byte * 0x01010101, 0x0C0C0C0C + byte * 0x01010101,
                          0x08080808 + byte * 0x01010101, 0x04040404 + byte * 0x01010101, byte * 0x01010101);
}

// Box b's tables kept in registers across rounds where registers allow it:
// plane k's 64-byte quarter q at [k][q]. x86-64 has the 32 vector registers
// for it; 32-bit x86, with eight, reads every box from memory.
using BoxRegisters = __m512i[4][4];
#if defined(__x86_64__)
inline constexpr bool kHoldsABox = true;
#else
inline constexpr bool kHoldsABox = false;
#endif

// One 128-entry half of box b, all four planes, into the bytes of each lane
// of `Sets` lane vectors whose indexes are in `word`; the box's tables from
// memory, or from registers when `held` is not null.
template <std::size_t Sets>
QOR_VBMI_LANES_INLINE void LookupHalf(const std::uint8_t (&box)[4][256], const BoxRegisters* held, std::size_t half,
                                      __m512i (&word)[Sets]) {
  // Planes 0-1 and 2-3 in two chains of two permutes, joined by a blend:
  // one chain of four would make the look-up's latency the round's.
  __m512i upper[Sets];
#pragma GCC unroll 4
  for (std::size_t s = 0; s < Sets; ++s) upper[s] = word[s];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    const __m512i low = held != nullptr ? (*held)[k][2 * half] : _mm512_loadu_si512(box[k] + 128 * half);
    const __m512i high = held != nullptr ? (*held)[k][2 * half + 1] : _mm512_loadu_si512(box[k] + 128 * half + 64);
#pragma GCC unroll 4
    for (std::size_t s = 0; s < Sets; ++s) {
      __m512i& chain = k < 2 ? word[s] : upper[s];
      chain = _mm512_mask2_permutex2var_epi8(low, chain, kPlaneBytes[k], high);
    }
  }
#pragma GCC unroll 4
  for (std::size_t s = 0; s < Sets; ++s) {
    word[s] = _mm512_mask_blend_epi8(kPlaneBytes[2] | kPlaneBytes[3], word[s], upper[s]);
  }
}

QOR_VBMI_LANES_INLINE void LoadBox(const std::uint8_t (&box)[4][256], BoxRegisters& held) {
  if constexpr (!kHoldsABox) return;
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) held[k][q] = _mm512_loadu_si512(box[k] + 64 * q);
  }
}

// F of every lane of `Sets` vectors.
template <std::size_t Sets, int HeldBox>
QOR_VBMI_LANES_INLINE void RoundF(const SBoxPlanes& tables, const BoxRegisters& held, const __m512i (&x)[Sets],
                                  __m512i (&f)[Sets]) {
  // The tables are read afresh in every half-round: left to itself the
  // compiler hoists all 64 table registers out of the round loop and copies
  // them to the stack and back, which costs more than the loads it saves.
  const SBoxPlanes* opaque = &tables;
  asm("" : "+r"(opaque));
  const SBoxPlanes& planes = *opaque;
#pragma GCC unroll 4
  for (int box = 0; box < 4; ++box) {
    __m512i low[Sets];
    __m512i high[Sets];
    __mmask64 upper[Sets];
    const __m512i pattern = IndexPattern(box);
#pragma GCC unroll 4
    for (std::size_t s = 0; s < Sets; ++s) {
      low[s] = _mm512_shuffle_epi8(x[s], pattern);
      high[s] = low[s];
      upper[s] = _mm512_movepi8_mask(low[s]);
    }
    const BoxRegisters* inRegisters = kHoldsABox && box == HeldBox ? &held : nullptr;
    LookupHalf<Sets>(planes[box], inRegisters, 0, low);
    LookupHalf<Sets>(planes[box], inRegisters, 1, high);
#pragma GCC unroll 4
    for (std::size_t s = 0; s < Sets; ++s) {
      const __m512i word = _mm512_mask_blend_epi8(upper[s], low[s], high[s]);
      // F(x) = ((S0[x3] + S1[x2]) ^ S2[x1]) + S3[x0]
      if (box == 0) {
        f[s] = word;
      } else if (box == 2) {
        f[s] = _mm512_xor_si512(f[s], word);
      } else {
        f[s] = _mm512_add_epi32(f[s], word);
      }
    }
  }
}

// Word k of the P walk in every lane: P[k] forwards, P[17 - k] backwards.
template <bool Backward>
QOR_VBMI_LANES_INLINE __m512i PWord(const std::uint32_t (&p)[18], int k) {
  return _mm512_set1_epi32(static_cast<int>(p[Backward ? 17 - k : k]));
}

// Lane 0's word.
QOR_VBMI_LANES_INLINE std::uint32_t LaneZero(__m512i v) {
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm512_castsi512_si128(v)));
}

// The sixteen-round network over `Sets` pairs of lane vectors, P read from
// `schedule.P` forwards or backwards, with the closing exchange. Box
// `HeldBox` (0-3, or -1 for none) is looked up in `held`, which must hold
// its current tables: each half-round loads 4 KiB of tables, 64 loads of
// which the processor issues two a cycle, so a box kept in sixteen registers
// saves a quarter of them where only one set is in flight.
template <std::size_t Sets, bool Backward, int HeldBox = -1>
QOR_VBMI_LANES_INLINE void RunNetwork(const SBoxPlanes& planes, const BoxRegisters& held, const std::uint32_t (&p)[18],
                                      __m512i (&left)[Sets], __m512i (&right)[Sets]) {
  __m512i f[Sets];
  for (int i = 0; i < 16; i += 2) {
    const __m512i pi = PWord<Backward>(p, i);
#pragma GCC unroll 4
    for (std::size_t s = 0; s < Sets; ++s) left[s] = _mm512_xor_si512(left[s], pi);
    RoundF<Sets, HeldBox>(planes, held, left, f);
    const __m512i pn = PWord<Backward>(p, i + 1);
#pragma GCC unroll 4
    for (std::size_t s = 0; s < Sets; ++s) {
      right[s] = _mm512_xor_si512(right[s], _mm512_xor_si512(f[s], pn));
    }
    RoundF<Sets, HeldBox>(planes, held, right, f);
#pragma GCC unroll 4
    for (std::size_t s = 0; s < Sets; ++s) left[s] = _mm512_xor_si512(left[s], f[s]);
  }
  const __m512i p16 = PWord<Backward>(p, 16);
  const __m512i p17 = PWord<Backward>(p, 17);
#pragma GCC unroll 4
  for (std::size_t s = 0; s < Sets; ++s) {
    const __m512i l = left[s];
    left[s] = _mm512_xor_si512(right[s], p17);
    right[s] = _mm512_xor_si512(l, p16);
  }
}

// Lane j of the two vectors from the 64-bit block j, and back: a block's
// left half is its first four bytes, little-endian, as in memory.
QOR_VBMI_LANES_INLINE void Split(__m512i first, __m512i second, __m512i& left, __m512i& right) {
  const __m512i even = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
  const __m512i odd = _mm512_set_epi32(31, 29, 27, 25, 23, 21, 19, 17, 15, 13, 11, 9, 7, 5, 3, 1);
  left = _mm512_permutex2var_epi32(first, even, second);
  right = _mm512_permutex2var_epi32(first, odd, second);
}

QOR_VBMI_LANES_INLINE void Join(__m512i left, __m512i right, __m512i& first, __m512i& second) {
  const __m512i low = _mm512_set_epi32(23, 7, 22, 6, 21, 5, 20, 4, 19, 3, 18, 2, 17, 1, 16, 0);
  const __m512i high = _mm512_set_epi32(31, 15, 30, 14, 29, 13, 28, 12, 27, 11, 26, 10, 25, 9, 24, 8);
  first = _mm512_permutex2var_epi32(left, low, right);
  second = _mm512_permutex2var_epi32(left, high, right);
}

// Up to Sets * 16 blocks from `input` to `output` (which may be the same):
// `blocks` is public, so the masked loads and stores that leave the bytes
// past the last block alone depend on nothing secret. Masked-off lanes run
// as zeros and are never stored.
template <std::size_t Sets, bool Backward>
QOR_VBMI_LANES_TARGET void RunLaneBlocks(const BlowfishPreparedKey& key, const std::uint8_t* input,
                                         std::uint8_t* output, std::size_t blocks) noexcept {
  __m512i left[Sets];
  __m512i right[Sets];
  const auto blocksMask = [blocks](std::size_t from) -> __mmask8 {
    if (blocks <= from) return 0;
    const std::size_t n = blocks - from;
    return n >= 8 ? static_cast<__mmask8>(0xFF) : static_cast<__mmask8>((1u << n) - 1u);
  };
#pragma GCC unroll 4
  for (std::size_t s = 0; s < Sets; ++s) {
    const std::size_t at = s * kLanes;
    const __m512i first = _mm512_maskz_loadu_epi64(blocksMask(at), input + at * kBlockBytes);
    const __m512i second = _mm512_maskz_loadu_epi64(blocksMask(at + 8), input + (at + 8) * kBlockBytes);
    Split(first, second, left[s], right[s]);
  }
  if constexpr (Sets == 1) {
    BoxRegisters held;
    LoadBox(key.sboxBytePlanes[0], held);
    RunNetwork<Sets, Backward, 0>(key.sboxBytePlanes, held, key.schedule.P, left, right);
  } else {
    // Loads shared by several sets already leave the permutes the limit.
    BoxRegisters unused;
    RunNetwork<Sets, Backward>(key.sboxBytePlanes, unused, key.schedule.P, left, right);
  }
#pragma GCC unroll 4
  for (std::size_t s = 0; s < Sets; ++s) {
    const std::size_t at = s * kLanes;
    __m512i first, second;
    Join(left[s], right[s], first, second);
    _mm512_mask_storeu_epi64(output + at * kBlockBytes, blocksMask(at), first);
    _mm512_mask_storeu_epi64(output + (at + 8) * kBlockBytes, blocksMask(at + 8), second);
  }
}

// Fewer than 64 blocks, in as few passes as the registers allow: x86-64
// keeps up to four sets of sixteen in flight, sharing every table load;
// 32-bit x86, with eight vector registers, runs one set at a time.
template <bool Backward>
QOR_VBMI_LANES_TARGET void RunLeftoverBlocks(const BlowfishPreparedKey& key, const std::uint8_t* input,
                                             std::uint8_t* output, std::size_t blocks) noexcept {
#if defined(__x86_64__)
  if (blocks > 3 * kLanes) {
    RunLaneBlocks<4, Backward>(key, input, output, blocks);
  } else if (blocks > 2 * kLanes) {
    RunLaneBlocks<3, Backward>(key, input, output, blocks);
  } else if (blocks > kLanes) {
    RunLaneBlocks<2, Backward>(key, input, output, blocks);
  } else if (blocks > 0) {
    RunLaneBlocks<1, Backward>(key, input, output, blocks);
  }
#else
  for (; blocks > kLanes; blocks -= kLanes) {
    RunLaneBlocks<1, Backward>(key, input, output, kLanes);
    input += kLanes * kBlockBytes;
    output += kLanes * kBlockBytes;
  }
  if (blocks > 0) RunLaneBlocks<1, Backward>(key, input, output, blocks);
#endif
}

}  // namespace
}  // namespace qor::blowfish_lanes

#endif  // QOR_CIPHER_X86_KERNELS
