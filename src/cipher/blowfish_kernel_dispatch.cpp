// The one place that chooses a bulk kernel.
#include <atomic>

#include "cipher/blowfish_kernels.h"

namespace qor::blowfish_kernels {
namespace {

const Kernel* const kSupported[] = {&kPortable};

std::atomic<const Kernel*> g_testKernel{nullptr};

}  // namespace

std::span<const Kernel* const> SupportedKernels() noexcept { return kSupported; }

const Kernel& ActiveKernel() noexcept {
  const Kernel* chosen = g_testKernel.load(std::memory_order_relaxed);
  return chosen != nullptr ? *chosen : *SupportedKernels().front();
}

void UseKernelForTesting(const Kernel* kernel) noexcept {
  g_testKernel.store(kernel, std::memory_order_relaxed);
}

}  // namespace qor::blowfish_kernels
