// What a host does with the result of a data call: copy the module's output
// buffer out, then give the buffer back through sCRYPT_FreeBuffer. Shared by
// the tests that call the module directly and those that load it; portable,
// so the Windows host programs use it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qor_enc1.h"

namespace qor::test {

// `length` rounded up to whole cipher blocks: what an encipherment of
// `length` bytes writes. The one such helper of the tests.
constexpr std::size_t RoundedToBlocks(std::size_t length) {
  return (length + QOR_ENC1_BLOCK_SIZE - 1) / QOR_ENC1_BLOCK_SIZE * QOR_ENC1_BLOCK_SIZE;
}

// Size of the whole buffer a successful data call hands out; the length it
// reports may be shorter.
constexpr std::size_t EncryptedBufferSize(std::size_t length) { return RoundedToBlocks(length); }
constexpr std::size_t DecryptedBufferSize(std::size_t length) { return length + QOR_ENC1_BLOCK_SIZE; }

struct DataCallOutput {
  std::int32_t result = 0;          // the data call's result
  std::int32_t reported = 0;        // the length it reported
  std::vector<std::uint8_t> bytes;  // the whole buffer; empty when the call failed
  std::int32_t freeResult = 0;      // sCRYPT_FreeBuffer's result for that buffer
};

// Runs `call` (sCRYPT_EncryptData or sCRYPT_DecryptData, which share a type)
// on `handle`, copies `bufferSize` bytes of its output and gives the buffer
// back through the same handle.
inline DataCallOutput CallAndTakeOutput(sCRYPT_EncryptData_fn call, sCRYPT_FreeBuffer_fn freeBuffer,
                                        std::int32_t handle, const std::uint8_t* input, std::size_t length,
                                        std::size_t bufferSize) {
  DataCallOutput out;
  std::uint8_t* buffer = nullptr;
  out.result = call(handle, input, static_cast<std::int32_t>(length), &buffer, &out.reported);
  if (out.result != 0 && buffer != nullptr) {
    out.bytes.assign(buffer, buffer + bufferSize);
    out.freeResult = freeBuffer(handle, buffer);
  }
  return out;
}

inline DataCallOutput EncryptAndTakeOutput(sCRYPT_EncryptData_fn encrypt, sCRYPT_FreeBuffer_fn freeBuffer,
                                           std::int32_t handle, const std::vector<std::uint8_t>& input) {
  return CallAndTakeOutput(encrypt, freeBuffer, handle, input.data(), input.size(), EncryptedBufferSize(input.size()));
}

inline DataCallOutput DecryptAndTakeOutput(sCRYPT_DecryptData_fn decrypt, sCRYPT_FreeBuffer_fn freeBuffer,
                                           std::int32_t handle, const std::vector<std::uint8_t>& input) {
  return CallAndTakeOutput(decrypt, freeBuffer, handle, input.data(), input.size(), DecryptedBufferSize(input.size()));
}

}  // namespace qor::test
