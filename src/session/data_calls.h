// The data calls of a session, run with the key the call took from it: each
// allocates the host's new output buffer, fills it in one pass from the
// host's input, records it and hands it over.
#pragma once

#include <cstddef>
#include <cstdint>

#include "session/cipher_key.h"

namespace qor {

// The caller has checked the arguments: length 0 .. 2^31 - 8, input readable
// for length bytes (null only for length 0), both slots given (at any
// alignment). On success the slots receive a recorded output buffer and its
// length and the result is 1; on std::bad_alloc nothing is written and
// nothing is left allocated.
//
// Enciphering: a buffer of RoundUpToBlock(length) bytes, the last block
// zero-filled; its length is reported.
std::int32_t EncryptData(const CCipherKey& key, const std::uint8_t* input, std::int32_t length,
                         std::uint8_t** output, std::int32_t* outLength);

// Deciphering: a buffer of length + 8 bytes; its first RoundUpToBlock(length)
// bytes are the decipherment of the input padded with zeros, the rest zero.
// The reported length is length - length % 4, as hosts have always been told.
std::int32_t DecryptData(const CCipherKey& key, const std::uint8_t* input, std::int32_t length,
                         std::uint8_t** output, std::int32_t* outLength);

// Wipes and releases an output buffer; 0 for null or an address the module
// did not hand out or has released already, else 1. Buffers are tied to no
// session: any open session releases any of them.
std::int32_t FreeBuffer(void* buffer) noexcept;

}  // namespace qor
