// The one place that chooses a bulk kernel.
//
// The processor's features are read with CPUID and XGETBV the first time a
// kernel is asked for and kept in a relaxed atomic: threads that race there
// compute the same value, so no lock is needed (none could be left held in a
// forked child), and nothing but the processor is consulted.
#include <array>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <span>

#include "cipher/blowfish_kernels.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#define QOR_CIPHER_HAS_CPUID 1
#else
#define QOR_CIPHER_HAS_CPUID 0
#endif

namespace qor::blowfish_kernels {
namespace {

enum Feature : unsigned {
  kFeatureAvx2 = 1u << 0,
  kFeatureAvx512F = 1u << 1,
  kFeatureAvx512Vbmi = 1u << 2,
  // An Intel processor, which decides the order of the kernels. Intel's
  // gathers are at least as fast as scalar loads; AMD's (measured on an EPYC
  // with AVX-512) fetch fewer elements per cycle than its scalar loads do,
  // so there both gather kernels ran at 2.3-2.5x OpenSSL against 3.0-3.1x
  // for the portable kernel, in the same runs. On Intel they beat it in
  // 32-bit code as well, so they are built there too (an Intel Xeon, 1 MiB,
  // the kernel alone: 3.8x OpenSSL's i386 assembly for AVX-512 gathers, 3.4x
  // for AVX2, 2.6x for the portable kernel). And Intel's vpermt2b takes
  // two cycles of its one 512-bit shuffle port where vpermb takes one, so
  // there the one-table VBMI kernel is the faster (blowfish_kernel_avx512_vbmi.cpp).
  kFeatureIntel = 1u << 3,
};
constexpr unsigned kFeatureCombinations = 1u << 4;

#if QOR_CIPHER_HAS_CPUID
unsigned ReadFeatures() noexcept {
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
  const bool intel = vendor[0] == 0x756E6547u && vendor[1] == 0x49656E69u &&
                     vendor[2] == 0x6C65746Eu;  // "GenuineIntel"

  if (maxLeaf < 7 || __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return 0;
  const bool avx2 = (ebx & (1u << 5)) != 0;
  const bool avx512f = (ebx & (1u << 16)) != 0;
  const bool avx512bw = (ebx & (1u << 30)) != 0;
  const bool avx512vbmi = (ecx & (1u << 1)) != 0;

  unsigned features = 0;
  if (ymmState && avx2) features |= kFeatureAvx2;
  if (zmmState && avx512f) features |= kFeatureAvx512F;
  if (zmmState && avx512f && avx512bw && avx512vbmi) features |= kFeatureAvx512Vbmi;
  if (intel) features |= kFeatureIntel;
  return features;
}
#else
unsigned ReadFeatures() noexcept { return 0; }
#endif

// kFeatureCombinations marks "not read yet"; every real value is below it.
std::atomic<unsigned> g_features{kFeatureCombinations};

unsigned Features() noexcept {
  unsigned features = g_features.load(std::memory_order_relaxed);
  if (features == kFeatureCombinations) {
    features = ReadFeatures();
    g_features.store(features, std::memory_order_relaxed);
  }
  return features;
}

// Every kernel built into this module with the features it needs, in two
// orders, fastest first: for Intel processors and for the others. Both list
// the same kernels.
struct Candidate {
  const Kernel* kernel;
  unsigned needs;
};
constexpr Candidate kIntelOrder[] = {
#if QOR_CIPHER_X86_KERNELS
    {&kAvx512VbmiQuarters, kFeatureAvx512Vbmi},
    {&kAvx512Vbmi, kFeatureAvx512Vbmi},
#if defined(__i386__)
    {&kAvx512VbmiEight, kFeatureAvx512Vbmi},
#endif
    {&kAvx512, kFeatureAvx512F},
    {&kAvx2, kFeatureAvx2},
#endif
    {&kPortable, 0},
};
// In 32-bit code the two-table kernel that keeps its tables in registers
// has eight of them, and the eight-register kernel takes its place; x86-64
// code never chooses it (its x86-64 build is the tests' and benchmarks'
// alone, src/cipher/CMakeLists.txt). That stand-in on AMD's Zen 5, 1 MiB
// against OpenSSL in the same runs:
// 12.7-14.1x for the kernel alone, 12.4-13.3x through the entry points,
// where the x86-64 two-table kernel ran 15.4-15.5x / 15.1-15.3x and the
// one-table kernel 11.3-11.8x / 11.1-11.5x.
constexpr Candidate kOtherOrder[] = {
#if QOR_CIPHER_X86_KERNELS && defined(__i386__)
    {&kAvx512VbmiEight, kFeatureAvx512Vbmi},
    {&kAvx512Vbmi, kFeatureAvx512Vbmi},
    {&kAvx512VbmiQuarters, kFeatureAvx512Vbmi},
    {&kPortable, 0},
    {&kAvx512, kFeatureAvx512F},
    {&kAvx2, kFeatureAvx2},
#elif QOR_CIPHER_X86_KERNELS
    {&kAvx512Vbmi, kFeatureAvx512Vbmi},
    {&kAvx512VbmiQuarters, kFeatureAvx512Vbmi},
    {&kPortable, 0},
    {&kAvx512, kFeatureAvx512F},
    {&kAvx2, kFeatureAvx2},
#else
    {&kPortable, 0},
#endif
};
static_assert(std::size(kIntelOrder) == std::size(kOtherOrder));

struct KernelList {
  std::array<const Kernel*, std::size(kIntelOrder)> kernels{};
  std::size_t count = 0;
};

// The supported list for each combination of features, made at compile time
// so that SupportedKernels() only indexes a constant table.
constexpr std::array<KernelList, kFeatureCombinations> kListsByFeatures = [] {
  std::array<KernelList, kFeatureCombinations> lists{};
  for (unsigned features = 0; features < kFeatureCombinations; ++features) {
    KernelList& list = lists[features];
    for (const Candidate& candidate :
         (features & kFeatureIntel) != 0 ? std::span(kIntelOrder) : std::span(kOtherOrder)) {
      if ((candidate.needs & features) == candidate.needs) {
        list.kernels[list.count++] = candidate.kernel;
      }
    }
  }
  return lists;
}();

#ifdef QOR_TEST_SEAMS
std::atomic<const Kernel*> g_testKernel{nullptr};
#endif

}  // namespace

std::span<const Kernel* const> SupportedKernels() noexcept {
  const KernelList& list = kListsByFeatures[Features()];
  return {list.kernels.data(), list.count};
}

const Kernel& ActiveKernel() noexcept {
#ifdef QOR_TEST_SEAMS
  const Kernel* chosen = g_testKernel.load(std::memory_order_relaxed);
  if (chosen != nullptr) return *chosen;
#endif
  return *SupportedKernels().front();
}

#ifdef QOR_TEST_SEAMS
void UseKernelForTesting(const Kernel* kernel) noexcept {
  g_testKernel.store(kernel, std::memory_order_relaxed);
}
#endif

}  // namespace qor::blowfish_kernels
