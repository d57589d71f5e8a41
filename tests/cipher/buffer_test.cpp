// Properties of the buffer path the data calls take (BlowfishEncryptInto,
// BlowfishDecryptInto) that catch faults the known answers might miss:
// reads past the input, writes outside the rounded length, the byte order of
// the halves, and the length rules the entry points report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cipher/blowfish.h"
#include "cipher/blowfish_lengths.h"
#include "cipher/blowfish_rounds.h"
#include "common/data_call_output.h"
#include "common/prepared_keys.h"
#include "common/random_bytes.h"

namespace qor {
namespace {

using test::PreparedKey;
using test::RandomBytes;
using test::RoundedToBlocks;

constexpr std::uint8_t kKey[] = {'b', 'u', 'f', 'f', 'e', 'r', ' ', 0xE9, 0x00};
constexpr std::int32_t kKeyLength = 8;

TEST(CipherBuffer, DecryptUndoesEncryptForEveryCountUpTo40) {
  const auto key = PreparedKey(kKey, kKeyLength);
  std::mt19937 rng(5);
  for (std::size_t count = 0; count <= 40; ++count) {
    SCOPED_TRACE("count " + std::to_string(count));
    const std::size_t rounded = RoundedToBlocks(count);
    std::vector<std::uint8_t> buffer = RandomBytes(rounded, rng);
    std::vector<std::uint8_t> expected(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
    expected.resize(rounded, 0);

    BlowfishEncryptInto(*key, buffer.data(), count, buffer.data());
    if (count > 0) {
      EXPECT_NE(buffer, expected);
    }
    BlowfishDecryptInto(*key, buffer.data(), rounded, buffer.data());
    EXPECT_EQ(buffer, expected);
  }
}

// The input in a heap block of exactly `count` bytes and the output in one of
// exactly the rounded length, so AddressSanitizer flags a one-byte overrun;
// and the output again with a guard behind it, for builds without it.
TEST(CipherBuffer, NothingPastTheInputIsReadNorPastTheRoundedLengthWritten) {
  constexpr std::size_t kGuard = 16;
  const auto key = PreparedKey(kKey, kKeyLength);
  std::mt19937 rng(6);
  for (const bool decrypt : {false, true}) {
    const auto run = decrypt ? BlowfishDecryptInto : BlowfishEncryptInto;
    for (std::size_t count = 0; count <= 40; ++count) {
      SCOPED_TRACE(std::string(decrypt ? "decrypt" : "encrypt") + ", count " + std::to_string(count));
      const std::size_t rounded = RoundedToBlocks(count);
      const std::vector<std::uint8_t> input = RandomBytes(count, rng);
      auto exactInput = std::make_unique<std::uint8_t[]>(count);
      std::copy(input.begin(), input.end(), exactInput.get());
      auto exactOutput = std::make_unique<std::uint8_t[]>(rounded);
      run(*key, exactInput.get(), count, exactOutput.get());

      std::vector<std::uint8_t> guarded = RandomBytes(rounded + kGuard, rng);
      const std::vector<std::uint8_t> before = guarded;
      run(*key, input.data(), count, guarded.data());
      EXPECT_TRUE(std::equal(exactOutput.get(), exactOutput.get() + rounded, guarded.begin()));
      EXPECT_TRUE(std::equal(guarded.begin() + static_cast<std::ptrdiff_t>(rounded), guarded.end(),
                             before.begin() + static_cast<std::ptrdiff_t>(rounded)));
    }
  }
}

// Data halves are little-endian: byte 0 of a block is the low byte of the left
// half, byte 4 the low byte of the right half.
TEST(CipherBuffer, BlockBytesAreTwoLittleEndianHalves) {
  struct Case {
    const char* name;
    std::uint8_t block[8];
    std::uint32_t left, right;
  };
  constexpr Case kCases[] = {
      {"01 00 00 00 00 00 00 00", {1, 0, 0, 0, 0, 0, 0, 0}, 1, 0},
      {"00 00 00 01 00 00 00 00", {0, 0, 0, 1, 0, 0, 0, 0}, 0x01000000u, 0},
      {"00 00 00 00 01 00 00 00", {0, 0, 0, 0, 1, 0, 0, 0}, 0, 1},
      {"01 02 03 04 05 06 07 08", {1, 2, 3, 4, 5, 6, 7, 8}, 0x04030201u, 0x08070605u},
  };
  const auto key = PreparedKey(kKey, kKeyLength);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::uint32_t left = c.left;
    std::uint32_t right = c.right;
    blowfish_detail::RunLanes<1, false>(key->schedule, &left, &right);
    const std::uint8_t expected[8] = {static_cast<std::uint8_t>(left),        static_cast<std::uint8_t>(left >> 8),
                                      static_cast<std::uint8_t>(left >> 16),  static_cast<std::uint8_t>(left >> 24),
                                      static_cast<std::uint8_t>(right),       static_cast<std::uint8_t>(right >> 8),
                                      static_cast<std::uint8_t>(right >> 16), static_cast<std::uint8_t>(right >> 24)};

    std::uint8_t buffer[8];
    BlowfishEncryptInto(*key, c.block, sizeof c.block, buffer);
    EXPECT_TRUE(std::equal(std::begin(buffer), std::end(buffer), std::begin(expected)));
  }
}

TEST(CipherBuffer, SameKeyGivesSameOutputWhateverCameBetween) {
  std::mt19937 rng(8);
  const auto key = PreparedKey(kKey, kKeyLength);
  const std::vector<std::uint8_t> plain = RandomBytes(24, rng);
  std::vector<std::uint8_t> first(24);
  BlowfishEncryptInto(*key, plain.data(), plain.size(), first.data());

  // Other keys, lengths and directions in between must leave no trace.
  const std::uint8_t otherKey[] = {0xFF, 0xFE, 0xFD, 0xFC, 0xFB};
  const auto other = PreparedKey(otherKey, 5);
  std::vector<std::uint8_t> scratch = RandomBytes(64, rng);
  BlowfishEncryptInto(*other, scratch.data(), 61, scratch.data());
  BlowfishDecryptInto(*other, scratch.data(), 64, scratch.data());

  std::vector<std::uint8_t> second(24);
  BlowfishEncryptInto(*key, plain.data(), plain.size(), second.data());
  EXPECT_EQ(second, first);
}

// The lengths the entry points report, over the whole 32-bit range: the
// encrypted size wraps as an unsigned pattern, the decrypted length drops
// the remainder modulo 4 toward zero.
TEST(CipherBuffer, ReportedLengths) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    std::int32_t count;
    std::uint32_t encrypted;
    std::int32_t decrypted;
  };
  constexpr Case kCases[] = {
      {0, 0, 0},
      {1, 8, 0},
      {3, 8, 0},
      {4, 8, 4},
      {7, 8, 4},
      {8, 8, 8},
      {9, 16, 8},
      {13, 16, 12},
      {16, 16, 16},
      {17, 24, 16},
      {-1, 0, 0},
      {-4, 0, -4},
      {-5, 0, -4},
      {-7, 0, -4},
      {-8, 0xFFFFFFF8u, -8},
      {-9, 0xFFFFFFF8u, -8},
      {kMax - 6, 0x80000000u, kMax - 7},
      {kMax, 0x80000000u, kMax - 3},
      {kMin, 0x80000000u, kMin},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE("count " + std::to_string(c.count));
    EXPECT_EQ(RoundUpToBlock(c.count), c.encrypted);
    EXPECT_EQ(DecryptedLength(c.count), c.decrypted);
  }
}

}  // namespace
}  // namespace qor
