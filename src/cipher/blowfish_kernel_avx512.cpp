// The AVX-512 gather kernel: 16 blocks per zmm register, one block per 32-bit
// lane, and a group of kVectors registers of left halves and as many of right
// halves run through the network together. It is meant for Intel's AVX-512
// processors without VBMI, whose gathers are fast; AMD's fetch fewer words
// per cycle than plain loads, so there the dispatch ranks it below the
// portable kernel.
//
// Technique: a block's halves are little-endian words, which is how x86 loads
// lanes, so two loads of eight blocks each are regrouped by two two-source
// permutes (vpermt2d/vpermi2d) into a register of 16 left halves and one of
// 16 right halves. The round function is computed per lane: shifts and masks pick the
// four index bytes, four gathers (vpgatherdd) fetch the S-box words, and
// 32-bit add / xor / add combine them, wrapping modulo 2^32 exactly as the
// scalar code does. Every lane therefore computes precisely the one-block
// network; two more permutes put the blocks back in order for the stores.
// Blocks that do not fill a group go to the portable kernel.
//
// Only the functions here are compiled for AVX-512F (target attributes), so
// the module as a whole stays baseline x86-64 and the dispatch calls this
// kernel only where CPUID and XGETBV report AVX-512F with zmm state.
//
// Windows x86-64: GCC does not realign the stack there for 64-byte vectors,
// so a vector spilled with an aligned move could fault. With 32 zmm
// registers the group's state and temporaries fit without spilling; the
// Windows check disassembles this object and fails on any aligned ymm/zmm
// move that touches the stack.
#include "cipher/blowfish_kernels.h"

#if QOR_CIPHER_X86_KERNELS

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#define QOR_TARGET_AVX512 __attribute__((target("avx512f")))

// GCC 12's AVX-512 shift and gather intrinsics start from a deliberately
// undefined vector (_mm512_undefined_epi32), which -Wmaybe-uninitialized
// reports wherever they are inlined; the value is never read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace qor::blowfish_kernels {
namespace {

constexpr std::size_t kVectors = 2;
constexpr std::size_t kLanes = 16;
constexpr std::size_t kGroupBlocks = kVectors * kLanes;

// Unoptimised builds get the gather intrinsic as a macro whose own casts
// -Wsign-conversion reports here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"
QOR_TARGET_AVX512 inline __m512i Gather(const std::uint32_t* box, __m512i index) noexcept {
  return _mm512_i32gather_epi32(index, box, 4);
}
#pragma GCC diagnostic pop

QOR_TARGET_AVX512 inline __m512i RoundF(const BlowfishSchedule& s, __m512i x) noexcept {
  const __m512i lowByte = _mm512_set1_epi32(0xFF);
  const __m512i a = Gather(s.S[0], _mm512_srli_epi32(x, 24));
  const __m512i b = Gather(s.S[1], _mm512_and_si512(_mm512_srli_epi32(x, 16), lowByte));
  const __m512i c = Gather(s.S[2], _mm512_and_si512(_mm512_srli_epi32(x, 8), lowByte));
  const __m512i d = Gather(s.S[3], _mm512_and_si512(x, lowByte));
  return _mm512_add_epi32(_mm512_xor_si512(_mm512_add_epi32(a, b), c), d);
}

// 16 blocks (L0 R0 L1 R1 ... L15 R15) to L0..L15 and R0..R15.
QOR_TARGET_AVX512 inline void LoadBlocks(const std::uint8_t* in, __m512i& left, __m512i& right) noexcept {
  const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odds = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  const __m512i low = _mm512_loadu_si512(in);
  const __m512i high = _mm512_loadu_si512(in + 64);
  left = _mm512_permutex2var_epi32(low, evens, high);
  right = _mm512_permutex2var_epi32(low, odds, high);
}

QOR_TARGET_AVX512 inline void StoreBlocks(std::uint8_t* out, __m512i left, __m512i right) noexcept {
  const __m512i firstEight = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  const __m512i lastEight = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
  _mm512_storeu_si512(out, _mm512_permutex2var_epi32(left, firstEight, right));
  _mm512_storeu_si512(out + 64, _mm512_permutex2var_epi32(left, lastEight, right));
}

// The network of RunLanes in blowfish_rounds.h, vector by vector: two rounds
// per step with the halves kept in place, the final exchange done by storing
// them crosswise; deciphering walks the P-array backwards.
//
// The same loop as the AVX2 gather kernel's over __m256i (blowfish_kernel_avx2.cpp),
// written twice on purpose: each is compiled for its own instruction set by
// a target attribute on the function, which one shared template could not
// carry for both widths.
template <bool Backward>
QOR_TARGET_AVX512 void RunGroups(const BlowfishSchedule& s, const std::uint8_t* input, std::uint8_t* output,
                                 std::size_t groups) noexcept {
  for (std::size_t g = 0; g < groups; ++g) {
    __m512i l[kVectors];
    __m512i r[kVectors];
#pragma GCC unroll 8
    for (std::size_t v = 0; v < kVectors; ++v) {
      LoadBlocks(input + v * kLanes * kBlockBytes, l[v], r[v]);
    }
#pragma GCC unroll 8
    for (int i = 0; i < 16; i += 2) {
      const __m512i p0 = _mm512_set1_epi32(static_cast<int>(s.P[Backward ? 17 - i : i]));
      const __m512i p1 = _mm512_set1_epi32(static_cast<int>(s.P[Backward ? 16 - i : i + 1]));
#pragma GCC unroll 8
      for (std::size_t v = 0; v < kVectors; ++v) {
        l[v] = _mm512_xor_si512(l[v], p0);
        r[v] = _mm512_xor_si512(r[v], RoundF(s, l[v]));
      }
#pragma GCC unroll 8
      for (std::size_t v = 0; v < kVectors; ++v) {
        r[v] = _mm512_xor_si512(r[v], p1);
        l[v] = _mm512_xor_si512(l[v], RoundF(s, r[v]));
      }
    }
    const __m512i p16 = _mm512_set1_epi32(static_cast<int>(s.P[Backward ? 1 : 16]));
    const __m512i p17 = _mm512_set1_epi32(static_cast<int>(s.P[Backward ? 0 : 17]));
#pragma GCC unroll 8
    for (std::size_t v = 0; v < kVectors; ++v) {
      StoreBlocks(output + v * kLanes * kBlockBytes, _mm512_xor_si512(r[v], p17), _mm512_xor_si512(l[v], p16));
    }
    input += kGroupBlocks * kBlockBytes;
    output += kGroupBlocks * kBlockBytes;
  }
}

template <bool Backward>
QOR_KERNEL_ENTRY void RunBlocks(const BlowfishPreparedKey& key, const std::uint8_t* input, std::uint8_t* output,
                                std::size_t blocks) noexcept {
  const std::size_t groups = blocks / kGroupBlocks;
  RunGroups<Backward>(key.schedule, input, output, groups);
  const std::size_t done = groups * kGroupBlocks * kBlockBytes;
  const BlockFunction rest = Backward ? kPortable.decrypt : kPortable.encrypt;
  rest(key, input + done, output + done, blocks % kGroupBlocks);
}

}  // namespace

const Kernel kAvx512 = {"avx512-gather", RunBlocks<false>, RunBlocks<true>, PrepareKeyPortable};

}  // namespace qor::blowfish_kernels

#endif  // QOR_CIPHER_X86_KERNELS
