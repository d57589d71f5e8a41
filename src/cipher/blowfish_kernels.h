// The bulk kernels: each enciphers or deciphers whole 8-byte blocks with a
// prepared key, by its own technique, and all of them give the same bytes.
// One dispatch point picks the fastest the processor and the operating system
// support, once per process; the buffer path calls only ActiveKernel().
//
// The vector kernels are compiled for x86-64 and 32-bit x86 with GCC or
// Clang, each function of theirs marked for its instruction set, so
// everything else in the module stays baseline code; non-x86 builds have the
// portable kernel alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "cipher/blowfish.h"
#include "cipher/blowfish_kernel_order.h"  // QOR_CIPHER_X86_KERNELS, the order

// Marks each vector kernel's entry function. 32-bit Windows promises only a
// 4-byte aligned stack to a function, and a host may call the module from
// anywhere, while GCC does not realign the Windows stack for every vector
// spill (GCC bug 54412). GCC 12 for mingw happens to spill with unaligned
// moves, but nothing promises that; so on 32-bit x86 each entry realigns its
// own frame, whatever the caller's ESP, and GCC realigns further wherever a
// 32- or 64-byte spill needs it. x86-64 frames are 16-byte aligned by every
// ABI. The Windows check disassembles both DLLs for aligned stack moves, and
// the 32-bit Windows kernel test (tests/cipher/kernel_test.cpp) enters every
// kernel at each ESP offset.
#if defined(__i386__) && (defined(__GNUC__) || defined(__clang__))
#define QOR_KERNEL_ENTRY __attribute__((force_align_arg_pointer))
#else
#define QOR_KERNEL_ENTRY
#endif

namespace qor::blowfish_kernels {

// Runs `blocks` whole blocks (two little-endian halves each) from `input` to
// `output`. `output` may equal `input` but may not otherwise overlap it.
using BlockFunction = void (*)(const BlowfishPreparedKey& key, const std::uint8_t* input, std::uint8_t* output,
                               std::size_t blocks) noexcept;

// Fills every field of a prepared key from a key, with the length rule of
// BlowfishSetKey.
using PrepareFunction = void (*)(BlowfishPreparedKey* prepared, const std::uint8_t* key,
                                 std::int16_t keyLength) noexcept;

struct Kernel {
  const char* name;
  BlockFunction encrypt;
  BlockFunction decrypt;
  // The key schedule that goes with the kernel (constant-time with the
  // kernels that are: blowfish_kernel_order.h says which).
  PrepareFunction prepare;
};

// The schedule through the table-indexing rounds; any processor.
void PrepareKeyPortable(BlowfishPreparedKey* prepared, const std::uint8_t* key, std::int16_t keyLength) noexcept;

// Every block count below one group of the widest kernels goes through
// their leftover path; the buffer path hands the blocks past the last whole
// group to the kernel together with the last partial block, in one call.
inline constexpr std::size_t kWideGroupBlocks = 64;

// Plain C++, on every processor; the vector kernels hand it their leftovers.
extern const Kernel kPortable;

#if QOR_CIPHER_X86_KERNELS
// 8 blocks per ymm register, S-box words fetched with AVX2 gathers.
extern const Kernel kAvx2;
// 16 blocks per zmm register, S-box words fetched with AVX-512 gathers.
extern const Kernel kAvx512;
// 64 blocks at a time as byte planes, the S-boxes looked up with AVX-512
// VBMI byte permutes: two-table permutes (vpermt2b), the faster on AMD ...
extern const Kernel kAvx512Vbmi;
// ... or one-table permutes (vpermb) with the tables in memory, the faster
// on Intel, in 64-bit and 32-bit code alike ...
extern const Kernel kAvx512VbmiQuarters;
// ... or two-table permutes within eight vector registers, each first table
// loaded right before its permute and each second one its memory operand:
// the one 32-bit x86 runs on other processors. Its x86-64 build, restricted
// to zmm0-7, is linked into the tests and benchmarks only, so that it is
// tested and measured there (QOR_VBMI_EIGHT_STAND_IN); the x86-64 module
// neither has nor chooses it.
extern const Kernel kAvx512VbmiEight;

// The schedule through the sixteen-lane VBMI rounds, for the three above.
void PrepareKeyAvx512Vbmi(BlowfishPreparedKey* prepared, const std::uint8_t* key, std::int16_t keyLength) noexcept;
#endif

// Every kernel this processor and operating system can run (what the
// processor offers and the operating system saves across context switches,
// XGETBV: AVX2 needs ymm state, AVX-512 zmm and opmask state as well; VBMI
// kernels need AVX-512 F, BW and VBMI), fastest first
// for this processor: on Intel processors the one-table VBMI kernel leads and
// the portable kernel is last; on others a two-table VBMI kernel leads (the
// eight-register one in 32-bit code) and the portable kernel comes before the
// gather kernels, whose gathers are slower there than scalar loads.
std::span<const Kernel* const> SupportedKernels() noexcept;

// The kernel the buffer path uses: the first of SupportedKernels(), unless a
// test has chosen another.
const Kernel& ActiveKernel() noexcept;

#ifdef QOR_TEST_SEAMS
// Makes `kernel` (one of SupportedKernels(), or the eight-register stand-in
// a test links) the active one; null goes back to the automatic choice.
void UseKernelForTesting(const Kernel* kernel) noexcept;
#endif

}  // namespace qor::blowfish_kernels
