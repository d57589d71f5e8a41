#include "session/data_call.h"

#include <cstddef>
#include <cstring>

#include "cipher/blowfish.h"
#include "cipher/blowfish_lengths.h"
#include "qor_enc1.h"
#include "session/output_buffer.h"
#include "session/session_map.h"
#include "support/output_slot.h"

namespace qor {
namespace {

// A 0 .. 2^31-8 byte count, whose rounded length still fits the signed
// 32-bit length a host is told; readable input; both slots given (at any
// alignment).
bool ValidArguments(const std::uint8_t* input, std::int32_t length, std::uint8_t** output,
                    std::int32_t* outLength) noexcept {
  if (length < 0 || length > QOR_ENC1_MAX_DATA_LENGTH) return false;
  if (input == nullptr && length > 0) return false;
  return output != nullptr && outLength != nullptr;
}

// The buffer is recorded before the host's slots are written, so a host that
// sees an address can always give it back.
std::int32_t HandOut(CSessionMap::CDataCall& call, COutputBuffer* buffer, std::int32_t length, std::uint8_t** output,
                     std::int32_t* outLength) noexcept {
  call.Record(buffer);
  WriteOutputSlot(output, buffer->Bytes());
  WriteOutputSlot(outLength, length);
  return 1;
}

}  // namespace

std::int32_t EncryptData(std::int32_t handle, const std::uint8_t* input, std::int32_t length, std::uint8_t** output,
                         std::int32_t* outLength) noexcept {
  if (!ValidArguments(input, length, output, outLength)) return 0;
  CSessionMap::CDataCall call(g_sessionMap, handle);
  if (!call) return 0;
  const std::uint32_t rounded = RoundUpToBlock(length);
  COutputBuffer* buffer = call.NewBuffer(rounded);
  if (buffer == nullptr) return 0;
  BlowfishEncryptInto(call.PrivateKey(), input, static_cast<std::size_t>(length), buffer->Bytes());
  return HandOut(call, buffer, static_cast<std::int32_t>(rounded), output, outLength);
}

std::int32_t DecryptData(std::int32_t handle, const std::uint8_t* input, std::int32_t length, std::uint8_t** output,
                         std::int32_t* outLength) noexcept {
  if (!ValidArguments(input, length, output, outLength)) return 0;
  CSessionMap::CDataCall call(g_sessionMap, handle);
  if (!call) return 0;
  const auto size = static_cast<std::size_t>(length) + kBlockBytes;
  const std::size_t rounded = RoundUpToBlock(length);
  COutputBuffer* buffer = call.NewBuffer(size);
  if (buffer == nullptr) return 0;
  BlowfishDecryptInto(call.PrivateKey(), input, static_cast<std::size_t>(length), buffer->Bytes());
  // The bytes past the deciphered blocks are the host's to ignore; zeros
  // there keep every output byte determined by the input.
  std::memset(buffer->Bytes() + rounded, 0, size - rounded);
  return HandOut(call, buffer, DecryptedLength(length), output, outLength);
}

}  // namespace qor
