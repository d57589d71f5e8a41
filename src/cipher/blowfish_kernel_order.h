// Which bulk kernels a build carries, what each needs of the processor,
// which of them are constant-time, and the order the dispatch tries them in.
// Header-only and free of the kernels themselves, so that qorcrypt, which
// loads the module and never links it, names the kernel the module runs by
// the same rule (blowfish_kernel_dispatch.cpp maps these to the kernels).
#pragma once

#include <cstddef>
#include <iterator>
#include <span>

#include "support/cpu_features.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define QOR_CIPHER_X86_KERNELS 1
#else
#define QOR_CIPHER_X86_KERNELS 0
#endif

namespace qor::blowfish_kernels {

enum class KernelId : unsigned char {
  kPortable,
  kAvx2Gather,
  kAvx512Gather,
  kAvx512Vbmi,
  kAvx512VbmiQuarters,
  kAvx512VbmiEight,
};

struct KernelTraits {
  const char* name;  // as the kernel's own Kernel::name; a test holds them equal
  unsigned needs;    // qor::cpu::Feature bits
  // Indexes its tables with no key or data byte: the S-boxes are byte
  // planes loaded whole from fixed addresses and looked up with byte
  // permutes. The others load S-box words at addresses made of those bytes.
  bool constantTime;
};

constexpr KernelTraits Traits(KernelId id) noexcept {
  switch (id) {
    case KernelId::kAvx2Gather:
      return {"avx2-gather", cpu::kAvx2, false};
    case KernelId::kAvx512Gather:
      return {"avx512-gather", cpu::kAvx512F, false};
    case KernelId::kAvx512Vbmi:
      return {"avx512-vbmi", cpu::kAvx512Vbmi, true};
    case KernelId::kAvx512VbmiQuarters:
      return {"avx512-vbmi-quarters", cpu::kAvx512Vbmi, true};
    case KernelId::kAvx512VbmiEight:
      return {"avx512-vbmi-eight", cpu::kAvx512Vbmi, true};
    case KernelId::kPortable:
      break;
  }
  return {"portable", 0, false};
}

// Every kernel built in, in two orders, fastest first: for Intel processors
// and for the others. Both list the same kernels, and on every processor
// with AVX-512 VBMI a constant-time kernel leads.
//
// Intel's gathers are at least as fast as scalar loads; AMD's (measured on
// an EPYC with AVX-512) fetch fewer elements per cycle than its scalar loads
// do, so there both gather kernels ran at 2.3-2.5x OpenSSL against 3.0-3.1x
// for the portable kernel, in the same runs. On Intel they beat it in 32-bit
// code as well, so they are built there too (an Intel Xeon, 1 MiB, the
// kernel alone: 3.8x OpenSSL's i386 assembly for AVX-512 gathers, 3.4x for
// AVX2, 2.6x for the portable kernel). And Intel's vpermt2b takes two cycles
// of its one 512-bit shuffle port where vpermb takes one, so there the
// one-table VBMI kernel is the faster (blowfish_kernel_avx512_vbmi.cpp).
inline constexpr KernelId kIntelOrder[] = {
#if QOR_CIPHER_X86_KERNELS
    KernelId::kAvx512VbmiQuarters, KernelId::kAvx512Vbmi,
#if defined(__i386__)
    KernelId::kAvx512VbmiEight,
#endif
    KernelId::kAvx512Gather,       KernelId::kAvx2Gather,
#endif
    KernelId::kPortable,
};
// In 32-bit code the two-table kernel that keeps its tables in registers
// has eight of them, and the eight-register kernel takes its place; x86-64
// code never chooses it (its x86-64 build is the tests' and benchmarks'
// alone, src/cipher/CMakeLists.txt). That stand-in on AMD's Zen 5, 1 MiB
// against OpenSSL in the same runs:
// 12.7-14.1x for the kernel alone, 12.4-13.3x through the entry points,
// where the x86-64 two-table kernel ran 15.4-15.5x / 15.1-15.3x and the
// one-table kernel 11.3-11.8x / 11.1-11.5x.
inline constexpr KernelId kOtherOrder[] = {
#if QOR_CIPHER_X86_KERNELS && defined(__i386__)
    KernelId::kAvx512VbmiEight, KernelId::kAvx512Vbmi,   KernelId::kAvx512VbmiQuarters,
    KernelId::kPortable,        KernelId::kAvx512Gather, KernelId::kAvx2Gather,
#elif QOR_CIPHER_X86_KERNELS
    KernelId::kAvx512Vbmi,   KernelId::kAvx512VbmiQuarters, KernelId::kPortable,
    KernelId::kAvx512Gather, KernelId::kAvx2Gather,
#else
    KernelId::kPortable,
#endif
};
static_assert(std::size(kIntelOrder) == std::size(kOtherOrder));
inline constexpr std::size_t kKernelCount = std::size(kIntelOrder);

// The order for a processor with `features` (qor::cpu::Feature bits).
constexpr std::span<const KernelId> KernelOrder(unsigned features) noexcept {
  return (features & cpu::kIntel) != 0 ? std::span<const KernelId>(kIntelOrder)
                                       : std::span<const KernelId>(kOtherOrder);
}

constexpr bool Supports(unsigned features, KernelId id) noexcept {
  return (Traits(id).needs & features) == Traits(id).needs;
}

// The kernel the module runs on a processor with `features`: the first in
// its order that the features support (the portable kernel needs nothing).
constexpr KernelId PreferredKernel(unsigned features) noexcept {
  for (const KernelId id : KernelOrder(features)) {
    if (Supports(features, id)) return id;
  }
  return KernelId::kPortable;
}

}  // namespace qor::blowfish_kernels
