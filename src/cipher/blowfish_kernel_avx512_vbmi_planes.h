// The byte-plane machinery both VBMI kernel files share: the transpose of 64
// blocks into eight byte planes and back, and the block runner; and the
// round function over the planes, templates over the way an S-box plane is
// looked up (the Lookup policy), which blowfish_kernel_avx512_vbmi.cpp
// instantiates twice (the eight-register kernel runs its own rounds). Only
// those two files include this header, each into its own anonymous
// namespace, so each instantiates the templates with its own compiler flags
// (the eight-register file is built for x86-64 with zmm8-31 reserved, see
// CMakeLists.txt).
#pragma once

#include "cipher/blowfish_kernels.h"
#include "cipher/blowfish_lengths.h"

#if QOR_CIPHER_X86_KERNELS

#include <immintrin.h>

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "cipher/blowfish_vbmi_lanes.h"
#include "support/secure_wipe.h"

// Every function that touches a 512-bit register carries the target, so the
// file builds in a baseline build and only runs when dispatch has checked the
// processor. The helpers are forced inline so their register arrays dissolve
// into registers in the one function that uses them.
#define QOR_VBMI_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi")))
#define QOR_VBMI_INLINE QOR_VBMI_TARGET __attribute__((always_inline)) inline

// GCC 12's unmasked vpermb intrinsic starts from a deliberately undefined
// vector (_mm512_undefined_epi32), which -Wuninitialized reports wherever it
// is inlined; the value is never read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace qor::blowfish_kernels {
namespace {

constexpr std::size_t kLanes = kWideGroupBlocks;  // blocks per group: one byte lane each
constexpr std::size_t kGroupBytes = kLanes * kBlockBytes;

// ---------------------------------------------------------------------------
// The transpose. Eight loaded registers (8 blocks each, bytes in memory order)
// become eight planes in three stages; each stage combines registers in pairs
// with two-source byte permutes, halving the byte positions and doubling the
// blocks per register. Stage by stage (s = which source of the pair, i = block
// within a source's run, j = byte position):
//   stage 1: out_h[16j + 8s + i]   = src_s[8i + j + 4h]     (h: bytes 0-3 / 4-7)
//   stage 2: out_g[32j + 16s + m]  = src_s[16(j + 2g) + m]  (m < 16)
//   stage 3: out_e[32s + n]        = src_s[32e + n]         (n < 32)
// The block order inside a plane does not matter as long as the way back is
// the exact inverse, which is derived from the same tables.

using PermuteIndex = std::array<std::uint8_t, 64>;

struct StagePermutes {
  PermuteIndex out[2];  // out[o] selects output o from (first, second)
};

constexpr StagePermutes TransposeStage(int stage) {
  StagePermutes st{};
  for (int o = 0; o < 2; ++o) {
    for (int pos = 0; pos < 64; ++pos) {
      int from = 0;
      if (stage == 1) {
        const int j = pos / 16, s = pos / 8 % 2, i = pos % 8;
        from = 64 * s + 8 * i + j + 4 * o;
      } else if (stage == 2) {
        const int j = pos / 32, s = pos / 16 % 2, m = pos % 16;
        from = 64 * s + 16 * (j + 2 * o) + m;
      } else {
        const int s = pos / 32, n = pos % 32;
        from = 64 * s + 32 * o + n;
      }
      st.out[o][static_cast<std::size_t>(pos)] = static_cast<std::uint8_t>(from);
    }
  }
  return st;
}

// The way back through one stage: source byte `from` of the forward step went
// to position `pos` of output o, so the inverse reads it from there.
constexpr StagePermutes InverseStage(const StagePermutes& forward) {
  StagePermutes inv{};
  for (int o = 0; o < 2; ++o) {
    for (int pos = 0; pos < 64; ++pos) {
      const int from = forward.out[o][static_cast<std::size_t>(pos)];
      inv.out[from / 64][static_cast<std::size_t>(from % 64)] = static_cast<std::uint8_t>(64 * o + pos);
    }
  }
  return inv;
}

constexpr StagePermutes kForward[3] = {TransposeStage(1), TransposeStage(2), TransposeStage(3)};
constexpr StagePermutes kInverse[3] = {InverseStage(kForward[0]), InverseStage(kForward[1]), InverseStage(kForward[2])};

QOR_VBMI_INLINE __m512i Index(const PermuteIndex& index) { return _mm512_loadu_si512(index.data()); }

// One stage over N registers: pairs (r, r + half) within each run of `span`
// registers give outputs r and r + half.
template <std::size_t N>
QOR_VBMI_INLINE void Stage(const StagePermutes& st, const __m512i (&in)[N], __m512i (&out)[N], std::size_t span) {
  const __m512i first = Index(st.out[0]);
  const __m512i second = Index(st.out[1]);
  const std::size_t half = span / 2;
#pragma GCC unroll 8
  for (std::size_t r = 0; r < N; ++r) {
    if (r % span >= half) continue;
    out[r] = _mm512_permutex2var_epi8(in[r], first, in[r + half]);
    out[r + half] = _mm512_permutex2var_epi8(in[r], second, in[r + half]);
  }
}

// Stage 1 pairs registers r and r + 4 and leaves bytes 0-3 in the lower four
// outputs; stage 2 pairs within each four, stage 3 within each two. The
// planes come out in byte order: plane j is byte j of every block.
QOR_VBMI_INLINE void LoadPlanes(const std::uint8_t* input, __m512i (&planes)[8]) {
  __m512i a[8];
  __m512i b[8];
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) a[r] = _mm512_loadu_si512(input + 64 * r);
  // Pairs (r, r + 4): bytes 0-3 go to registers 0-3, bytes 4-7 to 4-7.
  Stage(kForward[0], a, b, 8);
  // Pairs (r, r + 2) in each four: bytes {0,1} to 0 and 1, {2,3} to 2 and 3, ...
  Stage(kForward[1], b, a, 4);
  // Pairs (r, r + 1): register r holds byte r of all 64 blocks.
  Stage(kForward[2], a, b, 2);
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) planes[r] = b[r];
}

QOR_VBMI_INLINE void StorePlanes(const __m512i (&planes)[8], std::uint8_t* output) {
  __m512i a[8];
  __m512i b[8];
  Stage(kInverse[2], planes, a, 2);
  Stage(kInverse[1], a, b, 4);
  Stage(kInverse[0], b, a, 8);
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) _mm512_storeu_si512(output + 64 * r, a[r]);
}

// ---------------------------------------------------------------------------
// The round function over byte planes.
//
// Cost per half-round and 64 blocks, with pairs: 32 two-table permutes, 4
// index masks (vpmovb2m), 64 table loads shared by the groups in flight,
// and about 46 byte operations for the two additions, the XOR and the P
// word. On Zen 5 the permutes and vpmovb2m issue on two of the four vector
// pipes, two at most a cycle; the byte operations on any of the four, four
// a cycle in all: 78 operations as compiled (GCC merges the fold's two XORs
// into one vpternlogd), a bound of about 20 cycles, where the kernel takes
// 32-35 (docs/performance.md, "The bound on Zen 5").

// The S-box byte planes as the kernel reads them: plane k of box b is the
// 256 bytes at (4 * b + k) * 256.
using SBoxPlanes = std::uint8_t[4][4][256];

// One byte plane of a 32-bit addition: sum = acc + addend + carry-in, and the
// carry out of it (0 or 1 in each byte) for the next plane. The carry out is
// set when acc + addend wraps (the sum below acc), or when a carry-in meets
// a byte of 0xFF (the sum 0 with a carry-in of 1); the two never coincide.
// Only two-source byte operations: on Zen 5 they issue on all four vector
// pipes beside the permutes, where vpternlogd competes with them.
template <bool First, bool Last>
QOR_VBMI_INLINE __m512i AddPlane(__m512i acc, __m512i addend, __m512i& carry) {
  const __m512i partial = _mm512_add_epi8(acc, addend);
  const __m512i sum = First ? partial : _mm512_add_epi8(partial, carry);
  if constexpr (!Last) {
    const __m512i wrapped = _mm512_min_epu8(_mm512_subs_epu8(acc, partial), _mm512_set1_epi8(1));
    carry = First ? wrapped : _mm512_or_si512(wrapped, _mm512_subs_epu8(carry, sum));
  }
  return sum;
}

template <int Box, int Plane>
QOR_VBMI_INLINE __m512i Combine(__m512i acc, __m512i looked, __m512i& carry) {
  if constexpr (Box == 0) {
    return looked;
  } else if constexpr (Box == 2) {
    return _mm512_xor_si512(acc, looked);
  } else {
    return AddPlane<Plane == 0, Plane == 3>(acc, looked, carry);
  }
}

template <std::size_t G>
using GroupPlanes = __m512i[G][8];

// F over the planes Src..Src+3 of every group, folded into Dst..Dst+3 together
// with the next P word: dst ^= F(src) ^ p. F(x) = ((S0[x3] + S1[x2]) ^ S2[x1])
// + S3[x0] with x3 the most significant byte, so box b is indexed by plane
// Src + 3 - b. Each table plane is loaded once for all groups.
template <class L, std::size_t G, int Src, int Dst, int Box, int Plane>
QOR_VBMI_INLINE void BoxPlane(const SBoxPlanes& sbox, GroupPlanes<G>& x, __m512i (&acc)[G][4],
                              const typename L::Mask (&where)[G], __m512i (&carry)[G], const std::uint32_t* p) {
  const typename L::Table table = L::Load(sbox[Box][Plane]);
#pragma GCC unroll 4
  for (std::size_t g = 0; g < G; ++g) {
    const __m512i looked = L::Lookup(table, x[g][Src + 3 - Box], where[g]);
    acc[g][Plane] = Combine<Box, Plane>(acc[g][Plane], looked, carry[g]);
    if constexpr (Box == 3) {
      const __m512i keyed = _mm512_xor_si512(x[g][Dst + Plane], _mm512_set1_epi32(static_cast<int>(p[Plane])));
      x[g][Dst + Plane] = _mm512_xor_si512(keyed, acc[g][Plane]);
    }
  }
}

template <class L, std::size_t G, int Src, int Dst, int Box>
QOR_VBMI_INLINE void RunBox(const SBoxPlanes& sbox, GroupPlanes<G>& x, __m512i (&acc)[G][4], const std::uint32_t* p) {
  typename L::Mask where[G];
  __m512i carry[G];
#pragma GCC unroll 4
  for (std::size_t g = 0; g < G; ++g) {
    where[g] = L::MaskOf(x[g][Src + 3 - Box]);
    carry[g] = _mm512_setzero_si512();
  }
  BoxPlane<L, G, Src, Dst, Box, 0>(sbox, x, acc, where, carry, p);
  BoxPlane<L, G, Src, Dst, Box, 1>(sbox, x, acc, where, carry, p);
  BoxPlane<L, G, Src, Dst, Box, 2>(sbox, x, acc, where, carry, p);
  BoxPlane<L, G, Src, Dst, Box, 3>(sbox, x, acc, where, carry, p);
}

template <class L, std::size_t G, int Src, int Dst>
QOR_VBMI_INLINE void HalfRound(const SBoxPlanes* sbox, GroupPlanes<G>& x, const std::uint32_t* p) {
  // The tables are read afresh in every round: left to itself the compiler
  // hoists all 64 table registers out of the round loop and copies them to
  // its own stack slots on every call, which costs more than it saves.
  asm("" : "+r"(sbox));
  if constexpr (L::kGroupsSideBySide || G == 1) {
    __m512i acc[G][4];
    RunBox<L, G, Src, Dst, 0>(*sbox, x, acc, p);
    RunBox<L, G, Src, Dst, 1>(*sbox, x, acc, p);
    RunBox<L, G, Src, Dst, 2>(*sbox, x, acc, p);
    RunBox<L, G, Src, Dst, 3>(*sbox, x, acc, p);
  } else {
    // One group's half-round after the other's: the processor still
    // overlaps them, and only one group's accumulators and masks are live.
#pragma GCC unroll 4
    for (std::size_t g = 0; g < G; ++g) {
      HalfRound<L, 1, Src, Dst>(sbox, *reinterpret_cast<GroupPlanes<1>*>(&x[g]), p);
    }
  }
}

// GCC cannot realign the stack in Windows x64 code, whose unwind data has no
// way to describe a realigned frame (GCC bug 54412). It still gives a
// function's 64-byte spill slots offsets that are multiples of 64 from the
// stack pointer, but the stack pointer itself is only 16-byte aligned there,
// so three frames in four put every slot across two cache lines (GCC for
// mingw spills with unaligned moves). The compiled three-group pair rounds
// spilled about 19 registers a half-round and group; with their slots split,
// the x86-64 DLL ran 1 MiB at 0.83 of the Linux module on Zen 4 (those rounds
// are now in assembly, and spill nothing; the two-group quarter rounds still
// spill). So there the rounds report how far
// their frame fell from a 64-byte boundary, and RunBlocks lowers its own
// stack by that much before it calls them again: the frame then falls on the
// boundary for every later call. Everywhere else GCC realigns the frame
// itself and the report is 0.
#if defined(_WIN64) && defined(__GNUC__) && !defined(__clang__)
#define QOR_VBMI_FRAME_REPORT 1
#else
#define QOR_VBMI_FRAME_REPORT 0
#endif

// P words in the order the network uses them (reversed for deciphering), each
// byte repeated across a 32-bit word so one broadcast covers a plane.
struct PWalk {
  std::uint32_t splat[18][4];
};

// G groups of 64 blocks, from `input` to `output` (which may be the same).
// Planes 0-3 are the left half, 4-7 the right. As in the one-block network,
// two half-rounds per step keep the halves in place; the final exchange is
// the order in which the planes go back.
//
// Returns how far its own frame lies past a 64-byte boundary (see
// QOR_VBMI_FRAME_REPORT). Never inlined, so that the frame is its own.
template <class L, std::size_t G>
QOR_VBMI_TARGET __attribute__((noinline)) std::size_t RunGroups(const SBoxPlanes* sbox, const PWalk& walk,
                                                                const std::uint8_t* input,
                                                                std::uint8_t* output) noexcept {
  std::size_t frameOffset = 0;
#if QOR_VBMI_FRAME_REPORT
  // The stack pointer stays where the prologue put it: the rounds call nothing.
  std::uintptr_t stack;
  asm("mov %%rsp, %0" : "=r"(stack));
  frameOffset = stack % 64;
#endif
  __m512i x[G][8];
#pragma GCC unroll 4
  for (std::size_t g = 0; g < G; ++g) {
    LoadPlanes(input + kGroupBytes * g, x[g]);
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      x[g][k] = _mm512_xor_si512(x[g][k], _mm512_set1_epi32(static_cast<int>(walk.splat[0][k])));
    }
  }
  for (int w = 1; w < 17; w += 2) {
    HalfRound<L, G, 0, 4>(sbox, x, walk.splat[w]);
    HalfRound<L, G, 4, 0>(sbox, x, walk.splat[w + 1]);
  }
#pragma GCC unroll 4
  for (std::size_t g = 0; g < G; ++g) {
    const __m512i out[8] = {_mm512_xor_si512(x[g][4], _mm512_set1_epi32(static_cast<int>(walk.splat[17][0]))),
                            _mm512_xor_si512(x[g][5], _mm512_set1_epi32(static_cast<int>(walk.splat[17][1]))),
                            _mm512_xor_si512(x[g][6], _mm512_set1_epi32(static_cast<int>(walk.splat[17][2]))),
                            _mm512_xor_si512(x[g][7], _mm512_set1_epi32(static_cast<int>(walk.splat[17][3]))),
                            x[g][0],
                            x[g][1],
                            x[g][2],
                            x[g][3]};
    StorePlanes(out, output + kGroupBytes * g);
  }
  return frameOffset;
}

// For rounds written in assembly, which address the planes by offsets of
// their own: G groups' planes in a stack buffer, group g at 512 * g, plane j
// at 64 * j, on a cache line yet of unknown alignment to the compiler, so
// that it emits unaligned moves only (32-bit Windows stacks are 4-byte
// aligned). The buffer holds `Extra` bytes of the rounds' own after the
// groups, and is wiped when it goes out of scope. RunBlocks holds one for a
// whole call, so it is wiped once a call rather than once a pass: the
// passes of a 1 MiB call would otherwise wipe 1.1 MB of stack, which took
// 2-3% of the call in x86-64 code and 6% in 32-bit code (a 32-bit C
// library's memset stores 16 bytes at a time).
//
// What such rounds assume of the data they address: the S-box planes, box b
// plane k at 256 * (4 * b + k), each plane two 128-entry tables of two
// 64-byte quarters; a P word as four 32-bit splats, byte plane k at 4 * k.
static_assert(sizeof(__m512i) == 64, "a quarter table, and a byte plane of a group, is one zmm register");
static_assert(std::extent_v<SBoxPlanes, 0> == 4 && std::extent_v<SBoxPlanes, 1> == 4 &&
                  std::extent_v<SBoxPlanes, 2> == 256 && sizeof(SBoxPlanes) == 4 * 4 * 256,
              "box b plane k of the S-box planes at 256 * (4 * b + k)");
static_assert(sizeof(PWalk::splat[0]) == 4 * sizeof(std::uint32_t) && sizeof(std::uint32_t) == 4,
              "a P word's byte plane k splat at 4 * k, broadcast as one 32-bit element");
static_assert(kGroupBytes == 8 * 64, "group g at 512 * g, its plane j at 64 * j");

template <std::size_t G, std::size_t Extra>
struct StackPlanes {
  std::uint8_t storage[G * kGroupBytes + Extra + 64];

  StackPlanes() = default;
  StackPlanes(const StackPlanes&) = delete;
  StackPlanes& operator=(const StackPlanes&) = delete;
  ~StackPlanes() { SecureWipe(storage, sizeof storage); }

  std::uint8_t* Planes() noexcept {
    std::uint8_t* x = storage + (-reinterpret_cast<std::uintptr_t>(storage) & 63);
    asm("" : "+r"(x));
    return x;
  }
};

// The transposes between blocks in memory and planes in memory, for rounds
// written in assembly. Each runs as two halves of four registers: a half
// takes one output of every first-stage pair and then needs nothing of the
// other half, so a half's planes, its two permute indices and a scratch
// register fit in the eight vector registers 32-bit x86 has. Done in one,
// the transpose needs sixteen, and a 32-bit build spills about twenty of
// them each way for every group.
//
// In: half h is the first stage's output h of every pair (r, r + 4), then
// the second and third stages within those four registers: planes 4h-4h+3.
// The first P word goes to planes 0-3, the left half.
template <std::size_t G>
QOR_VBMI_INLINE void PlanesIn(const PWalk& walk, const std::uint8_t* input, std::uint8_t* x) {
  for (std::size_t g = 0; g < G; ++g) {
    const std::uint8_t* blocks = input + kGroupBytes * g;
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
      const __m512i index = Index(kForward[0].out[h]);
      __m512i a[4];
      __m512i b[4];
#pragma GCC unroll 4
      for (int r = 0; r < 4; ++r) {
        a[r] = _mm512_permutex2var_epi8(_mm512_loadu_si512(blocks + 64 * r), index,
                                        _mm512_loadu_si512(blocks + 64 * (r + 4)));
      }
      Stage(kForward[1], a, b, 4);
      Stage(kForward[2], b, a, 2);
#pragma GCC unroll 4
      for (int k = 0; k < 4; ++k) {
        if (h == 0) a[k] = _mm512_xor_si512(a[k], _mm512_set1_epi32(static_cast<int>(walk.splat[0][k])));
        _mm512_storeu_si512(x + kGroupBytes * g + 64 * (4 * h + k), a[k]);
      }
    }
  }
}

// Out: the last P word and the final exchange of the halves make the
// registers p = planes 4-7 ^ P, planes 0-3; the inverse stages run in
// reverse order. Half h takes output h of every third-stage pair (p[2j],
// p[2j + 1]): registers 2j + h, j = 0-3, which pair among themselves in the
// second stage (span 2 here) and the first (span 4), and come out as the
// blocks' registers h, h + 2, h + 4 and h + 6.
template <std::size_t G>
QOR_VBMI_INLINE void PlanesOut(const PWalk& walk, const std::uint8_t* x, std::uint8_t* output) {
  for (std::size_t g = 0; g < G; ++g) {
    const std::uint8_t* planes = x + kGroupBytes * g;
    std::uint8_t* blocks = output + kGroupBytes * g;
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
      const __m512i index = Index(kInverse[2].out[h]);
      __m512i a[4];
      __m512i b[4];
#pragma GCC unroll 4
      for (int j = 0; j < 4; ++j) {
        // p[2j] and p[2j + 1]: planes 4-7 with the P word for j < 2, 0-3 after.
        const int plane = (2 * j + 4) % 8;
        __m512i first = _mm512_loadu_si512(planes + 64 * plane);
        __m512i second = _mm512_loadu_si512(planes + 64 * (plane + 1));
        if (j < 2) {
          first = _mm512_xor_si512(first, _mm512_set1_epi32(static_cast<int>(walk.splat[17][2 * j])));
          second = _mm512_xor_si512(second, _mm512_set1_epi32(static_cast<int>(walk.splat[17][2 * j + 1])));
        }
        a[j] = _mm512_permutex2var_epi8(first, index, second);
      }
      Stage(kInverse[1], a, b, 2);
      Stage(kInverse[0], b, a, 4);
#pragma GCC unroll 4
      for (int j = 0; j < 4; ++j) _mm512_storeu_si512(blocks + 64 * (h + 2 * j), a[j]);
    }
  }
}

// A policy whose rounds keep the groups' planes in a stack buffer (rounds in
// assembly) says how many bytes of its own it needs after them, and runs
// its groups with its own RunGroups<G>, given the call's buffer; the others
// use the one above, which keeps the planes in registers.
template <class L>
concept KeepsPlanesInBuffer = requires {
  { L::kBufferExtraBytes } -> std::convertible_to<std::size_t>;
};

struct NoPlanesBuffer {
  std::uint8_t* Planes() noexcept { return nullptr; }
};

template <class L>
struct PlanesBufferOf {
  using type = NoPlanesBuffer;
};

template <KeepsPlanesInBuffer L>
struct PlanesBufferOf<L> {
  using type = StackPlanes<L::kGroupsInFlight, L::kBufferExtraBytes>;
};

template <class L, std::size_t G>
inline std::size_t RunGroupsOf(const SBoxPlanes* sbox, const PWalk& walk, const std::uint8_t* input,
                               std::uint8_t* output, [[maybe_unused]] std::uint8_t* planes) noexcept {
  if constexpr (KeepsPlanesInBuffer<L>) {
    L::template RunGroups<G>(sbox, walk, input, output, planes);
    return 0;
  } else {
    return RunGroups<L, G>(sbox, walk, input, output);
  }
}

template <class L, bool Backward>
QOR_KERNEL_ENTRY void RunBlocks(const BlowfishPreparedKey& key, const std::uint8_t* input, std::uint8_t* output,
                                std::size_t blocks) noexcept {
  constexpr std::size_t kStride = kLanes * L::kGroupsInFlight;
  if (blocks >= kLanes) {
    // The prepared key's type puts the planes on a cache-line boundary, so
    // the 4 KiB of table loads in every round never straddle two lines.
    PWalk walk;
    for (std::size_t w = 0; w < 18; ++w) {
      const std::uint32_t word = key.schedule.P[Backward ? 17 - w : w];
      for (std::size_t k = 0; k < 4; ++k) {
        walk.splat[w][k] = (word >> (8 * k) & 0xFFu) * 0x01010101u;
      }
    }
    const SBoxPlanes* sbox = &key.sboxBytePlanes;
    typename PlanesBufferOf<L>::type buffer;
    std::uint8_t* planes = buffer.Planes();
    [[maybe_unused]] bool frameLowered = false;
    for (; blocks >= kStride; blocks -= kStride) {
      [[maybe_unused]] const std::size_t frameOffset =
          RunGroupsOf<L, L::kGroupsInFlight>(sbox, walk, input, output, planes);
      input += kStride * kBlockBytes;
      output += kStride * kBlockBytes;
#if QOR_VBMI_FRAME_REPORT
      // Once, after the first call has reported: a multiple of 16, which is
      // what the allocation rounds to; the asm keeps the compiler from
      // dropping an allocation nothing reads.
      if (!frameLowered) {
        void* lowered = __builtin_alloca(frameOffset);
        asm volatile("" : : "r"(lowered) : "memory");
        frameLowered = true;
      }
#endif
    }
    // The one or two groups left after the passes run as one pass of their
    // own: two side by side take about 1.3 times what one alone does, where
    // one after the other they took twice as long.
    const std::size_t groupsLeft = blocks / kLanes;
    if constexpr (L::kGroupsInFlight > 2) {
      if (groupsLeft == 2) RunGroupsOf<L, 2>(sbox, walk, input, output, planes);
    }
    if (groupsLeft == 1) RunGroupsOf<L, 1>(sbox, walk, input, output, planes);
    input += groupsLeft * kGroupBytes;
    output += groupsLeft * kGroupBytes;
    blocks -= groupsLeft * kLanes;
    SecureWipe(&walk, sizeof walk);
  }
  blowfish_lanes::RunLeftoverBlocks<Backward>(key, input, output, blocks);
}

}  // namespace
}  // namespace qor::blowfish_kernels

#endif  // QOR_CIPHER_X86_KERNELS
