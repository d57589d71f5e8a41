// Throughput and latency of the instructions the byte-plane VBMI kernels are
// made of, on the processor it runs on, and the kernels' own cycles per byte
// measured the same way: the figures behind the bound in docs/performance.md. Each case is an assembly loop of one
// instruction form (or a mix of two, to see whether they compete for the same pipes), either as independent
// instructions (throughput: instructions per core cycle) or as one dependent chain (latency: core cycles per
// instruction).
//
// Core cycles come from the time-stamp counter, calibrated against a chain of
// dependent scalar additions (one core cycle each on every x86-64 core this
// runs on), measured next to each case so a change of clock between cases
// does not skew it. Performance counters are not used: virtual machines
// often hide them (`perf stat -e cycles` reports "not supported" on the
// machine these figures were taken on).
//
// x86-64 with AVX-512 F, BW and VBMI only; elsewhere it says so and exits 77.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <openssl/blowfish.h>

#include "cipher/blowfish.h"
#include "cipher/blowfish_kernels.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <x86intrin.h>

namespace {

constexpr long kIterations = 1000;  // loop passes in one timed run
constexpr int kRuns = 400;          // timed runs of each case; the fastest counts

// 64-byte aligned memory for the load cases: 16 lines, well inside L1.
alignas(64) std::uint8_t g_lines[16 * 64];

// Eight copies of the body per loop pass keep the loop's own two
// instructions below one percent of the work.
#define QOR_REPEAT8(x) x x x x x x x x

// The registers the cases write: zmm16-31, and k1-k7.
#define QOR_ZMM_CLOBBERS                                                                                              \
  "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", \
      "xmm14", "xmm15", "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24", "xmm25",     \
      "xmm26", "xmm27", "xmm28", "xmm29", "xmm30", "xmm31", "k1", "k2", "k3", "k4", "k5", "k6", "k7"

// Sets up registers (zmm0-7 sources with bytes 0x5A, zmm16 zero, k1 and k2
// alternating lanes),
// then runs `body` (one pass of the unrolled loop) `iterations` times.
#define QOR_CASE(fn, body)                                                                         \
  __attribute__((target("avx512f,avx512bw,avx512vbmi,gfni"), noinline)) void fn(long iterations) { \
    asm volatile(                                                                \
        "mov $0x5A5A5A5A, %%eax\n\t"                                             \
        "vpbroadcastd %%eax, %%zmm0\n\t"                                         \
        "vmovdqa64 %%zmm0, %%zmm1\n\t"                                           \
        "vmovdqa64 %%zmm0, %%zmm2\n\t"                                           \
        "vmovdqa64 %%zmm0, %%zmm3\n\t"                                           \
        "vmovdqa64 %%zmm0, %%zmm4\n\t"                                           \
        "vmovdqa64 %%zmm0, %%zmm5\n\t"                                           \
        "vmovdqa64 %%zmm0, %%zmm6\n\t"                                           \
        "vmovdqa64 %%zmm0, %%zmm7\n\t"                                           \
        "mov $0x5555555555555555, %%rax\n\t"                                     \
        "kmovq %%rax, %%k1\n\t"                                                  \
        "kmovq %%rax, %%k2\n\t"                                                  \
        "vpxord %%zmm16, %%zmm16, %%zmm16\n\t"                                   \
        "1:\n\t" QOR_REPEAT8(body) "dec %0\n\t"                                  \
        "jnz 1b\n\t"                                                             \
        : "+r"(iterations)                                                       \
        : "r"(g_lines)                                                           \
        : "rax", "memory", "cc", QOR_ZMM_CLOBBERS);                 \
  }

// Twelve independent instructions: destination zmm16-27 (or k1-k7), each a
// chain of its own when the form also reads its destination, which twelve
// chains hide for any latency up to six cycles at two a cycle.
#define QOR_X12(op) op(16) op(17) op(18) op(19) op(20) op(21) op(22) op(23) op(24) op(25) op(26) op(27)
#define QOR_K12(op) op(1) op(2) op(3) op(4) op(5) op(6) op(7) op(1) op(2) op(3) op(4) op(5)

#define VPERMT2B(d) "vpermt2b %%zmm1, %%zmm2, %%zmm" #d "\n\t"
#define VPERMT2B_MASK(d) "vpermt2b %%zmm1, %%zmm2, %%zmm" #d "%{%%k1%}\n\t"
#define VPERMI2B(d) "vpermi2b %%zmm1, %%zmm2, %%zmm" #d "\n\t"
#define VPERMI2B_MASK(d) "vpermi2b %%zmm1, %%zmm2, %%zmm" #d "%{%%k1%}\n\t"
#define VPERMT2B_MEM(d) "vpermt2b 64(%1), %%zmm2, %%zmm" #d "\n\t"
#define VPERMB(d) "vpermb %%zmm1, %%zmm2, %%zmm" #d "\n\t"
#define VPTERNLOGD(d) "vpternlogd $0x96, %%zmm1, %%zmm2, %%zmm" #d "\n\t"
#define VPBLENDMB(d) "vpblendmb %%zmm1, %%zmm2, %%zmm" #d "%{%%k1%}\n\t"
#define VPADDB(d) "vpaddb %%zmm1, %%zmm2, %%zmm" #d "\n\t"
#define VPADDB_MASK(d) "vpaddb %%zmm1, %%zmm2, %%zmm" #d "%{%%k1%}\n\t"
#define VPSUBB_MASK(d) "vpsubb %%zmm1, %%zmm2, %%zmm" #d "%{%%k1%}\n\t"
#define VPSUBUSB(d) "vpsubusb %%zmm1, %%zmm2, %%zmm" #d "\n\t"
#define VPORD(d) "vpord %%zmm1, %%zmm2, %%zmm" #d "\n\t"
#define VPADDUSB(d) "vpaddusb %%zmm1, %%zmm2, %%zmm" #d "\n\t"
#define VPSUBSB(d) "vpsubsb %%zmm1, %%zmm2, %%zmm" #d "\n\t"
#define VPMAXUB(d) "vpmaxub %%zmm1, %%zmm2, %%zmm" #d "\n\t"
#define VPXORD(d) "vpxord %%zmm1, %%zmm2, %%zmm" #d "\n\t"
#define VPANDD(d) "vpandd %%zmm1, %%zmm2, %%zmm" #d "\n\t"
#define VPMINUB(d) "vpminub %%zmm1, %%zmm2, %%zmm" #d "\n\t"
#define VPAVGB(d) "vpavgb %%zmm1, %%zmm2, %%zmm" #d "\n\t"
#define VPSRLW(d) "vpsrlw $7, %%zmm1, %%zmm" #d "\n\t"
#define VPABSB(d) "vpabsb %%zmm1, %%zmm" #d "\n\t"
#define GF2P8AFFINE(d) "vgf2p8affineqb $0, %%zmm1, %%zmm2, %%zmm" #d "\n\t"
#define VPMOVM2B(d) "vpmovm2b %%k1, %%zmm" #d "\n\t"
#define LOAD(d) "vmovdqu64 " #d "*64-1024(%1), %%zmm" #d "\n\t"
#define VPMOVB2M(k) "vpmovb2m %%zmm1, %%k" #k "\n\t"
#define VPCMPUB(k) "vpcmpub $1, %%zmm1, %%zmm2, %%k" #k "\n\t"
#define VMOVDQA64(d) "vmovdqa64 %%zmm1, %%zmm" #d "\n\t"
#define STORE(d) "vmovdqu64 %%zmm" #d ", " #d "*64-1024(%1)\n\t"
#define ADD_MOV(d) VPADDB(d) "vmovdqa64 %%zmm3, %%zmm" #d "\n\t"
#define KNOTQ(k) "knotq %%k1, %%k" #k "\n\t"
#define KANDQ(k) "kandq %%k1, %%k2, %%k" #k "\n\t"
#define VPTESTMB(k) "vptestmb %%zmm1, %%zmm2, %%k" #k "\n\t"

// Mixes: twelve of the first form on zmm16-27 as above, each followed by one
// (MIX), two (MIX2) or three (MIX3) of the second on zmm28-31 or k1-k7 (whose
// forms either do not read their destination or take at most two cycles, so
// four chains of them never hold the loop back at these rates).
#define MIX(a, b)                                                                                                   \
  a(16) b(28) a(17) b(29) a(18) b(30) a(19) b(31) a(20) b(28) a(21) b(29) a(22) b(30) a(23) b(31) a(24) b(28) a(25) \
      b(29) a(26) b(30) a(27) b(31)
#define MIX2(a, b)                                                                                                  \
  a(16) b(28) b(29) a(17) b(30) b(31) a(18) b(28) b(29) a(19) b(30) b(31) a(20) b(28) b(29) a(21) b(30) b(31) a(22) \
      b(28) b(29) a(23) b(30) b(31) a(24) b(28) b(29) a(25) b(30) b(31) a(26) b(28) b(29) a(27) b(30) b(31)
#define MIX3(a, b)                                                                                                  \
  a(16) b(28) b(29) b(30) a(17) b(31) b(28) b(29) a(18) b(30) b(31) b(28) a(19) b(29) b(30) b(31) a(20) b(28) b(29) \
      b(30) a(21) b(31) b(28) b(29) a(22) b(30) b(31) b(28) a(23) b(29) b(30) b(31) a(24) b(28) b(29) b(30) a(25)   \
          b(31) b(28) b(29) a(26) b(30) b(31) b(28) a(27) b(29) b(30) b(31)
#define MIXK(a, b)                                                                                                    \
  a(16) b(1) a(17) b(2) a(18) b(3) a(19) b(4) a(20) b(5) a(21) b(6) a(22) b(7) a(23) b(1) a(24) b(2) a(25) b(3) a(26) \
      b(4) a(27) b(5)

// One byte plane of an addition box in the two-table kernel's rounds, for
// two groups (accumulator, carry, look-up registers a, c, r): the four
// table quarters loaded, each group's index copied and looked up by two
// merge-masked vpermi2b, then the carried addition. Two such planes per step
// on two register sets, so the carries' chains stay shorter than the step.
// 48 instructions: 8 loads, 8 permutes, 24 byte operations, 8 copies. The
// parameters make the variants that each change one kind of instruction
// (for timing only; they compute nothing useful): how the index is copied,
// the permutes' masks, the saturating subtraction, what the carry and the
// accumulator are rebuilt from (the chain from one plane to the next), and
// whether the tables are loaded.
#define PLANE_GROUP(a, c, r, copy, mask1, mask2, subs, carry, next)                                     \
  copy(r) "vpermi2b %%zmm19, %%zmm18, %%zmm" #r mask1                                                   \
          "\n\t"                                                                                        \
          "vpermi2b %%zmm17, %%zmm16, %%zmm" #r mask2                                                   \
          "\n\t"                                                                                        \
          "vpaddb %%zmm" #a ", %%zmm" #r ", %%zmm" #r "\n\t" subs " %%zmm" #r ", %%zmm" #a ", %%zmm" #a \
          "\n\t"                                                                                        \
          "vpminub %%zmm3, %%zmm" #a ", %%zmm" #a                                                       \
          "\n\t"                                                                                        \
          "vpaddb %%zmm" #c ", %%zmm" #r ", %%zmm" #r "\n\t" subs " %%zmm" #r ", %%zmm" #c ", %%zmm" #c \
          "\n\t"                                                                                        \
          "vpord %%zmm" #a ", %%zmm" carry(c) ", %%zmm" #c                                              \
                                              "\n\t"                                                    \
                                              "vmovdqa64 %%zmm" next(r) ", %%zmm" #a "\n\t"
#define PLANE_TABLES               \
  "vmovdqu64 0(%1), %%zmm16\n\t"   \
  "vmovdqu64 64(%1), %%zmm17\n\t"  \
  "vmovdqu64 128(%1), %%zmm18\n\t" \
  "vmovdqu64 192(%1), %%zmm19\n\t"
#define PLANES(tables, ...)                                                        \
  tables PLANE_GROUP(20, 22, 24, __VA_ARGS__) PLANE_GROUP(21, 23, 25, __VA_ARGS__) \
      tables PLANE_GROUP(26, 28, 30, __VA_ARGS__) PLANE_GROUP(27, 29, 31, __VA_ARGS__)
#define COPY_MOV(r) "vmovdqa64 %%zmm1, %%zmm" #r "\n\t"
#define COPY_LOAD(r) "vmovdqu64 256(%1), %%zmm" #r "\n\t"
#define COPY_OR(r) "vpord %%zmm1, %%zmm1, %%zmm" #r "\n\t"
#define SAME(x) #x
#define CONSTANT(x) "2"
#define KMASKS "%{%%k1%}", "%{%%k2%}"
#define ROUND_PLANES PLANES(PLANE_TABLES, COPY_MOV, KMASKS, "vpsubusb", SAME, SAME)
#define ROUND_PLANES_NOMASK PLANES(PLANE_TABLES, COPY_MOV, "", "", "vpsubusb", SAME, SAME)
#define ROUND_PLANES_NOLOAD PLANES(, COPY_MOV, KMASKS, "vpsubusb", SAME, SAME)
#define ROUND_PLANES_LOADIDX PLANES(PLANE_TABLES, COPY_LOAD, KMASKS, "vpsubusb", SAME, SAME)
#define ROUND_PLANES_ORIDX PLANES(PLANE_TABLES, COPY_OR, KMASKS, "vpsubusb", SAME, SAME)
#define ROUND_PLANES_SUBB PLANES(PLANE_TABLES, COPY_MOV, KMASKS, "vpsubb", SAME, SAME)
#define ROUND_PLANES_FREE PLANES(PLANE_TABLES, COPY_MOV, KMASKS, "vpsubusb", CONSTANT, CONSTANT)

// The two-table kernel's rounds as they issue, one half-round of one group
// (124 instructions, the counts of its loop): 4 index masks and their
// complements, 16 look-ups (a copy and two merge-masked vpermi2b, the first
// with a table quarter from memory), the additions' 34 byte operations (14
// vpaddb, 2 vpsubusb, 2 vpminub from memory, 4 vpternlogd and 4 vpshufb for
// the carries, and the 4 vpxord of box 2 with them), 4 folds (vpternlogd
// with a broadcast P byte), 6 more copies, 24 loads (the table quarters,
// three for every plane of a box and three groups, the folded planes and
// the line of ones) and 4 stores of planes. Nothing waits on anything but
// the look-up's own two permutes and, once a pass, each vpternlogd on its
// own result of the pass before, so this is what the processor gives for
// the kernel's operations, whatever their order.
#define MIX_LOOKUP(r)                 \
  "vmovdqa64 %%zmm0, %%zmm" #r        \
  "\n\t"                              \
  "vpermi2b 64(%1), %%zmm2, %%zmm" #r \
  "%{%%k1%}\n\t"                      \
  "vpermi2b %%zmm3, %%zmm4, %%zmm" #r "%{%%k2%}\n\t"
#define MIX_MASK(k1, k2) "vpmovb2m %%zmm1, %%k" #k1 "\n\tknotq %%k" #k1 ", %%k" #k2 "\n\t"
#define MIX_MIN(d) "vpminub 128(%1), %%zmm3, %%zmm" #d "\n\t"
#define MIX_FOLD(d) "vpternlogd $0x96, 8(%1)%{1to16%}, %%zmm1, %%zmm" #d "\n\t"
#define VPSHUFB(d) "vpshufb %%zmm1, %%zmm2, %%zmm" #d "\n\t"
#define MIX_LOOKUPS QOR_X12(MIX_LOOKUP) MIX_LOOKUP(16) MIX_LOOKUP(17) MIX_LOOKUP(18) MIX_LOOKUP(19)
#define MIX_CARRIES \
  VPTERNLOGD(12) VPTERNLOGD(13) VPTERNLOGD(14) VPTERNLOGD(15) VPSHUFB(28) VPSHUFB(29) VPSHUFB(30) VPSHUFB(31)
#define MIX_ADDITIONS \
  QOR_X12(VPADDB) VPADDB(28) VPADDB(29) VPSUBUSB(30) VPSUBUSB(31) MIX_MIN(28) MIX_MIN(29) MIX_CARRIES
#define MIX_XORS_FOLDS VPXORD(28) VPXORD(29) VPXORD(30) VPXORD(31) MIX_FOLD(8) MIX_FOLD(9) MIX_FOLD(10) MIX_FOLD(11)
#define MIX_COPIES VMOVDQA64(16) VMOVDQA64(17) VMOVDQA64(18) VMOVDQA64(19) VMOVDQA64(20) VMOVDQA64(21)
#define MIX_MEMORY QOR_X12(LOAD) QOR_X12(LOAD) STORE(28) STORE(29) STORE(30) STORE(31)
// The same half-round's operations that take the permutes' two pipes or
// (the ternaries) nearly a permute's slot beside them, with the masks'
// complements and the look-ups' copies as the kernel issues them: 4
// vpmovb2m and 4 knotq, 16 look-ups, 4 vpternlogd and 4 vpshufb of the
// carries, 4 folds. 68 instructions, 48 of them on those pipes.
#define MIX_FOLDS MIX_FOLD(8) MIX_FOLD(9) MIX_FOLD(10) MIX_FOLD(11)
#define HALF_ROUND_PERMUTE_PIPES \
  MIX_MASK(3, 4)                 \
  MIX_MASK(5, 6) MIX_MASK(3, 4) MIX_MASK(5, 6) MIX_LOOKUPS MIX_CARRIES MIX_FOLDS
#define HALF_ROUND_MIX \
  MIX_MASK(3, 4)       \
  MIX_MASK(5, 6) MIX_MASK(3, 4) MIX_MASK(5, 6) MIX_LOOKUPS MIX_ADDITIONS MIX_XORS_FOLDS MIX_COPIES MIX_MEMORY

// Single chains: each instruction reads the previous one's result.
#define CHAIN(op) op(16) op(16) op(16) op(16) op(16) op(16)

QOR_CASE(TputPermt2b, QOR_X12(VPERMT2B))
QOR_CASE(TputPermt2bMasked, QOR_X12(VPERMT2B_MASK))
QOR_CASE(TputPermi2b, QOR_X12(VPERMI2B))
QOR_CASE(TputPermi2bMasked, QOR_X12(VPERMI2B_MASK))
QOR_CASE(TputPermt2bMem, QOR_X12(VPERMT2B_MEM))
QOR_CASE(TputPermb, QOR_X12(VPERMB))
QOR_CASE(TputTernlog, QOR_X12(VPTERNLOGD))
QOR_CASE(TputBlend, QOR_X12(VPBLENDMB))
QOR_CASE(TputAdd, QOR_X12(VPADDB))
QOR_CASE(TputAddMasked, QOR_X12(VPADDB_MASK))
QOR_CASE(TputSubMasked, QOR_X12(VPSUBB_MASK))
QOR_CASE(TputXor, QOR_X12(VPXORD))
QOR_CASE(TputSubus, QOR_X12(VPSUBUSB))
QOR_CASE(TputOr, QOR_X12(VPORD))
QOR_CASE(MixPermSubus, MIX(VPERMT2B, VPSUBUSB))
QOR_CASE(MixPermSubus2, MIX2(VPERMT2B, VPSUBUSB))
QOR_CASE(MixPermAddus2, MIX2(VPERMT2B, VPADDUSB))
QOR_CASE(MixPermSubs2, MIX2(VPERMT2B, VPSUBSB))
QOR_CASE(MixPermMin2, MIX2(VPERMT2B, VPMINUB))
QOR_CASE(MixPermMax2, MIX2(VPERMT2B, VPMAXUB))
QOR_CASE(MixPermOr2, MIX2(VPERMT2B, VPORD))
QOR_CASE(MixPermAvg2, MIX2(VPERMT2B, VPAVGB))
QOR_CASE(MixPermXor2, MIX2(VPERMT2B, VPXORD))
QOR_CASE(TputAnd, QOR_X12(VPANDD))
QOR_CASE(TputMin, QOR_X12(VPMINUB))
QOR_CASE(TputAvg, QOR_X12(VPAVGB))
QOR_CASE(TputShift, QOR_X12(VPSRLW))
QOR_CASE(TputAbs, QOR_X12(VPABSB))
QOR_CASE(TputGf2p8, QOR_X12(GF2P8AFFINE))
QOR_CASE(TputShufb, QOR_X12(VPSHUFB))
QOR_CASE(TputMovm2b, QOR_X12(VPMOVM2B))
QOR_CASE(TputMovb2m, QOR_K12(VPMOVB2M))
QOR_CASE(TputCmpub, QOR_K12(VPCMPUB))
QOR_CASE(TputTestmb, QOR_K12(VPTESTMB))
QOR_CASE(TputLoad, QOR_X12(LOAD))
QOR_CASE(TputKnot, QOR_K12(KNOTQ))
QOR_CASE(TputKand, QOR_K12(KANDQ))
QOR_CASE(MixPermTernlog, MIX(VPERMT2B, VPTERNLOGD))
QOR_CASE(MixPermBlend, MIX(VPERMT2B, VPBLENDMB))
QOR_CASE(MixPermAdd, MIX(VPERMT2B, VPADDB))
QOR_CASE(MixPermXor, MIX(VPERMT2B, VPXORD))
QOR_CASE(MixPermMin, MIX(VPERMT2B, VPMINUB))
QOR_CASE(MixPermShift, MIX(VPERMT2B, VPSRLW))
QOR_CASE(MixPermAddMasked, MIX(VPERMT2B, VPADDB_MASK))
QOR_CASE(MixPermGf2p8, MIX(VPERMT2B, GF2P8AFFINE))
QOR_CASE(MixPermShufb, MIX(VPERMT2B, VPSHUFB))
QOR_CASE(MixPermMovb2m, MIXK(VPERMT2B, VPMOVB2M))
QOR_CASE(MixPermCmpub, MIXK(VPERMT2B, VPCMPUB))
QOR_CASE(MixPermLoad, MIX(VPERMT2B, LOAD))
QOR_CASE(MixPermKnot, MIXK(VPERMT2B, KNOTQ))
QOR_CASE(MixPermi2bMaskedKnot, MIXK(VPERMI2B_MASK, KNOTQ))
QOR_CASE(MixPermi2bMaskedMovb2m, MIXK(VPERMI2B_MASK, VPMOVB2M))
QOR_CASE(MixPermAdd2, MIX2(VPERMT2B, VPADDB))
QOR_CASE(MixPermMov, MIX(VPERMT2B, VMOVDQA64))
QOR_CASE(MixPermMov2, MIX2(VPERMT2B, VMOVDQA64))
QOR_CASE(MixPermAddMov, MIX(VPERMT2B, ADD_MOV))
QOR_CASE(MixPermStore, MIX(VPERMT2B, STORE))
QOR_CASE(TputMov, QOR_X12(VMOVDQA64))
QOR_CASE(TputStore, QOR_X12(STORE))
QOR_CASE(MixPermi2bMaskedAdd, MIX(VPERMI2B_MASK, VPADDB))
QOR_CASE(MixPermi2bMaskedAdd2, MIX2(VPERMI2B_MASK, VPADDB))
QOR_CASE(MixPermBlendAdd, MIX2(VPERMT2B, VPBLENDMB))
QOR_CASE(MixPermAdd3, MIX3(VPERMT2B, VPADDB))
QOR_CASE(MixPermTernlog2, MIX2(VPERMT2B, VPTERNLOGD))
QOR_CASE(MixPermLoad2, MIX2(VPERMT2B, LOAD))
QOR_CASE(MixPermMemLoad, MIX(VPERMT2B_MEM, LOAD))
QOR_CASE(MixTernlogAdd, MIX(VPTERNLOGD, VPADDB))
QOR_CASE(RoundPlanes, ROUND_PLANES)
QOR_CASE(RoundPlanesNoMask, ROUND_PLANES_NOMASK)
QOR_CASE(RoundPlanesNoLoad, ROUND_PLANES_NOLOAD)
QOR_CASE(RoundPlanesSubb, ROUND_PLANES_SUBB)
QOR_CASE(RoundPlanesFree, ROUND_PLANES_FREE)
QOR_CASE(RoundPlanesLoadIdx, ROUND_PLANES_LOADIDX)
QOR_CASE(RoundPlanesOrIdx, ROUND_PLANES_ORIDX)
QOR_CASE(HalfRoundMix, HALF_ROUND_MIX)
QOR_CASE(HalfRoundPermutePipes, HALF_ROUND_PERMUTE_PIPES)
QOR_CASE(MixTernlogMovb2m, MIXK(VPTERNLOGD, VPMOVB2M))
QOR_CASE(MixAddBlend, MIX(VPADDB, VPBLENDMB))

#define VPBLENDMB_CHAIN(d) "vpblendmb %%zmm1, %%zmm" #d ", %%zmm" #d "%{%%k1%}\n\t"
#define VPERMT2B_CHAIN(d) "vpermt2b %%zmm1, %%zmm2, %%zmm" #d "\n\t"
#define VPERMI2B_CHAIN(d) "vpermi2b %%zmm1, %%zmm2, %%zmm" #d "\n\t"
QOR_CASE(LatPermt2b, CHAIN(VPERMT2B_CHAIN))
QOR_CASE(LatPermi2b, CHAIN(VPERMI2B_CHAIN))
QOR_CASE(LatTernlog, CHAIN(VPTERNLOGD))
QOR_CASE(LatBlend, CHAIN(VPBLENDMB_CHAIN))
QOR_CASE(LatAdd,
         "vpaddb %%zmm16, %%zmm2, %%zmm16\n\t vpaddb %%zmm16, %%zmm2, %%zmm16\n\t"
         "vpaddb %%zmm16, %%zmm2, %%zmm16\n\t vpaddb %%zmm16, %%zmm2, %%zmm16\n\t"
         "vpaddb %%zmm16, %%zmm2, %%zmm16\n\t vpaddb %%zmm16, %%zmm2, %%zmm16\n\t")
QOR_CASE(LatMin,
         "vpminub %%zmm16, %%zmm2, %%zmm16\n\t vpminub %%zmm16, %%zmm2, %%zmm16\n\t"
         "vpminub %%zmm16, %%zmm2, %%zmm16\n\t vpminub %%zmm16, %%zmm2, %%zmm16\n\t"
         "vpminub %%zmm16, %%zmm2, %%zmm16\n\t vpminub %%zmm16, %%zmm2, %%zmm16\n\t")
// Byte to mask and back: vpmovb2m then a blend under that mask.
QOR_CASE(LatMovb2mBlend,
         "vpmovb2m %%zmm16, %%k1\n\t vpblendmb %%zmm1, %%zmm16, %%zmm16%{%%k1%}\n\t"
         "vpmovb2m %%zmm16, %%k1\n\t vpblendmb %%zmm1, %%zmm16, %%zmm16%{%%k1%}\n\t"
         "vpmovb2m %%zmm16, %%k1\n\t vpblendmb %%zmm1, %%zmm16, %%zmm16%{%%k1%}\n\t")
// A 64-byte load whose address depends on the previous load's result (zero).
QOR_CASE(LatLoad,
         "vmovq %%xmm16, %%rax\n\t vmovdqu64 (%1,%%rax), %%zmm16\n\t"
         "vmovq %%xmm16, %%rax\n\t vmovdqu64 (%1,%%rax), %%zmm16\n\t"
         "vmovq %%xmm16, %%rax\n\t vmovdqu64 (%1,%%rax), %%zmm16\n\t")

// One-cycle scalar additions in one chain: the core clock's reference.
__attribute__((noinline)) void ClockChain(long iterations) {
  long x = 0;
  asm volatile(
      "1:\n\t" QOR_REPEAT8("add %%rdx, %%rax\n\t add %%rdx, %%rax\n\t add %%rdx, %%rax\n\t"
                           "add %%rdx, %%rax\n\t add %%rdx, %%rax\n\t add %%rdx, %%rax\n\t")
      "dec %0\n\t"
      "jnz 1b\n\t"
      : "+r"(iterations), "+a"(x)
      : "d"(1L)
      : "cc");
}

// The fewest TSC ticks one run took over many short runs. A run lasts some
// 50 microseconds, well inside a time slice, so on a shared machine most runs
// are never interrupted, and the fewest ticks are the processor's own figure.
std::uint64_t FewestTicks(void (*run)(long), long iterations) {
  std::uint64_t fewest = ~std::uint64_t{0};
  for (int i = 0; i < kRuns; ++i) {
    const std::uint64_t t0 = __rdtsc();
    run(iterations);
    const std::uint64_t t1 = __rdtsc();
    fewest = std::min(fewest, t1 - t0);
  }
  return fewest;
}

// TSC ticks per core cycle.
double TicksPerCycle() { return static_cast<double>(FewestTicks(ClockChain, kIterations)) / (kIterations * 8.0 * 6.0); }

// The VBMI kernels on 12 KiB (1536 blocks: whole strides of one, two and
// three groups of 64, in and out of the first-level cache), in TSC ticks.
// The fewest ticks `run` took over kRuns runs.
template <class Run>
std::uint64_t FewestTicksOf(Run run) {
  std::uint64_t fewest = ~std::uint64_t{0};
  for (int i = 0; i < kRuns; ++i) {
    const std::uint64_t t0 = __rdtsc();
    run();
    const std::uint64_t t1 = __rdtsc();
    fewest = std::min(fewest, t1 - t0);
  }
  return fewest;
}

// The VBMI kernels on 12 KiB (1536 blocks: whole strides of one, two and
// three groups of 64, in and out of the first-level cache), in cycles per
// byte, and OpenSSL's BF_ecb_encrypt on the same bytes as the reference:
// the fastest run of each, so a figure holds on a busy machine too.
void TimeKernels(double ticksPerCycle) {
  namespace k = qor::blowfish_kernels;
  constexpr std::size_t kBytes = 12 * 1024;
  auto key = std::make_unique<qor::BlowfishPreparedKey>();
  const std::uint8_t secret[] = "bound bench key";
  qor::BlowfishPrepareKey(key.get(), secret, qor::ScheduleKeyLength(sizeof secret - 1));
  BF_KEY peer;
  BF_set_key(&peer, sizeof secret - 1, secret);
  alignas(64) static std::uint8_t data[kBytes];
  for (std::size_t i = 0; i < kBytes; ++i) data[i] = static_cast<std::uint8_t>(i * 131);
  const double openssl = static_cast<double>(FewestTicksOf([&] {
                           for (std::size_t at = 0; at < kBytes; at += 8) {
                             BF_ecb_encrypt(&data[at], &data[at], &peer, BF_ENCRYPT);
                           }
                         })) /
                         ticksPerCycle / kBytes;
  std::printf("OpenSSL BF_ecb_encrypt            %6.3f cycles per byte\n", openssl);
  std::vector<const k::Kernel*> kernels(k::SupportedKernels().begin(), k::SupportedKernels().end());
#ifdef QOR_VBMI_EIGHT_STAND_IN
  // What 32-bit builds run on AMD, built within zmm0-7 for x86-64.
  kernels.push_back(&k::kAvx512VbmiEight);
#endif
  for (const k::Kernel* kernel : kernels) {
    if (std::strncmp(kernel->name, "avx512-vbmi", 11) != 0) continue;
    for (const bool encrypt : {true, false}) {
      const k::BlockFunction run = encrypt ? kernel->encrypt : kernel->decrypt;
      const double cycles =
          static_cast<double>(FewestTicksOf([&] { run(*key, data, data, kBytes / 8); })) / ticksPerCycle / kBytes;
      std::printf("kernel %-21s %s %6.3f cycles per byte, %5.2fx OpenSSL\n", kernel->name,
                  encrypt ? "encrypt" : "decrypt", cycles, openssl / cycles);
    }
  }
}

struct Case {
  const char* name;
  void (*run)(long);
  int perPass;   // instructions in one unrolled body (before the eight copies)
  bool latency;  // a chain: report cycles per instruction
};

bool HasVbmi() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
  const bool f = (b >> 16) & 1, bw = (b >> 30) & 1, vbmi = (c >> 1) & 1, gfni = (c >> 8) & 1;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0 || ((c >> 27) & 1) == 0) return false;
  // The operating system saves the opmask and all 512-bit state.
  unsigned lo = 0, hi = 0;
  asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return f && bw && vbmi && gfni && (lo & 0xE6) == 0xE6;
}

}  // namespace

int main() {
  if (!HasVbmi()) {
    std::puts("SKIP: this processor (or its operating system) lacks AVX-512 F/BW/VBMI or GFNI");
    return 77;
  }
  const Case cases[] = {
      {"vpermt2b zmm", TputPermt2b, 12, false},
      {"vpermt2b zmm{k} (merge)", TputPermt2bMasked, 12, false},
      {"vpermi2b zmm", TputPermi2b, 12, false},
      {"vpermi2b zmm{k} (merge)", TputPermi2bMasked, 12, false},
      {"vpermt2b zmm, m512 (table operand from memory)", TputPermt2bMem, 12, false},
      {"vpermb zmm", TputPermb, 12, false},
      {"vpternlogd zmm", TputTernlog, 12, false},
      {"vpblendmb zmm{k}", TputBlend, 12, false},
      {"vpaddb zmm", TputAdd, 12, false},
      {"vpaddb zmm{k} (merge)", TputAddMasked, 12, false},
      {"vpsubb zmm{k} (merge)", TputSubMasked, 12, false},
      {"vpxord zmm", TputXor, 12, false},
      {"vpsubusb zmm", TputSubus, 12, false},
      {"vpord zmm", TputOr, 12, false},
      {"mix vpermt2b + vpsubusb", MixPermSubus, 24, false},
      {"mix vpermt2b + 2 vpsubusb", MixPermSubus2, 36, false},
      {"mix vpermt2b + 2 vpaddusb", MixPermAddus2, 36, false},
      {"mix vpermt2b + 2 vpsubsb", MixPermSubs2, 36, false},
      {"mix vpermt2b + 2 vpminub", MixPermMin2, 36, false},
      {"mix vpermt2b + 2 vpmaxub", MixPermMax2, 36, false},
      {"mix vpermt2b + 2 vpord", MixPermOr2, 36, false},
      {"mix vpermt2b + 2 vpavgb", MixPermAvg2, 36, false},
      {"mix vpermt2b + 2 vpxord", MixPermXor2, 36, false},
      {"vpandd zmm", TputAnd, 12, false},
      {"vpminub zmm", TputMin, 12, false},
      {"vpavgb zmm", TputAvg, 12, false},
      {"vpsrlw zmm, imm", TputShift, 12, false},
      {"vpabsb zmm", TputAbs, 12, false},
      {"vgf2p8affineqb zmm", TputGf2p8, 12, false},
      {"vpshufb zmm", TputShufb, 12, false},
      {"vpmovm2b zmm, k", TputMovm2b, 12, false},
      {"vpmovb2m k, zmm", TputMovb2m, 12, false},
      {"vpcmpub k, zmm", TputCmpub, 12, false},
      {"vptestmb k, zmm", TputTestmb, 12, false},
      {"vmovdqu64 zmm, m512 (L1)", TputLoad, 12, false},
      {"knotq k", TputKnot, 12, false},
      {"kandq k", TputKand, 12, false},
      {"mix vpermt2b + vpternlogd", MixPermTernlog, 24, false},
      {"mix vpermt2b + vpblendmb", MixPermBlend, 24, false},
      {"mix vpermt2b + vpaddb", MixPermAdd, 24, false},
      {"mix vpermt2b + vpxord", MixPermXor, 24, false},
      {"mix vpermt2b + vpminub", MixPermMin, 24, false},
      {"mix vpermt2b + vpsrlw", MixPermShift, 24, false},
      {"mix vpermt2b + vpaddb{k}", MixPermAddMasked, 24, false},
      {"mix vpermt2b + vgf2p8affineqb", MixPermGf2p8, 24, false},
      {"mix vpermt2b + vpshufb", MixPermShufb, 24, false},
      {"mix vpermt2b + vpmovb2m", MixPermMovb2m, 24, false},
      {"mix vpermt2b + vpcmpub", MixPermCmpub, 24, false},
      {"mix vpermt2b + load", MixPermLoad, 24, false},
      {"mix vpermt2b + knotq", MixPermKnot, 24, false},
      {"mix vpermi2b{k} + knotq", MixPermi2bMaskedKnot, 24, false},
      {"mix vpermi2b{k} + vpmovb2m", MixPermi2bMaskedMovb2m, 24, false},
      {"mix vpermt2b + 2 vpaddb", MixPermAdd2, 36, false},
      {"vmovdqa64 zmm, zmm (register copy)", TputMov, 12, false},
      {"vmovdqu64 m512, zmm (L1)", TputStore, 12, false},
      {"mix vpermt2b + vmovdqa64 zmm, zmm", MixPermMov, 24, false},
      {"mix vpermt2b + 2 vmovdqa64 zmm, zmm", MixPermMov2, 36, false},
      {"mix vpermt2b + vpaddb + vmovdqa64 zmm, zmm", MixPermAddMov, 36, false},
      {"mix vpermt2b + store", MixPermStore, 24, false},
      {"mix vpermi2b{k} + vpaddb", MixPermi2bMaskedAdd, 24, false},
      {"mix vpermi2b{k} + 2 vpaddb", MixPermi2bMaskedAdd2, 36, false},
      {"mix vpermt2b + 2 vpblendmb", MixPermBlendAdd, 36, false},
      {"mix vpermt2b + 3 vpaddb", MixPermAdd3, 48, false},
      {"mix vpermt2b + 2 vpternlogd", MixPermTernlog2, 36, false},
      {"mix vpermt2b + 2 loads", MixPermLoad2, 36, false},
      {"mix vpermt2b m512 + load", MixPermMemLoad, 24, false},
      {"mix vpternlogd + vpaddb", MixTernlogAdd, 24, false},
      {"two-table kernel, addition planes (48 instructions)", RoundPlanes, 48, false},
      {"  the same, permutes unmasked", RoundPlanesNoMask, 48, false},
      {"  the same without the table loads", RoundPlanesNoLoad, 40, false},
      {"  the same with vpsubb for vpsubusb", RoundPlanesSubb, 48, false},
      {"  the same with no chain between planes", RoundPlanesFree, 48, false},
      {"  the same, each index loaded, not copied", RoundPlanesLoadIdx, 48, false},
      {"  the same, each index copied by vpord", RoundPlanesOrIdx, 48, false},
      {"two-table kernel, a half-round's operations (124)", HalfRoundMix, 124, false},
      {"  of them the permute pipes' operations (68)", HalfRoundPermutePipes, 68, false},
      {"mix vpternlogd + vpmovb2m", MixTernlogMovb2m, 24, false},
      {"mix vpaddb + vpblendmb", MixAddBlend, 24, false},
      {"latency vpermt2b (table to result)", LatPermt2b, 6, true},
      {"latency vpermi2b (index to result)", LatPermi2b, 6, true},
      {"latency vpternlogd", LatTernlog, 6, true},
      {"latency vpblendmb", LatBlend, 6, true},
      {"latency vpaddb", LatAdd, 6, true},
      {"latency vpminub", LatMin, 6, true},
      {"latency vpmovb2m + vpblendmb (pair)", LatMovb2mBlend, 3, true},
      {"latency vmovq + load (pair, L1)", LatLoad, 3, true},
  };
  char brand[49] = {};
  {
    unsigned r[12] = {};
    for (unsigned i = 0; i < 3; ++i) {
      __get_cpuid(0x80000002u + i, &r[4 * i], &r[4 * i + 1], &r[4 * i + 2], &r[4 * i + 3]);
    }
    std::copy_n(reinterpret_cast<const char*>(r), 48, brand);
  }
  unsigned a = 0, b = 0, c = 0, d = 0;
  __get_cpuid(1, &a, &b, &c, &d);
  const unsigned family = ((a >> 8) & 0xF) + ((a >> 20) & 0xFF);
  const unsigned model = ((a >> 4) & 0xF) | (((a >> 16) & 0xF) << 4);
  const double ticks = TicksPerCycle();
  std::printf("%s, family %u model %u\n", brand, family, model);
  std::printf("core clock %.2f TSC ticks per cycle; fastest of %d runs of %ld loop passes each\n", ticks, kRuns,
              kIterations);
  for (const Case& k : cases) {
    const double cycles = static_cast<double>(FewestTicks(k.run, kIterations)) / ticks;
    const double insns = kIterations * 8.0 * k.perPass;
    if (k.latency) {
      std::printf("%-52s %6.2f cycles\n", k.name, cycles / insns);
    } else {
      std::printf("%-52s %6.2f per cycle\n", k.name, insns / cycles);
    }
  }
  TimeKernels(ticks);
  // The clock again: a figure above is only as good as the clock held still.
  std::printf("core clock at the end %.2f TSC ticks per cycle\n", TicksPerCycle());
  return 0;
}

#else
int main() {
  std::puts("SKIP: x86-64 only");
  return 77;
}
#endif
