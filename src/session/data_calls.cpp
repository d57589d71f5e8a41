#include "session/data_calls.h"

#include <cstring>
#include <utility>

#include "cipher/blowfish.h"
#include "session/output_buffers.h"
#include "support/block_rounding.h"
#include "support/output_slot.h"

namespace qor {
namespace {

// An output buffer until it is recorded: wiped and released on the way out
// of a failed call, since it may already hold plaintext.
class COutputBlock {
 public:
  explicit COutputBlock(std::size_t size)
      : m_pBytes(static_cast<std::uint8_t*>(HeapAllocate(size))), m_nSize(size) {}
  COutputBlock(const COutputBlock&) = delete;
  COutputBlock& operator=(const COutputBlock&) = delete;
  ~COutputBlock() {
    if (m_pBytes != nullptr) WipeAndRelease(m_pBytes, m_nSize);
  }

  std::uint8_t* Bytes() const noexcept { return m_pBytes; }

  // Records the buffer before the host's slots are written, so a host that
  // sees an address can always give it back.
  std::int32_t HandOut(std::int32_t length, std::uint8_t** output, std::int32_t* outLength) {
    g_outputBuffers.Record(m_pBytes, m_nSize);
    WriteOutputSlot(output, std::exchange(m_pBytes, nullptr));
    WriteOutputSlot(outLength, length);
    return 1;
  }

 private:
  std::uint8_t* m_pBytes;
  std::size_t m_nSize;
};

}  // namespace

std::int32_t EncryptData(const CCipherKey& key, const std::uint8_t* input, std::int32_t length,
                         std::uint8_t** output, std::int32_t* outLength) {
  const std::uint32_t rounded = RoundUpToBlock(length);
  COutputBlock buffer(rounded);
  BlowfishEncryptInto(key.Prepared(), input, static_cast<std::size_t>(length), buffer.Bytes());
  return buffer.HandOut(static_cast<std::int32_t>(rounded), output, outLength);
}

std::int32_t DecryptData(const CCipherKey& key, const std::uint8_t* input, std::int32_t length,
                         std::uint8_t** output, std::int32_t* outLength) {
  const auto size = static_cast<std::size_t>(length);
  const std::size_t rounded = RoundUpToBlock(length);
  COutputBlock buffer(size + kBlockSize);
  BlowfishDecryptInto(key.Prepared(), input, size, buffer.Bytes());
  // The bytes past the deciphered blocks are the host's to ignore; zeros
  // there keep every output byte determined by the input.
  std::memset(buffer.Bytes() + rounded, 0, size + kBlockSize - rounded);
  return buffer.HandOut(DecryptedLength(length), output, outLength);
}

std::int32_t FreeBuffer(void* buffer) noexcept {
  if (buffer == nullptr) return 0;
  return g_outputBuffers.Release(buffer) ? 1 : 0;
}

}  // namespace qor
