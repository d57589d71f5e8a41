// The AVX2 kernel: 8 blocks per ymm register, one block per 32-bit lane, and
// a group of kVectors registers of left halves and as many of right halves
// run through the network together.
//
// Technique: a block's halves are little-endian words, which is how x86 loads
// lanes, so two loads of four blocks each are only regrouped (one cross-lane
// permute each, then a swap of 128-bit halves) into a register of 8 left
// halves and one of 8 right halves. The round function is computed per lane:
// shifts and masks pick the four index bytes, four gathers (vpgatherdd) fetch
// the S-box words, and 32-bit add / xor / add combine them, wrapping modulo
// 2^32 exactly as the scalar code does. Every lane therefore computes
// precisely the one-block network; the output is regrouped back the same way.
// Blocks that do not fill a group go to the portable kernel.
//
// Only the functions here are compiled for AVX2 (target attributes), so the
// module as a whole stays baseline x86-64 and the dispatch calls this kernel
// only where CPUID and XGETBV report AVX2 with ymm state.
//
// Windows x86-64: GCC does not realign the stack there for 32-byte vectors,
// so a vector spilled with an aligned move could fault. GCC 12 does spill a
// few of this group's vectors, but with unaligned moves (vmovdqu) and as VEX
// memory operands, neither of which needs alignment; the Windows check
// disassembles this object and fails on any aligned ymm/zmm move that
// touches the stack.
#include "cipher/blowfish_kernels.h"

#if QOR_CIPHER_X86_KERNELS

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#define QOR_TARGET_AVX2 __attribute__((target("avx2")))

namespace qor::blowfish_kernels {
namespace {

constexpr std::size_t kVectors = 4;
constexpr std::size_t kLanes = 8;
constexpr std::size_t kGroupBlocks = kVectors * kLanes;

QOR_TARGET_AVX2 inline __m256i Gather(const std::uint32_t* box, __m256i index) noexcept {
  return _mm256_i32gather_epi32(reinterpret_cast<const int*>(box), index, 4);
}

QOR_TARGET_AVX2 inline __m256i RoundF(const BlowfishSchedule& s, __m256i x) noexcept {
  const __m256i lowByte = _mm256_set1_epi32(0xFF);
  const __m256i a = Gather(s.S[0], _mm256_srli_epi32(x, 24));
  const __m256i b = Gather(s.S[1], _mm256_and_si256(_mm256_srli_epi32(x, 16), lowByte));
  const __m256i c = Gather(s.S[2], _mm256_and_si256(_mm256_srli_epi32(x, 8), lowByte));
  const __m256i d = Gather(s.S[3], _mm256_and_si256(x, lowByte));
  return _mm256_add_epi32(_mm256_xor_si256(_mm256_add_epi32(a, b), c), d);
}

QOR_TARGET_AVX2 inline __m256i LoadU(const std::uint8_t* p) noexcept {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

QOR_TARGET_AVX2 inline void StoreU(std::uint8_t* p, __m256i v) noexcept {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// 8 blocks (L0 R0 L1 R1 ... L7 R7) to L0..L7 and R0..R7.
QOR_TARGET_AVX2 inline void LoadBlocks(const std::uint8_t* in, __m256i& left, __m256i& right) noexcept {
  const __m256i halvesApart = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  const __m256i low = _mm256_permutevar8x32_epi32(LoadU(in), halvesApart);
  const __m256i high = _mm256_permutevar8x32_epi32(LoadU(in + 32), halvesApart);
  left = _mm256_permute2x128_si256(low, high, 0x20);
  right = _mm256_permute2x128_si256(low, high, 0x31);
}

QOR_TARGET_AVX2 inline void StoreBlocks(std::uint8_t* out, __m256i left, __m256i right) noexcept {
  const __m256i halvesTogether = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  StoreU(out, _mm256_permutevar8x32_epi32(_mm256_permute2x128_si256(left, right, 0x20), halvesTogether));
  StoreU(out + 32, _mm256_permutevar8x32_epi32(_mm256_permute2x128_si256(left, right, 0x31), halvesTogether));
}

// The network of RunLanes in blowfish_rounds.h, vector by vector: two rounds
// per step with the halves kept in place, the final exchange done by storing
// them crosswise; deciphering walks the P-array backwards.
//
// The same loop as the AVX-512 gather kernel's over __m512i (blowfish_kernel_avx512.cpp),
// written twice on purpose: each is compiled for its own instruction set by
// a target attribute on the function, which one shared template could not
// carry for both widths.
template <bool Backward>
QOR_TARGET_AVX2 void RunGroups(const BlowfishSchedule& s, const std::uint8_t* input, std::uint8_t* output,
                               std::size_t groups) noexcept {
  for (std::size_t g = 0; g < groups; ++g) {
    __m256i l[kVectors];
    __m256i r[kVectors];
#pragma GCC unroll 8
    for (std::size_t v = 0; v < kVectors; ++v) {
      LoadBlocks(input + v * kLanes * kBlockBytes, l[v], r[v]);
    }
#pragma GCC unroll 8
    for (int i = 0; i < 16; i += 2) {
      const __m256i p0 = _mm256_set1_epi32(static_cast<int>(s.P[Backward ? 17 - i : i]));
      const __m256i p1 = _mm256_set1_epi32(static_cast<int>(s.P[Backward ? 16 - i : i + 1]));
#pragma GCC unroll 8
      for (std::size_t v = 0; v < kVectors; ++v) {
        l[v] = _mm256_xor_si256(l[v], p0);
        r[v] = _mm256_xor_si256(r[v], RoundF(s, l[v]));
      }
#pragma GCC unroll 8
      for (std::size_t v = 0; v < kVectors; ++v) {
        r[v] = _mm256_xor_si256(r[v], p1);
        l[v] = _mm256_xor_si256(l[v], RoundF(s, r[v]));
      }
    }
    const __m256i p16 = _mm256_set1_epi32(static_cast<int>(s.P[Backward ? 1 : 16]));
    const __m256i p17 = _mm256_set1_epi32(static_cast<int>(s.P[Backward ? 0 : 17]));
#pragma GCC unroll 8
    for (std::size_t v = 0; v < kVectors; ++v) {
      StoreBlocks(output + v * kLanes * kBlockBytes, _mm256_xor_si256(r[v], p17), _mm256_xor_si256(l[v], p16));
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

const Kernel kAvx2 = {"avx2-gather", RunBlocks<false>, RunBlocks<true>, PrepareKeyPortable};

}  // namespace qor::blowfish_kernels

#endif  // QOR_CIPHER_X86_KERNELS
