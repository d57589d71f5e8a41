// The one place that chooses a bulk kernel, by the order and the feature
// reading that qorcrypt shares (blowfish_kernel_order.h, cpu_features.h).
//
// The processor's features are read with CPUID and XGETBV the first time a
// kernel is asked for and kept in a relaxed atomic: threads that race there
// compute the same value, so no lock is needed (none could be left held in a
// forked child), and nothing but the processor is consulted.
#include <array>
#include <atomic>
#include <cstdint>
#include <span>

#include "cipher/blowfish_kernels.h"
#include "support/cpu_features.h"

namespace qor::blowfish_kernels {
namespace {

// cpu::kFeatureCombinations marks "not read yet"; every real value is below it.
std::atomic<unsigned> g_features{cpu::kFeatureCombinations};

unsigned Features() noexcept {
  unsigned features = g_features.load(std::memory_order_relaxed);
  if (features == cpu::kFeatureCombinations) {
    features = cpu::ReadFeatures();
    g_features.store(features, std::memory_order_relaxed);
  }
  return features;
}

constexpr const Kernel* KernelFor(KernelId id) noexcept {
#if QOR_CIPHER_X86_KERNELS
  switch (id) {
    case KernelId::kAvx2Gather:
      return &kAvx2;
    case KernelId::kAvx512Gather:
      return &kAvx512;
    case KernelId::kAvx512Vbmi:
      return &kAvx512Vbmi;
    case KernelId::kAvx512VbmiQuarters:
      return &kAvx512VbmiQuarters;
#if defined(__i386__)
    case KernelId::kAvx512VbmiEight:
      return &kAvx512VbmiEight;
#else
    case KernelId::kAvx512VbmiEight:
      break;  // in no x86-64 order
#endif
    case KernelId::kPortable:
      break;
  }
#else
  static_cast<void>(id);  // the orders of such a build list the portable kernel alone
#endif
  return &kPortable;
}

struct KernelList {
  std::array<const Kernel*, kKernelCount> kernels{};
  std::size_t count = 0;
};

// The supported list for each combination of features, made at compile time
// so that SupportedKernels() only indexes a constant table.
constexpr std::array<KernelList, cpu::kFeatureCombinations> kListsByFeatures = [] {
  std::array<KernelList, cpu::kFeatureCombinations> lists{};
  for (unsigned features = 0; features < cpu::kFeatureCombinations; ++features) {
    KernelList& list = lists[features];
    for (const KernelId id : KernelOrder(features)) {
      if (Supports(features, id)) list.kernels[list.count++] = KernelFor(id);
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
void UseKernelForTesting(const Kernel* kernel) noexcept { g_testKernel.store(kernel, std::memory_order_relaxed); }
#endif

}  // namespace qor::blowfish_kernels
