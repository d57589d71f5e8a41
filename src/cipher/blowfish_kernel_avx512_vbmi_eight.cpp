// The two-table VBMI kernel within eight vector registers: what 32-bit x86
// has (zmm0-7), where the register-hungry two-table kernel of
// blowfish_kernel_avx512_vbmi.cpp would keep reloading its spilled tables.
//
// Each 128-entry half of an S-box plane is one two-table permute: its first
// table is loaded into a register right before the permute, its second is
// the permute's memory operand, and the index survives for the next plane,
// so no table occupies a register between look-ups. On AMD's Zen 4 and Zen 5
// a two-table permute costs what a one-table permute does, so this spends
// half the shuffles of the one-table kernel (two permutes and a blend per
// plane against four vpermb and three merges). What it spends instead is
// loads: all four quarters of a plane for every group and look-up, where the
// x86-64 kernel loads each table register once for three groups. Halving
// them (an experiment with wrong results) made it 10% faster on Zen 5, and
// no arrangement within eight registers loads fewer: sharing a table between
// groups costs a register per group for its index and four for its
// accumulators, or a reload of the index per look-up.
//
// The same source is built for x86-64 with zmm8-31 reserved (see
// CMakeLists.txt): there it is the stand-in that is measured and tested on
// machines that run no 32-bit code, and a ctest test checks its machine code
// touches no vector register above 7.
#include "cipher/blowfish_kernel_avx512_vbmi_planes.h"

#if QOR_CIPHER_X86_KERNELS

namespace qor::blowfish_kernels {
namespace {

// One byte plane of a 32-bit addition, as AddPlane in the shared header but
// with the carry kept in an opmask register (bit 7 of the majority: a byte
// lane carries into the next plane), which spares a vector register and an
// operation: the carry-in is a masked subtraction of all-ones, a constant
// the compiler makes in a register with one operation rather than loading.
template <bool First, bool Last>
QOR_VBMI_INLINE __m512i AddPlaneMasked(__m512i acc, __m512i addend, __mmask64& carry) {
  __m512i sum = _mm512_add_epi8(acc, addend);
  if constexpr (!First) sum = _mm512_mask_sub_epi8(sum, carry, sum, _mm512_set1_epi8(-1));
  if constexpr (!Last) carry = _mm512_movepi8_mask(_mm512_ternarylogic_epi32(acc, addend, sum, 0xD4));
  return sum;
}

// Three groups in flight: two ran 3-5% slower on Zen 5, four no faster.
struct EightRegisterLookup {
  static constexpr std::size_t kGroupsInFlight = 3;

  // Each half of the plane is one two-table permute, whose first table is
  // loaded into a register right before it and whose second is its memory
  // operand; index bit 7 picks the half. (Two masked vpermi2b, the second
  // indexed by what the first left in the lanes it skipped, spare the blend
  // but chain the permutes: on Zen 5 no faster, 0.82-0.87 of the x86-64
  // kernel against 0.83-0.89.)
  QOR_VBMI_INLINE static __m512i Lookup(const std::uint8_t* plane, __m512i index,
                                        __mmask64 upper) {
    const __m512i low = _mm512_permutex2var_epi8(_mm512_loadu_si512(plane), index,
                                                 _mm512_loadu_si512(plane + 64));
    const __m512i high = _mm512_permutex2var_epi8(_mm512_loadu_si512(plane + 128), index,
                                                  _mm512_loadu_si512(plane + 192));
    return _mm512_mask_blend_epi8(upper, low, high);
  }

  // One box of the round function over a group whose planes lie in memory at
  // `x`: box b is indexed by plane Src + 3 - b, and the four accumulators
  // (one per byte plane of F) are the only vector state between the boxes.
  // The last box folds F and the P word into planes Dst..Dst+3.
  template <int Src, int Dst, int Box>
  QOR_VBMI_INLINE static void RunBox(const SBoxPlanes& sbox, std::uint8_t* x, __m512i (&acc)[4],
                                     const std::uint32_t* p) {
    const __m512i index = _mm512_loadu_si512(x + 64 * (Src + 3 - Box));
    const __mmask64 upper = _mm512_movepi8_mask(index);
    __mmask64 carry = 0;
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      const __m512i looked = Lookup(sbox[Box][k], index, upper);
      if constexpr (Box == 0) {
        acc[k] = looked;
      } else if constexpr (Box == 2) {
        acc[k] = _mm512_xor_si512(acc[k], looked);
      } else if (k == 0) {
        acc[k] = AddPlaneMasked<true, false>(acc[k], looked, carry);
      } else if (k == 3) {
        acc[k] = AddPlaneMasked<false, true>(acc[k], looked, carry);
      } else {
        acc[k] = AddPlaneMasked<false, false>(acc[k], looked, carry);
      }
      if constexpr (Box == 3) {
        std::uint8_t* dst = x + 64 * (Dst + k);
        _mm512_storeu_si512(dst, _mm512_ternarylogic_epi32(
                                     _mm512_loadu_si512(dst), acc[k],
                                     _mm512_set1_epi32(static_cast<int>(p[k])), 0x96));
      }
    }
  }

  template <int Src, int Dst>
  QOR_VBMI_INLINE static void HalfRound(const SBoxPlanes* sbox, std::uint8_t* x,
                                        const std::uint32_t* p) {
    // Tables are read afresh in every round, from memory: never hoisted
    // into registers the kernel does not have. Nor are the group's planes
    // carried in registers from one half-round to the next: hidden behind
    // the barrier, the pointer could point anywhere in the buffer.
    asm("" : "+r"(sbox), "+r"(x));
    __m512i acc[4];
    RunBox<Src, Dst, 0>(*sbox, x, acc, p);
    RunBox<Src, Dst, 1>(*sbox, x, acc, p);
    RunBox<Src, Dst, 2>(*sbox, x, acc, p);
    RunBox<Src, Dst, 3>(*sbox, x, acc, p);
  }

  // G groups of 64 blocks whose planes live in a stack buffer between the
  // half-rounds: a half-round of one group needs its index plane, four
  // accumulators and two table halves in registers, and its neighbour
  // group's half-round is independent work the processor overlaps with it.
  template <std::size_t G>
  QOR_VBMI_TARGET static void RunGroups(const SBoxPlanes* sbox, const PWalk& walk,
                                        const std::uint8_t* input,
                                        std::uint8_t* output) noexcept {
    std::uint8_t storage[G * kGroupBytes + 64];
    // On a cache line, yet of unknown alignment to the compiler, so that it
    // emits unaligned moves only (32-bit Windows stacks are 4-byte aligned).
    std::uint8_t* x = storage + (-reinterpret_cast<std::uintptr_t>(storage) & 63);
    asm("" : "+r"(x));
    for (std::size_t g = 0; g < G; ++g) {
      __m512i planes[8];
      LoadPlanes(input + kGroupBytes * g, planes);
#pragma GCC unroll 8
      for (int k = 0; k < 8; ++k) {
        if (k < 4) {
          planes[k] = _mm512_xor_si512(
              planes[k], _mm512_set1_epi32(static_cast<int>(walk.splat[0][k])));
        }
        _mm512_storeu_si512(x + kGroupBytes * g + 64 * k, planes[k]);
      }
    }
    for (int w = 1; w < 17; w += 2) {
#pragma GCC unroll 4
      for (std::size_t g = 0; g < G; ++g) HalfRound<0, 4>(sbox, x + kGroupBytes * g, walk.splat[w]);
#pragma GCC unroll 4
      for (std::size_t g = 0; g < G; ++g) {
        HalfRound<4, 0>(sbox, x + kGroupBytes * g, walk.splat[w + 1]);
      }
    }
    for (std::size_t g = 0; g < G; ++g) {
      const std::uint8_t* planes = x + kGroupBytes * g;
      const __m512i out[8] = {
          _mm512_xor_si512(_mm512_loadu_si512(planes + 4 * 64),
                           _mm512_set1_epi32(static_cast<int>(walk.splat[17][0]))),
          _mm512_xor_si512(_mm512_loadu_si512(planes + 5 * 64),
                           _mm512_set1_epi32(static_cast<int>(walk.splat[17][1]))),
          _mm512_xor_si512(_mm512_loadu_si512(planes + 6 * 64),
                           _mm512_set1_epi32(static_cast<int>(walk.splat[17][2]))),
          _mm512_xor_si512(_mm512_loadu_si512(planes + 7 * 64),
                           _mm512_set1_epi32(static_cast<int>(walk.splat[17][3]))),
          _mm512_loadu_si512(planes), _mm512_loadu_si512(planes + 64),
          _mm512_loadu_si512(planes + 128), _mm512_loadu_si512(planes + 192)};
      StorePlanes(out, output + kGroupBytes * g);
    }
    SecureWipe(storage, sizeof storage);
  }
};

}  // namespace

const Kernel kAvx512VbmiEight = {"avx512-vbmi-eight", RunBlocks<EightRegisterLookup, false>,
                                 RunBlocks<EightRegisterLookup, true>};

}  // namespace qor::blowfish_kernels

#endif  // QOR_CIPHER_X86_KERNELS
