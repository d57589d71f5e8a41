// What the processor offers and the operating system saves across context
// switches, read with CPUID and XGETBV. Header-only and free of any other
// module code, so that qorcrypt, which loads the module and never links it,
// reads the features exactly as the module's kernel dispatch does.
#pragma once

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#define QOR_HAS_CPUID 1
#else
#define QOR_HAS_CPUID 0
#endif

namespace qor::cpu {

enum Feature : unsigned {
  kAvx2 = 1u << 0,     // with ymm state saved
  kAvx512F = 1u << 1,  // with zmm and opmask state saved
  // AVX-512 F + BW + VBMI with zmm and opmask state saved: the byte-permute
  // kernels, the constant-time ones.
  kAvx512Vbmi = 1u << 2,
  // An Intel processor, which decides the order of the kernels
  // (cipher/blowfish_kernel_order.h).
  kIntel = 1u << 3,
};
// Every combination of the bits above is below this.
inline constexpr unsigned kFeatureCombinations = 1u << 4;

#if QOR_HAS_CPUID
inline unsigned ReadFeatures() noexcept {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return 0;
  const bool osSavesState = (ecx & (1u << 27)) != 0;  // OSXSAVE: XGETBV works
  const bool avx = (ecx & (1u << 28)) != 0;
  if (!osSavesState || !avx) return 0;

  // XCR0: which register state the operating system saves and restores.
  // Bits 1-2 are xmm and the upper ymm halves; bits 5-7 the opmask
  // registers, the upper zmm halves and zmm16-31.
  unsigned xcr0Low = 0, xcr0High = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0u));
  const bool ymmState = (xcr0Low & 0x06u) == 0x06u;
  const bool zmmState = (xcr0Low & 0xE6u) == 0xE6u;

  unsigned maxLeaf = 0, vendor[3] = {};
  __get_cpuid(0, &maxLeaf, &vendor[0], &vendor[2], &vendor[1]);
  const bool intel =
      vendor[0] == 0x756E6547u && vendor[1] == 0x49656E69u && vendor[2] == 0x6C65746Eu;  // "GenuineIntel"

  if (maxLeaf < 7 || __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return 0;
  const bool avx2 = (ebx & (1u << 5)) != 0;
  const bool avx512f = (ebx & (1u << 16)) != 0;
  const bool avx512bw = (ebx & (1u << 30)) != 0;
  const bool avx512vbmi = (ecx & (1u << 1)) != 0;

  unsigned features = 0;
  if (ymmState && avx2) features |= kAvx2;
  if (zmmState && avx512f) features |= kAvx512F;
  if (zmmState && avx512f && avx512bw && avx512vbmi) features |= kAvx512Vbmi;
  if (intel) features |= kIntel;
  return features;
}
#else
inline unsigned ReadFeatures() noexcept { return 0; }
#endif

}  // namespace qor::cpu
