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
// spills some 19 registers a half-round per group. On x86-64 the rounds are
// PairLookupInRegisters' assembly below, which spills nothing; these
// compiled ones run in 32-bit code.
struct PairLookup {
  static constexpr std::size_t kGroupsInFlight = 3;
  // Plane by plane, every group's look-up in turn, so that each table
  // register loaded serves them all. (Read by the compiled rounds, which
  // x86-64 builds do not instantiate.)
  [[maybe_unused]] static constexpr bool kGroupsSideBySide = true;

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

#if defined(__x86_64__)
// Pairs, the rounds of three groups in assembly with their registers
// allocated by hand. Compiled, the same rounds spill about 19 vectors a
// half-round and group (GCC and clang alike), and on Zen 4 each 64-byte
// store holds the permute pipe for a cycle. Here all 24 planes stay in
// registers: the 12 of the half-round's source (the indices) and 12
// accumulators, which become the next source, while the planes the
// half-round folds into are read from the stack buffer and the source planes
// stored there as the next half-round's (4 stores a half-round and group).
// Measured on Zen 4 (qor_vbmi_bound_bench, alternating): 1.87 cycles a byte
// against 2.06-2.08 compiled. The one or two groups a call has left after
// its passes of three run the same text for one or two groups: compiled, a
// single group took 0.46 us on Zen 4, 1.7 times a group's share of a pass.
struct PairLookupInRegisters : PairLookup {
  // After the planes, a line of bytes 1: the carries' minimum, and the table
  // vpshufb makes a carry from.
  static constexpr std::size_t kBufferExtraBytes = 64;

  template <std::size_t G>
  QOR_VBMI_TARGET static void RunGroups(const SBoxPlanes* sbox, const PWalk& walk, const std::uint8_t* input,
                                        std::uint8_t* output, std::uint8_t* x) noexcept {
    PlanesIn<G>(walk, input, x);
    _mm512_storeu_si512(x + kGroupsInFlight * kGroupBytes, _mm512_set1_epi8(1));
    Rounds<G>(sbox, walk, x);
    PlanesOut<G>(walk, x, output);
  }

 private:
  // All sixteen rounds over the G groups' planes at `x` (the registers of
  // groups past G are left alone).
  //
  // Registers: the planes zmm0-11 and zmm12-23 (group g, plane j of four at
  // 4 * g + j), source and accumulators by turns; zmm24-26 three quarters of
  // the table plane in use (the fourth is a permute's memory operand), zmm27
  // the look-up, zmm28 a temporary, zmm29-31 the groups' carries (0 or 1 in
  // each byte); k1-3 the groups' upper halves (index bit 7), k4-6 the lower.
  // Box by box, as the compiled rounds: a box's masks serve its four planes.
  // Each look-up is the masked pair of PairLookup::Lookup. An addition's
  // planes 0 and 3 are AddPlane's operations; planes 1 and 2, which take a
  // carry in and give one out, find the carry out as the eight-register
  // kernel does, bit 7 of majority(acc, addend, not sum), here inverted so
  // that vpshufb turns it into the carry: a control byte with bit 7 set
  // selects 0, any other a byte of the line of ones. That is four operations
  // a plane where AddPlane's two-source form takes six. On Zen 5 the count
  // of operations, of whatever kind, bounds these rounds: timed with parts
  // removed, the twenty carry operations of a half-round and group took 21%
  // of the time, twelve of its 32 permutes 15%, while cutting the chains
  // between planes or half-rounds gained 0-3%. This took a 1 MiB call to
  // 0.94-0.96 of its time there. tests/cipher/check_asm_clobbers.py checks that
  // every register written is in the clobber list.
  template <std::size_t G>
  QOR_VBMI_TARGET static void Rounds(const SBoxPlanes* sbox, const PWalk& walk, std::uint8_t* x) noexcept {
    static_assert(G >= 1 && G <= kGroupsInFlight, "one to three groups' planes in registers");
    const std::uint32_t* p = walk.splat[1];
    std::size_t rounds = 8;
    asm volatile(
        // Box b, plane k for group g (1-3): index idx, accumulator acc, carry
        // c, lower-half mask lo; box 3 folds plane dst + k of the buffer and
        // the P word's byte k into the accumulator. In planes 1 and 2 zmm28
        // holds the accumulator before the addition for the majority
        // (vpternlogd 0x2B: not majority(addend, acc, not sum)), then the
        // line of ones that vpshufb picks the carry from.
        R"(
.macro qor_p_lookup b, k, g, idx, acc, c, lo, dst
.if \b == 0
vmovdqa64 \idx, \acc
vpermi2b ((4*\b + \k)*256 + 192)(%[s]), %%zmm26, \acc%{%%k\g%}
vpermi2b %%zmm25, %%zmm24, \acc%{\lo%}
.else
vmovdqa64 \idx, %%zmm27
vpermi2b ((4*\b + \k)*256 + 192)(%[s]), %%zmm26, %%zmm27%{%%k\g%}
vpermi2b %%zmm25, %%zmm24, %%zmm27%{\lo%}
.if \b == 2
vpxord %%zmm27, \acc, \acc
.elseif \k == 1 || \k == 2
vmovdqa64 \acc, %%zmm28
vpaddb \acc, %%zmm27, \acc
vpaddb \c, \acc, \acc
vpternlogd $0x2B, \acc, %%zmm28, %%zmm27
vmovdqu64 %c[ones](%[x]), %%zmm28
vpshufb %%zmm27, %%zmm28, \c
.else
vpaddb \acc, %%zmm27, %%zmm27
.if \k == 0
vpsubusb %%zmm27, \acc, %%zmm28
vmovdqa64 %%zmm27, \acc
vpminub %c[ones](%[x]), %%zmm28, \c
.else
vpaddb \c, %%zmm27, \acc
.endif
.endif
.if \b == 3
vmovdqu64 (512*(\g-1) + 64*(\dst + \k))(%[x]), %%zmm28
vpternlogd $0x96, (4*\k)(%[p])%{1to16%}, %%zmm28, \acc
.endif
.endif
.endm
)"
        // Box b, plane k for the groups.
        R"(
.macro qor_p_plane b, k, dst, i1, i2, i3, a1, a2, a3
vmovdqu64 ((4*\b + \k)*256)(%[s]), %%zmm24
vmovdqu64 ((4*\b + \k)*256 + 64)(%[s]), %%zmm25
vmovdqu64 ((4*\b + \k)*256 + 128)(%[s]), %%zmm26
qor_p_lookup \b, \k, 1, \i1, \a1, %%zmm29, %%k4, \dst
.if %c[groups] >= 2
qor_p_lookup \b, \k, 2, \i2, \a2, %%zmm30, %%k5, \dst
.endif
.if %c[groups] == 3
qor_p_lookup \b, \k, 3, \i3, \a3, %%zmm31, %%k6, \dst
.endif
.endm
)"
        // Box b for the groups, indexed by i1-i3, into their accumulators
        // a<group><plane>.
        R"(
.macro qor_p_box b, dst, i1, i2, i3, a10, a11, a12, a13, a20, a21, a22, a23, a30, a31, a32, a33
vpmovb2m \i1, %%k1
knotq %%k1, %%k4
.if %c[groups] >= 2
vpmovb2m \i2, %%k2
knotq %%k2, %%k5
.endif
.if %c[groups] == 3
vpmovb2m \i3, %%k3
knotq %%k3, %%k6
.endif
qor_p_plane \b, 0, \dst, \i1, \i2, \i3, \a10, \a20, \a30
qor_p_plane \b, 1, \dst, \i1, \i2, \i3, \a11, \a21, \a31
qor_p_plane \b, 2, \dst, \i1, \i2, \i3, \a12, \a22, \a32
qor_p_plane \b, 3, \dst, \i1, \i2, \i3, \a13, \a23, \a33
.endm
)"
        // Four planes of a group between registers and the buffer at `at`:
        // loaded when `load` is 1, stored when 0.
        R"(
.macro qor_p_io load, reg, at
.if \load
vmovdqu64 \at(%[x]), \reg
.else
vmovdqu64 \reg, \at(%[x])
.endif
.endm
.macro qor_p_group_io load, at, r0, r1, r2, r3
qor_p_io \load, \r0, \at
qor_p_io \load, \r1, (\at + 64)
qor_p_io \load, \r2, (\at + 128)
qor_p_io \load, \r3, (\at + 192)
.endm
.macro qor_p_groups_io load, plane, r10, r11, r12, r13, r20, r21, r22, r23, r30, r31, r32, r33
qor_p_group_io \load, (64*\plane), \r10, \r11, \r12, \r13
.if %c[groups] >= 2
qor_p_group_io \load, (512 + 64*\plane), \r20, \r21, \r22, \r23
.endif
.if %c[groups] == 3
qor_p_group_io \load, (1024 + 64*\plane), \r30, \r31, \r32, \r33
.endif
.endm
)"
        // A half-round: the planes dst..dst+3 (in the buffer) ^= F(source
        // s<group><plane>) ^ P word, into the accumulators; then the source
        // planes go to the buffer at src..src+3, the next half-round's dst.
        // F(x) = ((S0[x3] + S1[x2]) ^ S2[x1]) + S3[x0]: box b indexed by
        // source plane 3 - b.
        R"(
.macro qor_p_half src, dst, s10, s11, s12, s13, s20, s21, s22, s23, s30, s31, s32, s33, a10, a11, a12, a13, a20, a21, a22, a23, a30, a31, a32, a33
qor_p_box 0, \dst, \s13, \s23, \s33, \a10, \a11, \a12, \a13, \a20, \a21, \a22, \a23, \a30, \a31, \a32, \a33
qor_p_box 1, \dst, \s12, \s22, \s32, \a10, \a11, \a12, \a13, \a20, \a21, \a22, \a23, \a30, \a31, \a32, \a33
qor_p_box 2, \dst, \s11, \s21, \s31, \a10, \a11, \a12, \a13, \a20, \a21, \a22, \a23, \a30, \a31, \a32, \a33
qor_p_box 3, \dst, \s10, \s20, \s30, \a10, \a11, \a12, \a13, \a20, \a21, \a22, \a23, \a30, \a31, \a32, \a33
qor_p_groups_io 0, \src, \s10, \s11, \s12, \s13, \s20, \s21, \s22, \s23, \s30, \s31, \s32, \s33
.endm
)"
        // Planes 0-3 into zmm0-11; eight rounds of two half-rounds, each
        // advancing to the next P word; planes 0-3 back to the buffer.
        R"(
.macro qor_p_planes_0_3 load
qor_p_groups_io \load, 0, %%zmm0, %%zmm1, %%zmm2, %%zmm3, %%zmm4, %%zmm5, %%zmm6, %%zmm7, %%zmm8, %%zmm9, %%zmm10, %%zmm11
.endm
qor_p_planes_0_3 1
1:
qor_p_half 0, 4, %%zmm0, %%zmm1, %%zmm2, %%zmm3, %%zmm4, %%zmm5, %%zmm6, %%zmm7, %%zmm8, %%zmm9, %%zmm10, %%zmm11, %%zmm12, %%zmm13, %%zmm14, %%zmm15, %%zmm16, %%zmm17, %%zmm18, %%zmm19, %%zmm20, %%zmm21, %%zmm22, %%zmm23
add $16, %[p]
qor_p_half 4, 0, %%zmm12, %%zmm13, %%zmm14, %%zmm15, %%zmm16, %%zmm17, %%zmm18, %%zmm19, %%zmm20, %%zmm21, %%zmm22, %%zmm23, %%zmm0, %%zmm1, %%zmm2, %%zmm3, %%zmm4, %%zmm5, %%zmm6, %%zmm7, %%zmm8, %%zmm9, %%zmm10, %%zmm11
add $16, %[p]
dec %[n]
jnz 1b
qor_p_planes_0_3 0
.purgem qor_p_io
.purgem qor_p_group_io
.purgem qor_p_groups_io
.purgem qor_p_planes_0_3
.purgem qor_p_lookup
.purgem qor_p_plane
.purgem qor_p_box
.purgem qor_p_half
)"
        : [p] "+r"(p), [n] "+r"(rounds)
        : [s] "r"(sbox), [x] "r"(x), [ones] "i"(kGroupsInFlight * kGroupBytes), [groups] "i"(G)
        : "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
          "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22",
          "xmm23", "xmm24", "xmm25", "xmm26", "xmm27", "xmm28", "xmm29", "xmm30", "xmm31", "k1", "k2", "k3", "k4", "k5",
          "k6");
  }
};
#endif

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

#if defined(__x86_64__)
const Kernel kAvx512Vbmi = {"avx512-vbmi", RunBlocks<PairLookupInRegisters, false>,
                            RunBlocks<PairLookupInRegisters, true>, PrepareKeyAvx512Vbmi};
#else
const Kernel kAvx512Vbmi = {"avx512-vbmi", RunBlocks<PairLookup, false>, RunBlocks<PairLookup, true>,
                            PrepareKeyAvx512Vbmi};
#endif
const Kernel kAvx512VbmiQuarters = {"avx512-vbmi-quarters", RunBlocks<QuarterLookup, false>,
                                    RunBlocks<QuarterLookup, true>, PrepareKeyAvx512Vbmi};

}  // namespace qor::blowfish_kernels

#endif  // QOR_CIPHER_X86_KERNELS
