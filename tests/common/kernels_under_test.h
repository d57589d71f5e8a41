// Every bulk kernel the tests and benchmarks run: the dispatch's own list
// (SupportedKernels()), so a kernel added there is run with no change, and
// in a program that links the x86-64 build of the eight-register VBMI kernel
// (QOR_VBMI_EIGHT_STAND_IN: tests and benchmarks only, never the module)
// that stand-in too, wherever the processor runs the VBMI kernels.
#pragma once

#include <algorithm>
#include <vector>

#include "cipher/blowfish_kernels.h"

namespace qor::test {

inline std::vector<const blowfish_kernels::Kernel*> KernelsUnderTest() {
  const auto supported = blowfish_kernels::SupportedKernels();
  std::vector<const blowfish_kernels::Kernel*> kernels(supported.begin(), supported.end());
#if defined(QOR_VBMI_EIGHT_STAND_IN) && QOR_CIPHER_X86_KERNELS
  const auto vbmi = std::find(kernels.begin(), kernels.end(), &blowfish_kernels::kAvx512Vbmi);
  if (vbmi != kernels.end()) kernels.insert(vbmi + 1, &blowfish_kernels::kAvx512VbmiEight);
#endif
  return kernels;
}

}  // namespace qor::test
