// The keyed hash that files keys, against the paper's published example and
// against OpenSSL's SipHash-2-4 for every message length through a few
// words, under several keys.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdint>
#include <random>
#include <vector>

#include "support/siphash.h"

namespace qor {
namespace {

using Key = std::uint8_t[kSipHashKeyBytes];

// Computes the reference value: each OpenSSL step runs only if the one before succeeded, the
// context and MAC are freed either way, and a failure is recorded by EXPECT_TRUE while the
// function still returns a value.
std::uint64_t OpenSslSipHash(const Key& key, const std::vector<std::uint8_t>& message) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EVP_MAC_CTX* context = EVP_MAC_CTX_new(mac);
  size_t size = 8;
  // Sets the MAC output size to 8 bytes, so the final step must write exactly the 64-bit result
  // that out holds.
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size), OSSL_PARAM_construct_end()};
  std::uint8_t out[8] = {};
  size_t written = 0;
  const bool ok = context != nullptr && EVP_MAC_init(context, key, sizeof key, params) == 1 &&
                  EVP_MAC_update(context, message.data(), message.size()) == 1 &&
                  EVP_MAC_final(context, out, &written, sizeof out) == 1 && written == 8;
  EVP_MAC_CTX_free(context);
  EVP_MAC_free(mac);
  EXPECT_TRUE(ok) << "OpenSSL's SIPHASH";
  std::uint64_t value = 0;
  // Reads out as little-endian: out[0] becomes the lowest byte, so out[0]=0x01 with the rest zero
  // gives 1.
  for (int i = 7; i >= 0; --i) value = (value << 8) | out[i];
  return value;
}

TEST(SipHash, ThePapersExample) {
  // Appendix A: key 00..0f, the 15-byte message 00..0e.
  Key key;
  for (std::uint8_t i = 0; i < sizeof key; ++i) key[i] = i;
  std::vector<std::uint8_t> message(15);
  for (std::uint8_t i = 0; i < message.size(); ++i) message[i] = i;
  EXPECT_EQ(SipHash24(key, message.data(), message.size()), 0xa129ca6149be45e5u);
}

TEST(SipHash, EqualsOpenSslForEveryLengthTo40) {
  // A fixed seed keeps every key and message the same from run to run, so a failure reproduces.
  std::mt19937 rng(41);
  for (int keyIndex = 0; keyIndex < 4; ++keyIndex) {
    Key key;
    for (auto& b : key) b = static_cast<std::uint8_t>(rng());
    // Lengths 0 through 40 cover the empty message, every tail length 0 to 7, and five full 8-byte
    // words.
    for (std::size_t length = 0; length <= 40; ++length) {
      std::vector<std::uint8_t> message(length);
      for (auto& b : message) b = static_cast<std::uint8_t>(rng());
      SCOPED_TRACE("key " + std::to_string(keyIndex) + ", " + std::to_string(length) + " bytes");
      EXPECT_EQ(SipHash24(key, message.data(), length), OpenSslSipHash(key, message));
    }
  }
}

}  // namespace
}  // namespace qor
