#include <cstddef>
#include <cstring>

#include "cipher/blowfish.h"
#include "cipher/blowfish_kernels.h"
#include "cipher/blowfish_lengths.h"
#include "support/secure_wipe.h"

namespace qor {
namespace {

enum : std::int32_t { kModeEncrypt = 0, kModeDecrypt = 1 };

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

std::int32_t BlowfishCryptBuffer(std::uint8_t* data, std::int32_t count,
                                 const std::uint8_t* key, std::int32_t keyLength,
                                 std::int32_t mode) {
  BlowfishPreparedKey prepared;
  BlowfishPrepareKey(&prepared, key, ScheduleKeyLength(static_cast<std::uint32_t>(keyLength)));

  // The rounded length is tested as a signed number: counts from 2^31 - 7 up
  // round to 0x80000000 and write nothing, as do all negative counts (mode 0
  // would otherwise zero-fill bytes in front of the buffer).
  const auto rounded = static_cast<std::int32_t>(RoundUpToBlock(count));
  if (rounded > 0) {
    if (mode == kModeEncrypt) {
      BlowfishEncryptInto(prepared, data, static_cast<std::size_t>(count), data);
    } else if (mode == kModeDecrypt) {
      // Deciphering takes the buffer as it stands up to the rounded length:
      // nothing in it is zeroed.
      BlowfishDecryptInto(prepared, data, static_cast<std::size_t>(rounded), data);
    }
  }

  SecureWipe(&prepared, sizeof prepared);
  return 0;
}

std::uint32_t BlowfishEncryptBuffer(std::uint8_t* data, std::int32_t count,
                                    const std::uint8_t* key, std::int32_t keyLength) {
  BlowfishCryptBuffer(data, count, key, keyLength, kModeEncrypt);
  return RoundUpToBlock(count);
}

std::int32_t BlowfishDecryptBuffer(std::uint8_t* data, std::int32_t count,
                                   const std::uint8_t* key, std::int32_t keyLength) {
  BlowfishCryptBuffer(data, count, key, keyLength, kModeDecrypt);
  return DecryptedLength(count);
}

}  // namespace qor
