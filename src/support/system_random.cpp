#include "support/system_random.h"

#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#include <cpuid.h>
#include <immintrin.h>
#else
#include <sys/random.h>

#include <cerrno>
#endif

namespace qor {

#if defined(_WIN32)
namespace {

// Windows: the processor's own generator (RDRAND), not BCryptGenRandom,
// whose DLL needs a thread-local storage slot to load: a host that has
// taken every slot must still be able to load the module, and one that
// loads it has no reason to expect bcrypt.dll with it. Every processor that
// runs the module's vector kernels has RDRAND; without it, false.
bool ProcessorHasRdrand() noexcept {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & (1u << 30)) != 0;
}

__attribute__((target("rdrnd"))) bool RdrandWord(std::uint32_t* word) noexcept {
  unsigned value = 0;
  // A retry or two is normal under load; ten failures mean the generator is
  // broken, as Intel's guidance for it says.
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (_rdrand32_step(&value) != 0) {
      *word = value;
      return true;
    }
  }
  return false;
}

}  // namespace

bool FillWithSystemRandom(void* out, std::size_t size) noexcept {
  if (!ProcessorHasRdrand()) return false;
  auto* bytes = static_cast<unsigned char*>(out);
  for (std::size_t done = 0; done < size; done += sizeof(std::uint32_t)) {
    std::uint32_t word = 0;
    if (!RdrandWord(&word)) return false;
    const std::size_t take = size - done < sizeof word ? size - done : sizeof word;
    std::memcpy(bytes + done, &word, take);
  }
  return true;
}

#else

bool FillWithSystemRandom(void* out, std::size_t size) noexcept {
  // Up to 256 bytes come whole once the pool is ready; before that (early
  // in boot) GRND_NONBLOCK fails rather than blocking a host's call.
  auto* bytes = static_cast<unsigned char*>(out);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = getrandom(bytes + done, size - done, GRND_NONBLOCK);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

#endif

}  // namespace qor
