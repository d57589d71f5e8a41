// Writes the known-answer pool the Windows model-based sequence check reads
// (tests/windows/model_sequence_check.cpp): a few keys and one seeded message
// of every length 0 ... 300, with each key's encipherment of each message and
// its decipherment of each message taken as ciphertext (zero-filled to whole
// blocks), all computed by OpenSSL's Blowfish steered into the variant's
// schedule (openssl_oracle.h), never by the module.
//
// Format, little-endian: "QORPOOL1", u32 key count K, u32 longest message M;
// K times (u32 key length, key bytes); for L = 0 ... M the L message bytes;
// then for each key and each L, the (L + 7) & ~7 enciphered bytes followed by
// the (L + 7) & ~7 deciphered bytes.
//
// Usage: gen_oracle_pool OUTPUT-FILE
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "reference/openssl_oracle.h"

namespace {

constexpr std::uint32_t kLongestMessage = 300;
// Around the key schedule's 56- and 72-byte marks, the empty key, and two
// equal keys (sessions under equal keys share one prepared key).
constexpr std::size_t kKeyLengths[] = {0, 1, 3, 8, 16, 55, 56, 57, 72, 73, 100};

std::uint32_t g_state = 0x2545F491u;
std::uint8_t NextByte() {
  g_state ^= g_state << 13;
  g_state ^= g_state >> 17;
  g_state ^= g_state << 5;
  return static_cast<std::uint8_t>(g_state >> 24);
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i, value >>= 8) out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT-FILE\n", argv[0]);
    return 2;
  }
  std::vector<std::vector<std::uint8_t>> keys;
  for (const std::size_t length : kKeyLengths) {
    std::vector<std::uint8_t> key(length);
    for (std::uint8_t& b : key) {
      do b = NextByte();
      while (b == 0);  // keys are zero-terminated strings
    }
    keys.push_back(key);
  }
  keys.push_back(keys[3]);
  std::vector<std::vector<std::uint8_t>> messages;
  for (std::uint32_t length = 0; length <= kLongestMessage; ++length) {
    std::vector<std::uint8_t> message(length);
    for (std::uint8_t& b : message) b = NextByte();
    messages.push_back(message);
  }

  std::vector<std::uint8_t> out = {'Q', 'O', 'R', 'P', 'O', 'O', 'L', '1'};
  PutU32(out, static_cast<std::uint32_t>(keys.size()));
  PutU32(out, kLongestMessage);
  for (const auto& key : keys) {
    PutU32(out, static_cast<std::uint32_t>(key.size()));
    out.insert(out.end(), key.begin(), key.end());
  }
  for (const auto& message : messages) out.insert(out.end(), message.begin(), message.end());
  for (const auto& key : keys) {
    std::vector<std::uint8_t> terminated = key;
    terminated.push_back(0);  // an empty key's one byte read is the terminator
    BF_KEY schedule;
    qor::test::OracleSetKey(&schedule, terminated.data(), static_cast<std::int32_t>(key.size()));
    for (const auto& message : messages) {
      const std::vector<std::uint8_t> enciphered = qor::test::OracleEncrypt(schedule, message.data(), message.size());
      std::vector<std::uint8_t> padded(enciphered.size(), 0);
      std::copy(message.begin(), message.end(), padded.begin());
      const std::vector<std::uint8_t> deciphered = qor::test::OracleDecrypt(schedule, padded.data(), padded.size());
      out.insert(out.end(), enciphered.begin(), enciphered.end());
      out.insert(out.end(), deciphered.begin(), deciphered.end());
    }
  }
  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr || std::fwrite(out.data(), 1, out.size(), file) != out.size() || std::fclose(file) != 0) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
