// The byte-sliced AVX-512 VBMI kernels. 64 blocks are transposed into eight
// 64-byte registers, one per byte position of a block and one lane per block,
// so an S-box look-up becomes a byte permute: each S-box is kept as four byte
// planes of 256 entries, looked up 64 lanes at a time in one of two ways
// (one kernel each, the dispatch ranks them by processor):
//   - pairs: vpermt2b looks up 128 entries at once, two of them and a blend
//     on index bit 7 make one 256-entry plane. Tuned on AMD's Zen 4, where a
//     two-table permute costs what a one-table permute does.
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
// the same for every index. Leftover blocks (fewer than 64) go through the
// portable kernel, which indexes memory with secret bytes, so the module as a
// whole is still not constant-time.
#include "cipher/blowfish_kernels.h"

#if QOR_CIPHER_X86_KERNELS

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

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

constexpr std::size_t kLanes = 64;  // blocks per group: one byte lane each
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
      inv.out[from / 64][static_cast<std::size_t>(from % 64)] =
          static_cast<std::uint8_t>(64 * o + pos);
    }
  }
  return inv;
}

constexpr StagePermutes kForward[3] = {TransposeStage(1), TransposeStage(2), TransposeStage(3)};
constexpr StagePermutes kInverse[3] = {InverseStage(kForward[0]), InverseStage(kForward[1]),
                                       InverseStage(kForward[2])};

QOR_VBMI_INLINE __m512i Index(const PermuteIndex& index) {
  return _mm512_loadu_si512(index.data());
}

// One stage over eight registers: pairs (r, r + half) within each run of
// `span` registers give outputs r and r + half.
QOR_VBMI_INLINE void Stage(const StagePermutes& st, const __m512i (&in)[8], __m512i (&out)[8],
                           int span) {
  const __m512i first = Index(st.out[0]);
  const __m512i second = Index(st.out[1]);
  const int half = span / 2;
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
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
// Cost per round and 64 blocks, with pairs: 32 vpermt2b (one per cycle at
// most on Zen 4), 16 blends, 4 index masks, 64 table loads shared by the groups in flight, and
// about 40 byte operations for the two additions, the XOR and the P word. On
// the Zen 4 this was tuned on, at most two 512-bit operations issue per
// cycle, so the permutes do not hide the rest: a round takes about 70 cycles
// per 64 blocks, some 9 of them stack traffic of the third group. Neither
// the way the carries are formed (masked adds, or the byte operations below)
// nor their latency changed that: carries made independent of each other, as
// an experiment, ran no faster.

// The S-box byte planes as the kernel reads them: plane k of box b is the
// 256 bytes at (4 * b + k) * 256.
using SBoxPlanes = std::uint8_t[4][4][256];

// Pairs. Groups run side by side through one pass of the rounds: each table
// register loaded serves every group, and the independent chains hide the
// permute latency. Measured on Zen 4 (1 MiB, per-round ratios): one group
// (64 blocks) runs 7-14% slower than two, three (192 blocks) 4-8% faster
// than two, four no faster than three; past two groups some state lives
// on the stack.
struct PairLookup {
  static constexpr std::size_t kGroupsInFlight = 3;
  // Plane by plane, every group's look-up in turn, so that each table
  // register loaded serves them all.
  static constexpr bool kGroupsSideBySide = true;

  // Four 64-byte quarters of one byte plane of one S-box.
  struct Table {
    __m512i q0, q1, q2, q3;
  };
  // Index bit 7, shared by the four planes of a box: which half.
  using Mask = __mmask64;

  QOR_VBMI_INLINE static Mask MaskOf(__m512i index) { return _mm512_movepi8_mask(index); }

  // The four registers are loaded once and serve every group. vpermt2b
  // overwrites its first table operand, and left to itself the compiler
  // would rather load the table again for each group than copy a register
  // (a register copy is free, a 64-byte load is not: one per cycle is the
  // limit there), so the loaded values are made opaque to it.
  QOR_VBMI_INLINE static Table Load(const std::uint8_t* plane) {
    Table t{_mm512_loadu_si512(plane), _mm512_loadu_si512(plane + 64),
            _mm512_loadu_si512(plane + 128), _mm512_loadu_si512(plane + 192)};
    asm("" : "+v"(t.q0), "+v"(t.q1), "+v"(t.q2), "+v"(t.q3));
    return t;
  }

  // vpermt2b takes index bits 0-6, so each half of the table is one permute.
  QOR_VBMI_INLINE static __m512i Lookup(const Table& t, __m512i index, Mask upper) {
    const __m512i low = _mm512_permutex2var_epi8(t.q0, index, t.q1);
    const __m512i high = _mm512_permutex2var_epi8(t.q2, index, t.q3);
    return _mm512_mask_blend_epi8(upper, low, high);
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

// One byte plane of a 32-bit addition: sum = acc + addend + carry-in, and the
// carry out of it (0 or 1 in each byte) for the next plane. The carry out of
// a byte addition is bit 7 of majority(a, b, not sum), and that holds for the
// sum with the carry-in included: a carry that ripples through a byte of 0xFF
// is counted.
template <bool First, bool Last>
QOR_VBMI_INLINE __m512i AddPlane(__m512i acc, __m512i addend, __m512i& carry) {
  __m512i sum = _mm512_add_epi8(acc, addend);
  if constexpr (!First) sum = _mm512_add_epi8(sum, carry);
  if constexpr (!Last) {
    const __m512i majority = _mm512_ternarylogic_epi32(acc, addend, sum, 0xD4);
    const __m512i bit7 = _mm512_and_si512(majority, _mm512_set1_epi8(static_cast<char>(0x80)));
    carry = _mm512_min_epu8(bit7, _mm512_set1_epi8(1));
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
                              const typename L::Mask (&where)[G], __m512i (&carry)[G],
                              const std::uint32_t* p) {
  const typename L::Table table = L::Load(sbox[Box][Plane]);
#pragma GCC unroll 4
  for (std::size_t g = 0; g < G; ++g) {
    const __m512i looked = L::Lookup(table, x[g][Src + 3 - Box], where[g]);
    acc[g][Plane] = Combine<Box, Plane>(acc[g][Plane], looked, carry[g]);
    if constexpr (Box == 3) {
      x[g][Dst + Plane] = _mm512_ternarylogic_epi32(x[g][Dst + Plane], acc[g][Plane],
                                                    _mm512_set1_epi32(static_cast<int>(p[Plane])),
                                                    0x96);
    }
  }
}

template <class L, std::size_t G, int Src, int Dst, int Box>
QOR_VBMI_INLINE void RunBox(const SBoxPlanes& sbox, GroupPlanes<G>& x, __m512i (&acc)[G][4],
                            const std::uint32_t* p) {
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
QOR_VBMI_INLINE void HalfRound(const SBoxPlanes* sbox, GroupPlanes<G>& x,
                               const std::uint32_t* p) {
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

// P words in the order the network uses them (reversed for deciphering), each
// byte repeated across a 32-bit word so one broadcast covers a plane.
struct PWalk {
  std::uint32_t splat[18][4];
};

// G groups of 64 blocks, from `input` to `output` (which may be the same).
// Planes 0-3 are the left half, 4-7 the right. As in the one-block network,
// two half-rounds per step keep the halves in place; the final exchange is
// the order in which the planes go back.
template <class L, std::size_t G>
QOR_VBMI_TARGET void RunGroups(const SBoxPlanes* sbox, const PWalk& walk,
                               const std::uint8_t* input, std::uint8_t* output) noexcept {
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
    const __m512i out[8] = {
        _mm512_xor_si512(x[g][4], _mm512_set1_epi32(static_cast<int>(walk.splat[17][0]))),
        _mm512_xor_si512(x[g][5], _mm512_set1_epi32(static_cast<int>(walk.splat[17][1]))),
        _mm512_xor_si512(x[g][6], _mm512_set1_epi32(static_cast<int>(walk.splat[17][2]))),
        _mm512_xor_si512(x[g][7], _mm512_set1_epi32(static_cast<int>(walk.splat[17][3]))),
        x[g][0], x[g][1], x[g][2], x[g][3]};
    StorePlanes(out, output + kGroupBytes * g);
  }
}

template <class L, bool Backward>
QOR_KERNEL_ENTRY void RunBlocks(const BlowfishPreparedKey& key, const std::uint8_t* input,
                                std::uint8_t* output, std::size_t blocks) noexcept {
  constexpr std::size_t kStride = kLanes * L::kGroupsInFlight;
  if (blocks >= kLanes) {
    // The schedule's holder keeps the planes on a cache-line boundary, so
    // the 4 KiB of table loads in every round never straddle two lines.
    PWalk walk;
    for (std::size_t w = 0; w < 18; ++w) {
      const std::uint32_t word = key.schedule.P[Backward ? 17 - w : w];
      for (std::size_t k = 0; k < 4; ++k) {
        walk.splat[w][k] = (word >> (8 * k) & 0xFFu) * 0x01010101u;
      }
    }
    const SBoxPlanes* sbox = &key.sboxBytePlanes;
    for (; blocks >= kStride; blocks -= kStride) {
      RunGroups<L, L::kGroupsInFlight>(sbox, walk, input, output);
      input += kStride * kBlockBytes;
      output += kStride * kBlockBytes;
    }
    for (; blocks >= kLanes; blocks -= kLanes) {
      RunGroups<L, 1>(sbox, walk, input, output);
      input += kGroupBytes;
      output += kGroupBytes;
    }
    SecureWipe(&walk, sizeof walk);
  }
  if (blocks > 0) {
    (Backward ? kPortable.decrypt : kPortable.encrypt)(key, input, output, blocks);
  }
}

}  // namespace

const Kernel kAvx512Vbmi = {"avx512-vbmi", RunBlocks<PairLookup, false>,
                            RunBlocks<PairLookup, true>};
const Kernel kAvx512VbmiQuarters = {"avx512-vbmi-quarters", RunBlocks<QuarterLookup, false>,
                                    RunBlocks<QuarterLookup, true>};

}  // namespace qor::blowfish_kernels

#endif  // QOR_CIPHER_X86_KERNELS
