#include <cstddef>
#include <cstring>

#include "cipher/blowfish.h"
#include "cipher/blowfish_kernels.h"
#include "cipher/blowfish_lengths.h"

namespace qor {
namespace {

// The one loop over a buffer: whole blocks go through the active kernel
// straight from input to output; a last partial block is assembled in the
// output from the input's remaining bytes and zeros, and run there, so the
// input is never read past its end and the ciphertext never carries
// whatever lies behind the data.
void RunBuffer(blowfish_kernels::BlockFunction run, const BlowfishPreparedKey& key,
               const std::uint8_t* input, std::size_t length, std::uint8_t* output) noexcept {
  const std::size_t whole = length / kBlockBytes;
  const std::size_t tail = length % kBlockBytes;
  if (whole > 0) run(key, input, output, whole);
  if (tail > 0) {
    std::uint8_t* last = output + whole * kBlockBytes;
    std::memmove(last, input + whole * kBlockBytes, tail);  // the same bytes when in place
    std::memset(last + tail, 0, kBlockBytes - tail);
    run(key, last, last, 1);
  }
}

}  // namespace

void BlowfishEncryptInto(const BlowfishPreparedKey& key, const std::uint8_t* input,
                         std::size_t length, std::uint8_t* output) noexcept {
  RunBuffer(blowfish_kernels::ActiveKernel().encrypt, key, input, length, output);
}

void BlowfishDecryptInto(const BlowfishPreparedKey& key, const std::uint8_t* input,
                         std::size_t length, std::uint8_t* output) noexcept {
  RunBuffer(blowfish_kernels::ActiveKernel().decrypt, key, input, length, output);
}

}  // namespace qor
