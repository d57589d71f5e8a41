// The buffers sCRYPT_EncryptData and sCRYPT_DecryptData must hand out for a
// key and an input, computed with the OpenSSL-based oracle, never with the
// module's own cipher. For models of the module's behaviour.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "openssl_oracle.h"

namespace qor::test {

// `key` is the session's key as the module holds it: the bytes before the
// first zero byte (empty for a null or never-set key).
inline BF_KEY OracleKeyFor(const std::string& key) {
  BF_KEY schedule;
  OracleSetKey(&schedule, reinterpret_cast<const std::uint8_t*>(key.c_str()), static_cast<std::int32_t>(key.size()));
  return schedule;
}

// The input zero-filled to whole blocks and enciphered.
inline std::vector<std::uint8_t> ExpectedEncryptBuffer(const BF_KEY& key, const std::uint8_t* input,
                                                       std::size_t length) {
  return OracleEncrypt(key, input, length);
}

// The input zero-filled to whole blocks and deciphered, then zeros up to
// length + 8 bytes.
inline std::vector<std::uint8_t> ExpectedDecryptBuffer(const BF_KEY& key, const std::uint8_t* input,
                                                       std::size_t length) {
  std::vector<std::uint8_t> padded((length + 7) / 8 * 8, 0);
  std::copy(input, input + length, padded.begin());
  std::vector<std::uint8_t> out = OracleDecrypt(key, padded.data(), padded.size());
  out.resize(length + 8, 0);
  return out;
}

}  // namespace qor::test
