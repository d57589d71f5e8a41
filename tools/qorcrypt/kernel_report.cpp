// Which kernel the module runs here and whether it is constant-time. The
// module exports nothing that says so, so qorcrypt works it out by the
// module's own rule: the feature reading and the kernel order it compiles
// from the same headers as the module's dispatch.
#include <optional>
#include <string>
#include <string_view>

#include "cipher/blowfish_kernel_order.h"
#include "qorcrypt.h"
#include "support/cpu_features.h"

namespace qorcrypt {
namespace {

namespace kernels = qor::blowfish_kernels;

struct FeatureName {
  std::string_view name;
  unsigned bit;
};
// The names --cpu-features takes; those of the x86 features are /proc/cpuinfo's.
constexpr FeatureName kFeatureNames[] = {
    {"avx2", qor::cpu::kAvx2},
    {"avx512f", qor::cpu::kAvx512F},
    {"avx512vbmi", qor::cpu::kAvx512Vbmi},  // stands for F + BW + VBMI, all saved by the system
    {"intel", qor::cpu::kIntel},
};

}  // namespace

unsigned ParseCpuFeatures(std::string_view list) {
  unsigned features = 0;
  if (list == "none") return features;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    const FeatureName* found = nullptr;
    for (const FeatureName& known : kFeatureNames) {
      if (known.name == name) found = &known;
    }
    if (found == nullptr) {
      Fail("--cpu-features takes 'none' or a comma-separated list of avx2, avx512f, avx512vbmi and intel, not '" +
               std::string(name) + "'",
           ExitStatus::kUsage);
    }
    features |= found->bit;
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
  return features;
}

std::string DescribeKernel(std::optional<unsigned> assumedFeatures) {
  const unsigned features = assumedFeatures ? *assumedFeatures : qor::cpu::ReadFeatures();
  const kernels::KernelTraits kernel = kernels::Traits(kernels::PreferredKernel(features));
  const std::string name = kernel.name;
  if (kernel.constantTime) return name + " (constant-time: key setting and data calls)";
  return name + (QOR_CIPHER_X86_KERNELS ? " (not constant-time: no AVX-512 VBMI on this processor and system)"
                                        : " (not constant-time: this build has no AVX-512 VBMI kernel)");
}

}  // namespace qorcrypt
