// Whole encrypt and decrypt calls through the loaded module against an
// independent implementation of the cipher (OpenSSL's Blowfish steered into
// this variant's schedule), over a table of keys and lengths.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/data_call_output.h"
#include "qor_module.h"
#include "reference/openssl_oracle.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct KeyRow {
  const char* what;
  std::string key;
};

// Builds a key of `length` bytes where byte i is 1 + (first + i * step) % 255, so each byte lies
// in 1..255 and the key survives being passed as a C string; KeyOf(3, 40, 3) gives 41, 44, 47.
std::string KeyOf(std::size_t length, std::uint8_t first, std::uint8_t step) {
  std::string key(length, '\0');
  for (std::size_t i = 0; i < length; ++i) {
    key[i] = static_cast<char>(1 + (first + i * step) % 255);  // never a zero byte
  }
  return key;
}

TEST(ModuleDifferentialTest, DataCallsMatchTheIndependentCipher) {
  qor::host::LoadedModule module;
  ASSERT_TRUE(module.Load(QOR_MODULE_PATH)) << module.Error();
  const auto& fn = module.Fn();

  // Every row is passed to the module through c_str(), so none may contain a zero byte, or the
  // module would see a shorter key than the oracle.
  const KeyRow keys[] = {
      {"empty", ""},
      {"1 byte", KeyOf(1, 7, 1)},
      {"3 bytes", KeyOf(3, 40, 3)},
      {"8 bytes", KeyOf(8, 90, 5)},
      {"56 bytes", KeyOf(56, 3, 11)},
      {"72 bytes", KeyOf(72, 200, 7)},
      {"73 bytes", KeyOf(73, 200, 7)},
      {"100 bytes", KeyOf(100, 13, 13)},
      {"0xFF bytes", std::string(16, '\xFF')},
      {"high bytes", std::string("\x80\x81\xFE\xC3\xA9")},
  };
  // Lengths sit on and either side of 8, 16 and 32, with one large length that is not a multiple
  // of 8.
  const std::size_t lengths[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 4096 + 5};
  // A fixed seed makes the plaintexts and blocks, and so any failure, the same on every run.
  std::mt19937 random(2026);
  for (const KeyRow& row : keys) {
    BF_KEY oracle;
    qor::test::OracleSetKey(&oracle, reinterpret_cast<const std::uint8_t*>(row.key.c_str()),
                            static_cast<std::int32_t>(row.key.size()));
    // One session per key serves every length, with encrypt and decrypt calls alternating on it.
    const std::int32_t handle = fn.Open();
    ASSERT_NE(fn.InitialisePrivateKey(handle, row.key.c_str()), 0);
    for (const std::size_t length : lengths) {
      SCOPED_TRACE(std::string(row.what) + " key, " + std::to_string(length) + " bytes");
      Bytes plain(length);
      for (auto& byte : plain) byte = static_cast<std::uint8_t>(random());
      const qor::test::DataCallOutput enciphered =
          qor::test::EncryptAndTakeOutput(fn.EncryptData, fn.FreeBuffer, handle, plain);
      ASSERT_NE(enciphered.result, 0);
      EXPECT_EQ(enciphered.freeResult, 1);
      EXPECT_EQ(enciphered.reported, static_cast<std::int32_t>(enciphered.bytes.size()));
      const Bytes& cipher = enciphered.bytes;
      EXPECT_EQ(cipher, qor::test::OracleEncrypt(oracle, plain.data(), plain.size()));

      // Arbitrary whole blocks decipher as the oracle says, in a buffer
      // whose last 8 bytes are zero.
      Bytes blocks(cipher.size());
      for (auto& byte : blocks) byte = static_cast<std::uint8_t>(random());
      Bytes expected = qor::test::OracleDecrypt(oracle, blocks.data(), blocks.size());
      // The decrypt output taken holds 8 more bytes than the length the module reports, and they
      // are zero: 16 bytes in give 24 bytes taken and a reported 16.
      expected.resize(blocks.size() + 8, 0);
      const qor::test::DataCallOutput deciphered =
          qor::test::DecryptAndTakeOutput(fn.DecryptData, fn.FreeBuffer, handle, blocks);
      ASSERT_NE(deciphered.result, 0);
      EXPECT_EQ(deciphered.bytes, expected);
      EXPECT_EQ(deciphered.reported, static_cast<std::int32_t>(blocks.size()));
      EXPECT_EQ(deciphered.freeResult, 1);
    }
    fn.Close(handle);
  }
}

}  // namespace
