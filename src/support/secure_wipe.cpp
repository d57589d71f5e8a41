#include "support/secure_wipe.h"

#include <cstring>

namespace qor {

void SecureWipe(void* data, std::size_t size) noexcept {
  if (data == nullptr || size == 0) return;
#if defined(__i386__)
  // The processor's own fill. A 32-bit C library's memset may store 16 bytes
  // at a time (glibc's i386 one does), where rep stosb stores whole lines on
  // processors with fast string operations: 1 MiB, the buffer a large call
  // hands back, took 11 µs against 18 on Zen 4. An asm statement that writes
  // the memory is not one the compiler can drop.
  __asm__ __volatile__("rep stosb" : "+D"(data), "+c"(size) : "a"(0) : "memory");
#else
  std::memset(data, 0, size);
  // The empty asm claims to read the memory behind `data`, so the stores
  // above are live even when the storage is freed right after this call.
  __asm__ __volatile__("" : : "r"(data) : "memory");
#endif
}

}  // namespace qor
