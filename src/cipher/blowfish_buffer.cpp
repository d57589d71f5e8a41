#include <cstddef>
#include <cstring>

#include "cipher/blowfish.h"
#include "cipher/blowfish_kernels.h"
#include "cipher/blowfish_lengths.h"

namespace qor {
namespace {

// The one loop over a buffer: whole groups of blocks go through the active
// kernel straight from input to output. When the length is not a whole
// number of blocks, the blocks after the last whole group and the last
// partial block are copied into the output, the partial block filled with
// zeros, and run there in place in one call, so the input is never read past
// its end, the ciphertext never carries whatever lies behind the data, and
// a kernel runs its leftover path once per call, not twice. Every copy and
// every branch here follows from the length alone.
void RunBuffer(blowfish_kernels::BlockFunction run, const BlowfishPreparedKey& key, const std::uint8_t* input,
               std::size_t length, std::uint8_t* output) noexcept {
  const std::size_t whole = length / kBlockBytes;
  const std::size_t tail = length % kBlockBytes;
  if (tail == 0) {
    if (whole > 0) run(key, input, output, whole);
    return;
  }
  const std::size_t straight = whole - whole % blowfish_kernels::kWideGroupBlocks;
  if (straight > 0) run(key, input, output, straight);
  const std::size_t done = straight * kBlockBytes;
  std::uint8_t* rest = output + done;
  std::memmove(rest, input + done, length - done);  // the same bytes when in place
  std::memset(output + length, 0, kBlockBytes - tail);
  run(key, rest, rest, whole - straight + 1);
}

}  // namespace

void BlowfishEncryptInto(const BlowfishPreparedKey& key, const std::uint8_t* input, std::size_t length,
                         std::uint8_t* output) noexcept {
  RunBuffer(blowfish_kernels::ActiveKernel().encrypt, key, input, length, output);
}

void BlowfishDecryptInto(const BlowfishPreparedKey& key, const std::uint8_t* input, std::size_t length,
                         std::uint8_t* output) noexcept {
  RunBuffer(blowfish_kernels::ActiveKernel().decrypt, key, input, length, output);
}

}  // namespace qor
