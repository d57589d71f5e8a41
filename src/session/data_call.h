// The data entry points' work, each from its C arguments to the host's
// filled slots: validate, size, allocate, encipher or decipher, record, hand
// out. Releasing a buffer is the session table's (CSessionMap::ReleaseBuffer). Every length rule of a data call is
// applied here.
#pragma once

#include <cstdint>

namespace qor {

// On success the slots receive a new output buffer, recorded as handed out,
// and its length, and the result is 1. On failure (invalid arguments or
// handle, exhausted memory) the result is 0, the slots are untouched and
// nothing is left allocated.
//
// Enciphering: a buffer of RoundUpToBlock(length) bytes, the last block
// zero-filled; its length is reported.
std::int32_t EncryptData(std::int32_t handle, const std::uint8_t* input, std::int32_t length, std::uint8_t** output,
                         std::int32_t* outLength) noexcept;

// Deciphering: a buffer of length + 8 bytes; its first RoundUpToBlock(length)
// bytes are the decipherment of the input padded with zeros, the rest zero.
// The reported length is DecryptedLength(length), as hosts have always been
// told.
std::int32_t DecryptData(std::int32_t handle, const std::uint8_t* input, std::int32_t length, std::uint8_t** output,
                         std::int32_t* outLength) noexcept;

}  // namespace qor
