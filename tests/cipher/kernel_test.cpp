// Every bulk kernel this processor can run, through the buffer path, byte for
// byte against OpenSSL (openssl_oracle.h) and against the portable kernel:
// group sizes, leftovers handed to the portable kernel, the zero-filled last
// block, unaligned and in-place buffers. Inputs and outputs are heap blocks
// of exactly the size the call may touch, so AddressSanitizer reports any
// read or write past them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cipher/blowfish.h"
#include "cipher/blowfish_kernels.h"
#include "openssl_oracle.h"
#include "random_bytes.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace qor {
namespace {

namespace kernels = blowfish_kernels;
using test::RandomBytes;
using Bytes = std::vector<std::uint8_t>;

std::size_t Rounded(std::size_t length) { return (length + 7) / 8 * 8; }

// A heap block of exactly `size` bytes holding `bytes` (size may be larger:
// the rest is left uninitialised on purpose, as a host's output buffer is).
std::unique_ptr<std::uint8_t[]> Exact(std::size_t size, const Bytes& bytes = {}) {
  auto block = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  std::copy(bytes.begin(), bytes.end(), block.get());
  return block;
}

Bytes Padded(Bytes bytes) {
  bytes.resize(Rounded(bytes.size()), 0);
  return bytes;
}

struct Keys {
  BlowfishPreparedKey prepared;
  BF_KEY oracle;
};

// Keys of `length` random bytes (without zeros, as the module's key strings).
std::unique_ptr<Keys> MakeKeys(std::size_t length, std::mt19937& rng) {
  Bytes key = RandomBytes(length, rng);
  for (auto& b : key) b = static_cast<std::uint8_t>(b | 1);
  key.push_back(0);
  auto keys = std::make_unique<Keys>();
  BlowfishPrepareKey(&keys->prepared, key.data(), ScheduleKeyLength(length));
  test::OracleSetKey(&keys->oracle, key.data(), static_cast<std::int32_t>(length));
  return keys;
}

// What the portable kernel makes of whole blocks, the reference every other
// kernel must match.
Bytes Portable(bool encrypt, const BlowfishPreparedKey& key, const Bytes& blocks) {
  Bytes out(blocks.size());
  const kernels::BlockFunction run = encrypt ? kernels::kPortable.encrypt
                                             : kernels::kPortable.decrypt;
  run(key, blocks.data(), out.data(), blocks.size() / 8);
  return out;
}

Bytes EncryptInto(const BlowfishPreparedKey& key, const Bytes& plain) {
  auto in = Exact(plain.size(), plain);
  auto out = Exact(Rounded(plain.size()));
  BlowfishEncryptInto(key, in.get(), plain.size(), out.get());
  return Bytes(out.get(), out.get() + Rounded(plain.size()));
}

Bytes DecryptInto(const BlowfishPreparedKey& key, const Bytes& cipher) {
  auto in = Exact(cipher.size(), cipher);
  auto out = Exact(Rounded(cipher.size()));
  BlowfishDecryptInto(key, in.get(), cipher.size(), out.get());
  return Bytes(out.get(), out.get() + Rounded(cipher.size()));
}

std::string TestName(const testing::TestParamInfo<const kernels::Kernel*>& info) {
  std::string name = info.param->name;
  std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
  return name;
}

std::vector<const kernels::Kernel*> Supported() {
  const auto all = kernels::SupportedKernels();
  return {all.begin(), all.end()};
}

// Makes the kernel under test the active one for the test's duration.
class EveryKernel : public testing::TestWithParam<const kernels::Kernel*> {
 protected:
  void SetUp() override { kernels::UseKernelForTesting(GetParam()); }
  void TearDown() override { kernels::UseKernelForTesting(nullptr); }
};

INSTANTIATE_TEST_SUITE_P(Supported, EveryKernel, testing::ValuesIn(Supported()), TestName);

// Lengths 0 ... 1100 cover empty input, each partial last block, and several
// whole groups of every kernel's width followed by every leftover count.
// The key length changes with the data length, 0 ... 80 bytes.
TEST_P(EveryKernel, EveryLengthUpTo1100BothDirections) {
  std::mt19937 rng(11);
  for (std::size_t length = 0; length <= 1100; ++length) {
    SCOPED_TRACE("length " + std::to_string(length));
    const auto keys = MakeKeys(length % 81, rng);
    const Bytes plain = RandomBytes(length, rng);

    const Bytes cipher = EncryptInto(keys->prepared, plain);
    const Bytes expected = test::OracleEncrypt(keys->oracle, plain.data(), plain.size());
    ASSERT_EQ(cipher, expected);
    ASSERT_EQ(cipher, Portable(true, keys->prepared, Padded(plain)));

    // Deciphering the whole blocks gives the zero-filled plaintext back;
    // deciphering `length` bytes reads the missing tail as zeros.
    ASSERT_EQ(DecryptInto(keys->prepared, cipher), Padded(plain));
    const Bytes shortened(cipher.begin(), cipher.begin() + static_cast<std::ptrdiff_t>(length));
    const Bytes fromShortened = DecryptInto(keys->prepared, shortened);
    const Bytes padded = Padded(shortened);
    ASSERT_EQ(fromShortened, test::OracleDecrypt(keys->oracle, padded.data(), padded.size()));
    ASSERT_EQ(fromShortened, Portable(false, keys->prepared, padded));
  }
}

TEST_P(EveryKernel, OneMebibyteOfRandomData) {
  std::mt19937 rng(12);
  const auto keys = MakeKeys(24, rng);
  const Bytes plain = RandomBytes(std::size_t{1} << 20, rng);

  const Bytes cipher = EncryptInto(keys->prepared, plain);
  EXPECT_EQ(cipher, test::OracleEncrypt(keys->oracle, plain.data(), plain.size()));
  EXPECT_EQ(cipher, Portable(true, keys->prepared, plain));

  const Bytes back = DecryptInto(keys->prepared, cipher);
  EXPECT_EQ(back, plain);
  EXPECT_EQ(back, Portable(false, keys->prepared, cipher));
}

// Input and output at every misalignment from a 64-byte boundary, so no
// vector load or store may assume alignment.
TEST_P(EveryKernel, UnalignedInputAndOutput) {
  constexpr std::size_t kLength = 1021;  // many groups, leftovers and a partial block
  std::mt19937 rng(13);
  const auto keys = MakeKeys(16, rng);
  const Bytes plain = RandomBytes(kLength, rng);
  const Bytes expectedCipher = test::OracleEncrypt(keys->oracle, plain.data(), kLength);
  const Bytes expectedPlain = Padded(plain);

  for (const std::size_t inOffset : {1u, 3u, 4u, 7u, 13u, 32u, 63u}) {
    for (const std::size_t outOffset : {0u, 1u, 5u, 8u, 33u}) {
      SCOPED_TRACE("input offset " + std::to_string(inOffset) + ", output offset " +
                   std::to_string(outOffset));
      auto in = Exact(inOffset + Rounded(kLength));
      auto out = Exact(outOffset + Rounded(kLength));
      std::copy(plain.begin(), plain.end(), in.get() + inOffset);
      BlowfishEncryptInto(keys->prepared, in.get() + inOffset, kLength, out.get() + outOffset);
      ASSERT_TRUE(std::equal(expectedCipher.begin(), expectedCipher.end(), out.get() + outOffset));

      std::copy(expectedCipher.begin(), expectedCipher.end(), in.get() + inOffset);
      BlowfishDecryptInto(keys->prepared, in.get() + inOffset, Rounded(kLength),
                          out.get() + outOffset);
      ASSERT_TRUE(std::equal(expectedPlain.begin(), expectedPlain.end(), out.get() + outOffset));
    }
  }
}

// Output == input: a kernel must read a whole group before writing it.
TEST_P(EveryKernel, InPlace) {
  std::mt19937 rng(14);
  const auto keys = MakeKeys(72, rng);
  for (const std::size_t length : {std::size_t{0}, std::size_t{5}, std::size_t{256},
                                   std::size_t{1027}, std::size_t{4096 + 13}}) {
    SCOPED_TRACE("length " + std::to_string(length));
    const Bytes plain = RandomBytes(length, rng);
    auto buffer = Exact(Rounded(length), plain);

    BlowfishEncryptInto(keys->prepared, buffer.get(), length, buffer.get());
    const Bytes cipher(buffer.get(), buffer.get() + Rounded(length));
    ASSERT_EQ(cipher, test::OracleEncrypt(keys->oracle, plain.data(), length));

    BlowfishDecryptInto(keys->prepared, buffer.get(), Rounded(length), buffer.get());
    ASSERT_EQ(Bytes(buffer.get(), buffer.get() + Rounded(length)), Padded(plain));
  }
}

#if defined(__x86_64__) || defined(__i386__)
// The feature tests against what the Linux kernel reports in /proc/cpuinfo,
// which lists a feature only when the processor has it and the kernel
// saves its register state: the words after "flags :" on its first such line.
std::set<std::string> CpuinfoFlags() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    return {std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
  }
  return {};
}

// The vendor as the program's own processor reports it (under an emulator,
// the emulated one).
bool CpuIsIntel() {
  unsigned maxLeaf = 0;
  unsigned words[3] = {};
  if (__get_cpuid(0, &maxLeaf, &words[0], &words[2], &words[1]) == 0) return false;
  char vendor[sizeof words];
  std::memcpy(vendor, words, sizeof vendor);
  return std::memcmp(vendor, "GenuineIntel", sizeof vendor) == 0;
}
#endif

TEST(KernelDispatch, FeatureTestsAgreeWithTheOperatingSystem) {
#if defined(__x86_64__) || defined(__i386__)
  // Under qemu-user the program sees the emulated processor, /proc/cpuinfo
  // the host's; the build sets this variable for its tests when it runs them
  // through an emulator.
  if (std::getenv("QOR_TEST_EMULATOR") != nullptr) {
    GTEST_SKIP() << "emulated processor: /proc/cpuinfo describes the host's";
  }
  const std::set<std::string> flags = CpuinfoFlags();
  if (flags.empty()) GTEST_SKIP() << "no flags line in /proc/cpuinfo";
  const auto has = [&flags](const char* flag) { return flags.count(flag) != 0; };
  EXPECT_EQ(kernels::CpuHasAvx2(), has("avx2"));
  EXPECT_EQ(kernels::CpuHasAvx512F(), has("avx512f"));
  EXPECT_EQ(kernels::CpuHasAvx512Vbmi(), has("avx512f") && has("avx512bw") && has("avx512vbmi"));
#else
  EXPECT_FALSE(kernels::CpuHasAvx2());
  EXPECT_FALSE(kernels::CpuHasAvx512F());
  EXPECT_FALSE(kernels::CpuHasAvx512Vbmi());
#endif
}

TEST(KernelDispatch, SupportedKernelsFollowTheFeatures) {
  const auto supported = kernels::SupportedKernels();
  ASSERT_FALSE(supported.empty());
  const auto offers = [&supported](const kernels::Kernel& kernel) {
    return std::find(supported.begin(), supported.end(), &kernel) != supported.end();
  };
  EXPECT_TRUE(offers(kernels::kPortable));
#if QOR_CIPHER_X86_KERNELS
  EXPECT_EQ(offers(kernels::kAvx2), kernels::CpuHasAvx2());
  EXPECT_EQ(offers(kernels::kAvx512), kernels::CpuHasAvx512F());

  EXPECT_EQ(offers(kernels::kAvx512Vbmi), kernels::CpuHasAvx512Vbmi());
  EXPECT_EQ(offers(kernels::kAvx512VbmiQuarters), kernels::CpuHasAvx512Vbmi());
  EXPECT_EQ(offers(kernels::kAvx512VbmiEight), kernels::CpuHasAvx512Vbmi());

  // Gather kernels rank above the portable one only on Intel processors, and
  // the one-table VBMI kernel leads only there; elsewhere a two-table one
  // leads, in 32-bit code the one within eight vector registers.
  const auto portable = std::find(supported.begin(), supported.end(), &kernels::kPortable);
  const bool intel = CpuIsIntel();
#if defined(__i386__)
  const kernels::Kernel* const twoTable = &kernels::kAvx512VbmiEight;
#else
  const kernels::Kernel* const twoTable = &kernels::kAvx512Vbmi;
#endif
  if (kernels::CpuHasAvx512Vbmi()) {
    EXPECT_EQ(supported.front(), intel ? &kernels::kAvx512VbmiQuarters : twoTable);
  }
  if (intel) {
    EXPECT_EQ(portable + 1, supported.end());
  } else {
    for (auto behind = portable + 1; behind != supported.end(); ++behind) {
      EXPECT_TRUE(*behind == &kernels::kAvx2 || *behind == &kernels::kAvx512)
          << (*behind)->name << " ranks below the portable kernel";
    }
    EXPECT_FALSE(supported.front() == &kernels::kAvx2 || supported.front() == &kernels::kAvx512);
  }
#else
  EXPECT_EQ(supported.size(), 1u);
#endif
  std::set<std::string> names;
  for (const kernels::Kernel* kernel : supported) {
    EXPECT_TRUE(names.insert(kernel->name).second) << kernel->name;
  }
}

TEST(KernelDispatch, TheFastestIsActiveUnlessATestChoseAnother) {
  const auto supported = kernels::SupportedKernels();
  EXPECT_EQ(&kernels::ActiveKernel(), supported.front());
  kernels::UseKernelForTesting(supported.back());
  EXPECT_EQ(&kernels::ActiveKernel(), supported.back());
  kernels::UseKernelForTesting(nullptr);
  EXPECT_EQ(&kernels::ActiveKernel(), supported.front());
}

}  // namespace
}  // namespace qor
