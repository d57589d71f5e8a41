// The two-table VBMI kernel within eight vector registers: what 32-bit x86
// has (zmm0-7), where the register-hungry two-table kernel of
// blowfish_kernel_avx512_vbmi.cpp would keep reloading its spilled tables.
//
// Each 128-entry half of an S-box plane is one two-table permute; on AMD's
// Zen 4 and Zen 5 that costs what a one-table permute does, so this spends
// half the shuffles of the one-table kernel. What eight registers cannot do
// is keep tables for several groups at once, as the x86-64 kernel does, so
// the work is ordered to share them anyway: byte plane by byte plane of F
// (planes 0-3, low to high, the order the carries run), and within a plane
// box by box, three of each box's four table quarters loaded once into
// registers for all three groups while the fourth is the low half's memory
// operand. Each group then needs one accumulator register, not four; its
// index planes are read again from memory for every byte plane, and the
// carries of the two 32-bit additions wait between planes in opmask
// registers. Per look-up that is 3 loads instead of 4.25 (the box by box
// order, where each group's index stays in a register for four look-ups but
// all four table quarters are loaded for every group), and it measured
// 9-10% faster on Zen 5 (1 MiB, the kernel alone: 0.91-0.94 of the x86-64
// kernel against 0.85-0.87). Zen 4 loads one 64-byte line a cycle, and there
// the loads bound this kernel: with two quarters held and all ones in a
// register for the carries (3.7 loads a look-up), the 32-bit module took
// 10% longer for 1 MiB. It spends more shuffle-port operations (an
// opmask per look-up rather than per four) and more instructions, and while
// other work loaded the same physical core it fell to 0.80-0.82 where the
// box by box order held 0.86-0.89; variants with fewer such operations fell
// as far.
//
// The rounds are written in assembly because the allocation is the design:
// zmm0, zmm1 and zmm7 the shared table quarters, zmm2-4 the groups'
// accumulators, zmm5 and zmm6 the look-up in flight; k1 the look-up's half
// (index bit 7), k2-4 and k5-7 the carries of the first and the second
// addition per group. GCC 12,
// given the same code as intrinsics, moved the seven live opmask values
// through general registers and the stack and ran 13% slower than the box by
// box order.
//
// The same source is built for x86-64 with zmm8-31 reserved, into the tests
// and benchmarks only (see CMakeLists.txt): there it is the stand-in that is
// measured and tested on machines that run no 32-bit code, and a ctest test
// checks its machine code touches no vector register above 7.
#include "cipher/blowfish_kernel_avx512_vbmi_planes.h"

#if QOR_CIPHER_X86_KERNELS

namespace qor::blowfish_kernels {
namespace {

struct EightRegisterRounds {
  // Three groups share each table load; their accumulators and carries fill
  // the vector and opmask registers.
  static constexpr std::size_t kGroupsInFlight = 3;

  // One round (two half-rounds: planes 4-7 from 0-3, then 0-3 from 4-7) over
  // G groups whose planes lie at `x`, with the P words `p` and `q`.
  //
  // The assembler macros do one half-round over the planes of one to three
  // groups (operand `groups`) at %[x], group g at 512 * g, plane j at 64 * j;
  // the S-box planes at %[s], box b plane k at 256 * (4 * b + k) (the
  // static_asserts by StackPlanes hold the layout to that). Every address is an
  // unaligned access, so 32-bit Windows's 4-byte aligned stack is no concern.
  // The macros are defined and purged within the one statement, as GCC may
  // emit it more than once. tests/cipher/check_asm_clobbers.py checks that
  // every register the text writes is in the clobber list.
  template <std::size_t G>
  QOR_VBMI_INLINE static void Round(const SBoxPlanes* sbox, std::uint8_t* x, const std::uint32_t* p,
                                    const std::uint32_t* q) {
    static_assert(G >= 1 && G <= kGroupsInFlight, "the round holds one to three groups' accumulators");
    asm volatile(
        // qor_v8_lookup: box b, plane k for group g, index plane src + 3 - b,
        // into accumulator v (zmm2-4) through carries c1 / c3 (k2-4 / k5-7):
        // F(x) = ((S0[x3] + S1[x2]) ^ S2[x1]) + S3[x0], x3 the most significant
        // byte. vpermi2b overwrites its index, so the low half reads a copy (a
        // move the processor eliminates) and the high half the loaded index.
        R"(
.macro qor_v8_lookup k, b, g, v, c1, c3, src
vmovdqu8 (512*\g + 64*(\src + 3 - \b))(%[x]), %%zmm5
vpmovb2m %%zmm5, %%k1
vmovdqa64 %%zmm5, %%zmm6
vpermi2b ((4*\b + \k)*256 + 64)(%[s]), %%zmm0, %%zmm6
vpermi2b %%zmm7, %%zmm1, %%zmm5
.if \b == 0
vpblendmb %%zmm5, %%zmm6, \v%{%%k1%}
.else
vpblendmb %%zmm5, %%zmm6, %%zmm6%{%%k1%}
.if \b == 2
vpxord %%zmm6, \v, \v
.elseif \b == 1
qor_v8_add \k, \v, \c1
.else
qor_v8_add \k, \v, \c3
.endif
.endif
.endm
)"
        // Byte plane k of a 32-bit addition v += zmm6, carry in and out in c.
        // Plane 0 has no carry in, and its carry out is the sum wrapping below
        // the addend; above it, the carry out is bit 7 of majority(v, addend,
        // not sum), counting a carry that ripples through a byte of 0xFF. The
        // carry in is subtracted as bytes of all ones made from its opmask,
        // which costs no register held for a constant and no load.
        R"(
.macro qor_v8_add k, v, c
.if \k == 0
vpaddb %%zmm6, \v, \v
vpcmpub $1, %%zmm6, \v, \c
.else
vpmovm2b \c, %%zmm5
vpsubb %%zmm5, \v, %%zmm5
vpaddb %%zmm6, %%zmm5, %%zmm5
.if \k < 3
vpternlogd $0xD4, %%zmm5, %%zmm6, \v
vpmovb2m \v, \c
.endif
vmovdqa64 %%zmm5, \v
.endif
.endm
)"
        // Plane k of F is done: plane dst + k of group g ^= v ^ P byte k, the
        // P byte's splat in zmm5 (loaded once for the groups).
        R"(
.macro qor_v8_fold k, g, v, dst
vpternlogd $0x96, (512*\g + 64*(\dst + \k))(%[x]), %%zmm5, \v
vmovdqu8 \v, (512*\g + 64*(\dst + \k))(%[x])
.endm
)"
        // A half-round: planes dst..dst+3 ^= F(planes src..src+3) ^ P word.
        R"(
.macro qor_v8_half_round src, dst, p
.irp k, 0, 1, 2, 3
.irp b, 0, 1, 2, 3
vmovdqu8 ((4*\b + \k)*256)(%[s]), %%zmm0
vmovdqu8 ((4*\b + \k)*256 + 128)(%[s]), %%zmm1
vmovdqu8 ((4*\b + \k)*256 + 192)(%[s]), %%zmm7
qor_v8_lookup \k, \b, 0, %%zmm2, %%k2, %%k5, \src
.if %c[groups] >= 2
qor_v8_lookup \k, \b, 1, %%zmm3, %%k3, %%k6, \src
.endif
.if %c[groups] == 3
qor_v8_lookup \k, \b, 2, %%zmm4, %%k4, %%k7, \src
.endif
.endr
vpbroadcastd (4*\k)(\p), %%zmm5
qor_v8_fold \k, 0, %%zmm2, \dst
.if %c[groups] >= 2
qor_v8_fold \k, 1, %%zmm3, \dst
.endif
.if %c[groups] == 3
qor_v8_fold \k, 2, %%zmm4, \dst
.endif
.endr
.endm
)"
        R"(
qor_v8_half_round 0, 4, %[p]
qor_v8_half_round 4, 0, %[q]
.purgem qor_v8_lookup
.purgem qor_v8_add
.purgem qor_v8_fold
.purgem qor_v8_half_round
)"
        :
        : [s] "r"(sbox), [x] "r"(x), [p] "r"(p), [q] "r"(q), [groups] "i"(G)
        : "memory", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "k1", "k2", "k3", "k4", "k5", "k6",
          "k7");
  }

  // The rounds need no bytes in the planes buffer beyond the planes.
  static constexpr std::size_t kBufferExtraBytes = 0;

  // G groups of 64 blocks whose planes live in the call's buffer `x` through
  // the rounds.
  template <std::size_t G>
  QOR_VBMI_TARGET static void RunGroups(const SBoxPlanes* sbox, const PWalk& walk, const std::uint8_t* input,
                                        std::uint8_t* output, std::uint8_t* x) noexcept {
    PlanesIn<G>(walk, input, x);
    // Not unrolled: a round is some 900 instructions already.
#pragma GCC unroll 1
    for (int w = 1; w < 17; w += 2) Round<G>(sbox, x, walk.splat[w], walk.splat[w + 1]);
    PlanesOut<G>(walk, x, output);
  }
};

}  // namespace

const Kernel kAvx512VbmiEight = {"avx512-vbmi-eight", RunBlocks<EightRegisterRounds, false>,
                                 RunBlocks<EightRegisterRounds, true>, PrepareKeyAvx512Vbmi};

}  // namespace qor::blowfish_kernels

#endif  // QOR_CIPHER_X86_KERNELS
