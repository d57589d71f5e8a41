// The AVX-512 VBMI kernels (two-table, one-table and two-table within eight
// vector registers) against the
// portable kernel and against OpenSSL's Blowfish steered into the variant
// (openssl_oracle.h), both directions: every block count up to 300 (no whole
// group, one group of 64, two or three groups in flight and every leftover), a mebibyte of random data, keys from empty to 72 bytes of 0xFF,
// buffers at every offset from a cache line and the same buffer as input and
// output. Buffers are heap blocks of exactly the size the kernel may touch, so
// AddressSanitizer reports any access past them.
//
// Skipped on processors without avx512f, avx512bw and avx512vbmi (whose
// operating system must also save the zmm state; the compiler's CPU check
// includes that), and on targets the kernel is not built for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cipher/blowfish.h"
#include "cipher/blowfish_kernels.h"
#include "openssl_oracle.h"
#include "random_bytes.h"

namespace qor {
namespace {

using blowfish_kernels::BlockFunction;
using blowfish_kernels::kPortable;
using qor::test::RandomBytes;

constexpr std::size_t kBlockBytes = 8;

#if QOR_CIPHER_X86_KERNELS
const blowfish_kernels::Kernel* const kKernelsUnderTest[] = {
    &blowfish_kernels::kAvx512Vbmi, &blowfish_kernels::kAvx512VbmiQuarters,
    &blowfish_kernels::kAvx512VbmiEight};
bool KernelsRun() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi");
}
const char* const kWhyNot = "this processor lacks avx512f, avx512bw or avx512vbmi";
#else
const blowfish_kernels::Kernel* const kKernelsUnderTest[] = {nullptr};
bool KernelsRun() { return false; }
const char* const kWhyNot = "the kernels are not built for this target";
#endif

struct KeyCase {
  const char* name;
  std::vector<std::uint8_t> bytes;  // at least one byte: the schedule reads key[0]
  std::int32_t length;
};

std::vector<KeyCase> Keys() {
  std::mt19937 rng(71);
  std::vector<std::uint8_t> random56 = RandomBytes(56, rng);
  for (auto& b : random56) b |= 1;  // no zero byte, as a host's key string
  const std::string text = "an ordinary passphrase";
  return {
      {"empty", {0}, 0},
      {"one byte", {'k'}, 1},
      {"text", {text.begin(), text.end()}, static_cast<std::int32_t>(text.size())},
      {"56 random bytes", random56, 56},
      {"72 bytes 0xFF", std::vector<std::uint8_t>(72, 0xFF), 72},
  };
}

struct Direction {
  const char* name;
  bool decrypt;
};

constexpr Direction kDirections[] = {{"encrypt", false}, {"decrypt", true}};

// A key prepared for the kernels next to the same key in OpenSSL's form.
struct PreparedPair {
  std::unique_ptr<BlowfishPreparedKey> ours = std::make_unique<BlowfishPreparedKey>();
  BF_KEY oracle{};

  explicit PreparedPair(const KeyCase& key) {
    BlowfishPrepareKey(ours.get(), key.bytes.data(), ScheduleKeyLength(static_cast<std::uint32_t>(key.length)));
    test::OracleSetKey(&oracle, key.bytes.data(), key.length);
  }

  std::vector<std::uint8_t> Oracle(const Direction& d, const std::vector<std::uint8_t>& in) const {
    return d.decrypt ? test::OracleDecrypt(oracle, in.data(), in.size())
                     : test::OracleEncrypt(oracle, in.data(), in.size());
  }
};

// Equal byte strings, or where they first differ: a mebibyte printed in full
// would bury the report.
::testing::AssertionResult SameBytes(const std::vector<std::uint8_t>& actual,
                                     const std::vector<std::uint8_t>& expected) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure()
           << actual.size() << " bytes where " << expected.size() << " were expected";
  }
  const auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin());
  if (diff.first == actual.end()) return ::testing::AssertionSuccess();
  const auto at = static_cast<std::size_t>(diff.first - actual.begin());
  return ::testing::AssertionFailure() << "first difference at byte " << at << " (block "
                                       << at / kBlockBytes << "): " << int{*diff.first}
                                       << " where " << int{*diff.second} << " was expected";
}

BlockFunction Pick(const blowfish_kernels::Kernel& kernel, const Direction& d) {
  return d.decrypt ? kernel.decrypt : kernel.encrypt;
}

// Runs `run` from an exact-size heap copy of `in` into an exact-size heap
// output block and returns the output.
std::vector<std::uint8_t> RunExact(BlockFunction run, const BlowfishPreparedKey& key,
                                   const std::vector<std::uint8_t>& in) {
  const std::size_t size = in.size();
  auto input = std::make_unique<std::uint8_t[]>(size);
  auto output = std::make_unique<std::uint8_t[]>(size);
  std::copy(in.begin(), in.end(), input.get());
  std::fill_n(output.get(), size, std::uint8_t{0xA5});
  run(key, input.get(), output.get(), size / kBlockBytes);
  return {output.get(), output.get() + size};
}

class Avx512VbmiKernel : public ::testing::TestWithParam<const blowfish_kernels::Kernel*> {
 protected:
  void SetUp() override {
    if (!KernelsRun()) GTEST_SKIP() << kWhyNot;
    kernel_ = GetParam();
  }

  const blowfish_kernels::Kernel* kernel_ = nullptr;
};

TEST_P(Avx512VbmiKernel, EveryBlockCountUpTo300EqualsPortableAndOpenSsl) {
  std::mt19937 rng(72);
  for (const KeyCase& key : Keys()) {
    const PreparedPair prepared(key);
    for (const Direction& d : kDirections) {
      for (std::size_t blocks = 0; blocks <= 300; ++blocks) {
        SCOPED_TRACE(std::string(key.name) + ", " + d.name + ", " + std::to_string(blocks) +
                     " blocks");
        const std::vector<std::uint8_t> in = RandomBytes(blocks * kBlockBytes, rng);
        const std::vector<std::uint8_t> ours = RunExact(Pick(*kernel_, d), *prepared.ours, in);
        ASSERT_TRUE(SameBytes(ours, RunExact(Pick(kPortable, d), *prepared.ours, in)));
        ASSERT_TRUE(SameBytes(ours, prepared.Oracle(d, in)));
      }
    }
  }
}

TEST_P(Avx512VbmiKernel, OneMebibyteEqualsPortableAndOpenSslAndRoundTrips) {
  std::mt19937 rng(73);
  const std::vector<std::uint8_t> plain = RandomBytes(std::size_t{1} << 20, rng);
  for (const KeyCase& key : Keys()) {
    SCOPED_TRACE(key.name);
    const PreparedPair prepared(key);
    const std::vector<std::uint8_t> cipher = RunExact(kernel_->encrypt, *prepared.ours, plain);
    EXPECT_TRUE(SameBytes(cipher, RunExact(kPortable.encrypt, *prepared.ours, plain)));
    EXPECT_TRUE(SameBytes(cipher, prepared.Oracle(kDirections[0], plain)));
    const std::vector<std::uint8_t> back = RunExact(kernel_->decrypt, *prepared.ours, cipher);
    EXPECT_TRUE(SameBytes(back, plain));
    // Deciphering is checked on data that is not a ciphertext too.
    EXPECT_TRUE(SameBytes(RunExact(kernel_->decrypt, *prepared.ours, plain),
                          prepared.Oracle(kDirections[1], plain)));
  }
}

// Group loads and stores are unaligned; offsets from a 64-byte boundary cover
// every split of a group across cache lines, and bytes around the output stay
// untouched.
TEST_P(Avx512VbmiKernel, AnyAlignmentOfInputAndOutput) {
  struct Offsets {
    std::size_t in, out;
  };
  constexpr Offsets kOffsets[] = {{0, 0}, {1, 0}, {0, 1}, {7, 9}, {8, 8}, {31, 33}, {63, 62}};
  constexpr std::size_t kBlockCounts[] = {64, 129, 257};
  constexpr std::size_t kGuard = 64;
  std::mt19937 rng(74);
  const KeyCase key = Keys()[2];
  const PreparedPair prepared(key);
  for (const Direction& d : kDirections) {
    for (const Offsets& at : kOffsets) {
      for (const std::size_t blocks : kBlockCounts) {
        SCOPED_TRACE(std::string(d.name) + ", input at +" + std::to_string(at.in) +
                     ", output at +" + std::to_string(at.out) + ", " + std::to_string(blocks) +
                     " blocks");
        const std::size_t size = blocks * kBlockBytes;
        const std::vector<std::uint8_t> in = RandomBytes(size, rng);
        const std::vector<std::uint8_t> expected = RunExact(Pick(kPortable, d), *prepared.ours, in);

        // Over-allocated and aligned by hand: the offsets are from a 64-byte boundary.
        std::vector<std::uint8_t> inStore(size + 128);
        std::vector<std::uint8_t> outStore(size + 128 + 2 * kGuard, 0x5A);
        const auto align = [](std::uint8_t* p) {
          const auto address = reinterpret_cast<std::uintptr_t>(p);
          return p + ((64 - address % 64) % 64);
        };
        std::uint8_t* input = align(inStore.data()) + at.in;
        std::uint8_t* output = align(outStore.data() + kGuard) + at.out;
        std::memcpy(input, in.data(), size);
        Pick(*kernel_, d)(*prepared.ours, input, output, blocks);

        EXPECT_TRUE(SameBytes({output, output + size}, expected));
        EXPECT_TRUE(std::all_of(outStore.data(), output, [](std::uint8_t b) { return b == 0x5A; }));
        EXPECT_TRUE(std::all_of(output + size, outStore.data() + outStore.size(),
                                [](std::uint8_t b) { return b == 0x5A; }));
      }
    }
  }
}

// Every group is read whole before any of its output is written, so the
// buffer may be its own output.
TEST_P(Avx512VbmiKernel, InputMayBeTheOutput) {
  constexpr std::size_t kBlockCounts[] = {1, 63, 64, 65, 127, 128, 129, 191, 192, 193, 300, 4099};
  std::mt19937 rng(75);
  const KeyCase key = Keys()[4];
  const PreparedPair prepared(key);
  for (const Direction& d : kDirections) {
    for (const std::size_t blocks : kBlockCounts) {
      SCOPED_TRACE(std::string(d.name) + ", " + std::to_string(blocks) + " blocks");
      const std::vector<std::uint8_t> in = RandomBytes(blocks * kBlockBytes, rng);
      auto buffer = std::make_unique<std::uint8_t[]>(in.size());
      std::copy(in.begin(), in.end(), buffer.get());
      Pick(*kernel_, d)(*prepared.ours, buffer.get(), buffer.get(), blocks);
      EXPECT_TRUE(SameBytes({buffer.get(), buffer.get() + in.size()}, prepared.Oracle(d, in)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Both, Avx512VbmiKernel, ::testing::ValuesIn(kKernelsUnderTest),
    [](const ::testing::TestParamInfo<const blowfish_kernels::Kernel*>& param) {
      std::string name = param.param == nullptr ? "none" : param.param->name;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

}  // namespace
}  // namespace qor
