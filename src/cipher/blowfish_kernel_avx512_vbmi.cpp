// The byte-sliced AVX-512 VBMI kernels. 64 blocks are transposed into eight
// 64-byte registers, one per byte position of a block and one lane per block,
// so an S-box look-up becomes a byte permute: each S-box is kept as four byte
// planes of 256 entries, looked up 64 lanes at a time in one of three ways
// (one kernel each, the dispatch ranks them by processor; the third, the
// pairs within eight vector registers that 32-bit code on processors other
// than Intel's runs, is blowfish_kernel_avx512_vbmi_eight.cpp):
//   - pairs: a two-table permute looks up 128 entries at once, and two of
//     them, each merged under the mask of its half (index bit 7), make one
//     256-entry plane. For AMD's Zen 4 and Zen 5, where a two-table permute
//     costs what a one-table permute does.
//   - quarters: four one-table vpermb, each merged under the mask of the
//     index's quarter (bits 6-7), take their tables straight from memory.
//     On Intel's AVX-512 cores, where vpermt2b takes two cycles of the one
//     shuffle port and vpermb one, this spends the same shuffle time with
//     fewer operations in all and holds no table in a register, which suits
//     32-bit x86 and its eight vector registers too. Measured on an Intel
//     Xeon (family 6 model 167, KVM), the kernel alone on 1 MiB: x86-64
//     1540 MB/s against 1380 for pairs; 32-bit x86 1345 against 1250.
// The 32-bit additions of the round function run across the byte planes with
// an explicit carry from each plane into the next.
//
// Blocks are little-endian halves, so after the transpose plane 0 is the least
// significant byte of the left half and plane 7 the most significant byte of
// the right half: no byte swap anywhere.
//
// Whole groups take the same time whatever the key and the data: every round
// loads all 4 KiB of table planes from fixed addresses, and a permute costs
// the same for every index. Leftover blocks (fewer than 64) run through the
// sixteen-lane rounds of blowfish_vbmi_lanes.h, which read the same planes
// the same way, and so does the key schedule: every call is constant-time.
#include "cipher/blowfish_kernel_avx512_vbmi_planes.h"

#if QOR_CIPHER_X86_KERNELS

namespace qor::blowfish_kernels {
namespace {

// Pairs. Groups run side by side through one pass of the rounds: each table
// register loaded serves every group, and the independent chains hide the
// latency of a half-round, about 45 cycles on Zen 5 (a permute takes 5, a
// byte addition 2, and the carries run through the four planes twice).
// Measured on Zen 4 (1 MiB, per-round ratios): one group (64 blocks) runs
// 7-14% slower than two, three (192 blocks) 4-8% faster than two, four no
// faster than three; on Zen 5 three groups run 6% faster than two or four.
// Three groups' planes and accumulators do not fit in 32 registers, and GCC
// spills some 19 registers a half-round per group; docs/performance.md says
// what the variants that avoid the spills (assembly with two groups in
// registers, the planes in a stack buffer) measured, and why they lost.
struct PairLookup {
  static constexpr std::size_t kGroupsInFlight = 3;
  // Plane by plane, every group's look-up in turn, so that each table
  // register loaded serves them all.
  static constexpr bool kGroupsSideBySide = true;

  // Four 64-byte quarters of one byte plane of one S-box.
  struct Table {
    __m512i q0, q1, q2, q3;
  };
  // Index bit 7, shared by the four planes of a box: which half, as the
  // lanes in the upper half and those in the lower.
  struct Mask {
    __mmask64 upper, lower;
  };

  QOR_VBMI_INLINE static Mask MaskOf(__m512i index) {
    const __mmask64 upper = _mm512_movepi8_mask(index);
    return {upper, _knot_mask64(upper)};
  }

  // The four registers are loaded once and serve every group; the loaded
  // values are made opaque to the compiler, which would otherwise load them
  // again for each group rather than keep them in registers.
  QOR_VBMI_INLINE static Table Load(const std::uint8_t* plane) {
    Table t{_mm512_loadu_si512(plane), _mm512_loadu_si512(plane + 64), _mm512_loadu_si512(plane + 128),
            _mm512_loadu_si512(plane + 192)};
    blowfish_lanes::KeepInRegister(t.q0);
    blowfish_lanes::KeepInRegister(t.q1);
    blowfish_lanes::KeepInRegister(t.q2);
    blowfish_lanes::KeepInRegister(t.q3);
    return t;
  }

  // vpermi2b takes index bits 0-6 and overwrites its index register; under
  // a merge mask the lanes left out keep their index. So the upper half's
  // permute fills its lanes and leaves the others' indices in place for the
  // lower half's permute, which fills the rest: two permutes and no blend,
  // 16 operations fewer a half-round (with the two-source carries of
  // AddPlane, 1.23 to 1.06 cycles a byte on Zen 5), at the cost of the two
  // permutes' latencies in a row where a blend's way runs them side by side.
  QOR_VBMI_INLINE static __m512i Lookup(const Table& t, __m512i index, const Mask& m) {
    const __m512i upper = _mm512_mask2_permutex2var_epi8(t.q2, index, m.upper, t.q3);
    return _mm512_mask2_permutex2var_epi8(t.q0, upper, m.lower, t.q1);
  }
};

// Quarters. Two groups in flight measured best on the Intel Xeon, as x86-64
// and as 32-bit code (1 MiB: 1540 / 1345 MB/s, against 1390 / 1155 for three
// and 1265 / 1090 for four). No table lives in a register, so nothing is
// gained by interleaving the groups plane by plane: each group runs its
// half-round whole, which keeps one group's state in registers and measured
// 6% faster as 32-bit code (1111-1151 MB/s against 1062-1083, the kernel
// alone, in the same quiet minute) and 1% as x86-64 code.
struct QuarterLookup {
  static constexpr std::size_t kGroupsInFlight = 2;
  static constexpr bool kGroupsSideBySide = false;

  using Table = const std::uint8_t*;
  // Where the index lies: entries 64-127, 128-191, 192-255. The first
  // permute covers every lane, so 0-63 needs no mask.
  struct Mask {
    __mmask64 second, third, fourth;
  };

  QOR_VBMI_INLINE static Mask MaskOf(__m512i index) {
    const __mmask64 bit7 = _mm512_movepi8_mask(index);
    const __mmask64 bit6 = _mm512_movepi8_mask(_mm512_add_epi8(index, index));
    return {_kandn_mask64(bit7, bit6), _kandn_mask64(bit6, bit7), _kand_mask64(bit7, bit6)};
  }

  QOR_VBMI_INLINE static Table Load(const std::uint8_t* plane) { return plane; }

  // vpermb takes index bits 0-5; each quarter's result replaces the lanes
  // whose index lies in it.
  QOR_VBMI_INLINE static __m512i Lookup(Table plane, __m512i index, const Mask& m) {
    __m512i r = _mm512_permutexvar_epi8(index, _mm512_loadu_si512(plane));
    r = _mm512_mask_permutexvar_epi8(r, m.second, index, _mm512_loadu_si512(plane + 64));
    r = _mm512_mask_permutexvar_epi8(r, m.third, index, _mm512_loadu_si512(plane + 128));
    return _mm512_mask_permutexvar_epi8(r, m.fourth, index, _mm512_loadu_si512(plane + 192));
  }
};

}  // namespace

const Kernel kAvx512Vbmi = {"avx512-vbmi", RunBlocks<PairLookup, false>, RunBlocks<PairLookup, true>,
                            PrepareKeyAvx512Vbmi};
const Kernel kAvx512VbmiQuarters = {"avx512-vbmi-quarters", RunBlocks<QuarterLookup, false>,
                                    RunBlocks<QuarterLookup, true>, PrepareKeyAvx512Vbmi};

}  // namespace qor::blowfish_kernels

#endif  // QOR_CIPHER_X86_KERNELS
