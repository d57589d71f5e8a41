// The answers the call model (tests/common/call_model.h) checks the Windows
// run's data calls against: a pool of known answers that OpenSSL computed on
// Linux (tests/reference/gen_oracle_pool.cpp writes it), read from a file,
// since the mingw builds have no OpenSSL. The pool holds a few keys and one
// message of every length 0 ... its longest, so the run must draw its keys
// (Keys()) and its data (Message()) from it; anything else has no answer
// here, and asking for it ends the run with exit code 2.
//
// File format, little-endian: "QORPOOL1", u32 key count K, u32 longest
// message M; K times (u32 key length, key bytes); for L = 0 ... M the L
// message bytes; then for each key and each L, the (L + 7) & ~7 enciphered
// bytes followed by the (L + 7) & ~7 deciphered bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/call_model.h"

namespace qor::windows_check {

using test::Bytes;

class PoolAnswers final : public test::CipherAnswers {
 public:
  // Reads the pool at `path`; false if it cannot be read or is malformed.
  bool Read(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    Bytes bytes;
    std::uint8_t chunk[65536];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
      bytes.insert(bytes.end(), chunk, chunk + got);
    }
    std::fclose(file);
    std::size_t at = 0;
    auto take = [&](std::size_t count) -> const std::uint8_t* {
      if (bytes.size() - at < count) return nullptr;
      at += count;
      return bytes.data() + at - count;
    };
    auto takeU32 = [&](std::uint32_t& value) {
      const std::uint8_t* p = take(4);
      if (p == nullptr) return false;
      value = static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24);
      return true;
    };
    const std::uint8_t* magic = take(8);
    std::uint32_t keyCount = 0;
    std::uint32_t longest = 0;
    if (magic == nullptr || std::memcmp(magic, "QORPOOL1", 8) != 0 || !takeU32(keyCount) || !takeU32(longest)) {
      return false;
    }
    for (std::uint32_t k = 0; k < keyCount; ++k) {
      std::uint32_t length = 0;
      if (!takeU32(length)) return false;
      const std::uint8_t* key = take(length);
      if (key == nullptr || std::memchr(key, 0, length) != nullptr) return false;
      m_keys.emplace_back(key, key + length);
    }
    for (std::uint32_t length = 0; length <= longest; ++length) {
      const std::uint8_t* message = take(length);
      if (message == nullptr) return false;
      m_messages.emplace_back(message, message + length);
    }
    m_answers.resize(keyCount);
    for (std::uint32_t k = 0; k < keyCount; ++k) {
      for (std::uint32_t length = 0; length <= longest; ++length) {
        const std::size_t size = 2 * Rounded(length);
        const std::uint8_t* answer = take(size);
        if (answer == nullptr) return false;
        m_answers[k].emplace_back(answer, answer + size);
      }
      m_keyIndex.emplace(m_keys[k], k);  // equal keys: the first one's answers
    }
    return at == bytes.size() && keyCount > 0;
  }

  std::size_t KeyCount() const { return m_keys.size(); }
  std::size_t Longest() const { return m_messages.size() - 1; }
  const std::string& Key(std::size_t k) const { return m_keys[k]; }
  const Bytes& Message(std::size_t length) const { return m_messages[length]; }

  Bytes Encrypted(const std::string& key, const Bytes& input) override { return Answer(key, input, 0); }
  Bytes Decrypted(const std::string& key, const Bytes& input) override { return Answer(key, input, 1); }

 private:
  static std::size_t Rounded(std::size_t length) { return (length + 7) & ~std::size_t{7}; }

  // The enciphered (half 0) or deciphered (half 1) pool message `input`.
  Bytes Answer(const std::string& key, const Bytes& input, std::size_t half) const {
    const auto found = m_keyIndex.find(key);
    if (found == m_keyIndex.end() || input.size() >= m_messages.size() || input != m_messages[input.size()]) {
      std::printf(
          "the oracle pool has no answer for this key and %zu-byte input: the run draws only pool keys "
          "and messages\n",
          input.size());
      std::exit(2);
    }
    const Bytes& both = m_answers[found->second][input.size()];
    const auto from = both.begin() + static_cast<std::ptrdiff_t>(half * Rounded(input.size()));
    return Bytes(from, from + static_cast<std::ptrdiff_t>(Rounded(input.size())));
  }

  std::vector<std::string> m_keys;  // without the terminator
  std::vector<Bytes> m_messages;    // m_messages[L] has L bytes
  // m_answers[key][L]: enciphered then deciphered, (L + 7) & ~7 bytes each.
  std::vector<std::vector<Bytes>> m_answers;
  std::map<std::string, std::size_t> m_keyIndex;
};

}  // namespace qor::windows_check
