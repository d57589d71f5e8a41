#include "support/system_random.h"

#if defined(_WIN32)
#include <windows.h>

// After windows.h, which it needs.
#include <bcrypt.h>
#else
#include <sys/random.h>

#include <cerrno>
#endif

namespace qor {

bool FillWithSystemRandom(void* out, std::size_t size) noexcept {
#if defined(_WIN32)
  return BCryptGenRandom(nullptr, static_cast<PUCHAR>(out), static_cast<ULONG>(size),
                         BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
#else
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
#endif
}

}  // namespace qor
