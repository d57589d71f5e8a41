// Every bulk kernel this processor can run, through the buffer path the data
// calls take, row by row of one table of cases run by one driver: each row
// names its keys, its lengths and where input and output sit, and the driver
// runs it in both directions against OpenSSL's Blowfish steered into the
// variant (openssl_oracle.h). The checked-in known answers (made by OpenSSL)
// run through every kernel too; a build without OpenSSL (the Windows builds)
// checks the rows against the portable kernel, which those answers tie to
// OpenSSL.
//
// 32-bit Windows leaves only 4-byte stack alignment at a call, and GCC does
// not realign for 32- and 64-byte vectors: there every row also runs straight
// into each kernel's block function, entered with ESP at 0, 4, 8 and 12
// mod 16.
//
// The kernels come from the dispatch's own list (common/kernels_under_test.h),
// so a kernel added there is tested here with no change. Inputs are heap blocks of
// exactly the bytes a call may read, so AddressSanitizer reports any read
// past them; outputs sit between guard bytes that must stay as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cipher/blowfish.h"
#include "cipher/blowfish_kernels.h"
#include "common/data_call_output.h"
#include "common/kernels_under_test.h"
#include "common/prepared_keys.h"
#include "common/random_bytes.h"
#include "reference/known_answers.h"
#include "support/cpu_features.h"
#ifdef QOR_TEST_HAVE_OPENSSL
#include "reference/openssl_oracle.h"
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace qor {
namespace {

namespace kernels = blowfish_kernels;
using test::RandomBytes;
using test::RoundedToBlocks;
using Bytes = std::vector<std::uint8_t>;

// --- The table ----------------------------------------------------------------------

struct KeyCase {
  const char* name;
  Bytes bytes;  // at least one byte: the schedule reads key[0]
  std::int32_t length;
};

// Where the input and the output start, from a 64-byte boundary; in place:
// the output is the input.
struct Placement {
  std::size_t input;
  std::size_t output;
  bool inPlace;
};

struct KernelCase {
  const char* name;
  std::vector<KeyCase> keys;  // none: a random key of length % 81 bytes for each length
  std::vector<std::size_t> lengths;
  std::vector<Placement> placements;
};

Bytes NonZero(Bytes bytes) {
  for (auto& b : bytes) b |= 1;  // no zero byte, as a host's key string
  return bytes;
}

KeyCase RandomKey(const char* name, std::size_t length, std::mt19937& rng) {
  Bytes bytes = NonZero(RandomBytes(length, rng));
  bytes.push_back(0);
  return {name, bytes, static_cast<std::int32_t>(length)};
}

std::vector<std::size_t> Lengths(std::size_t from, std::size_t to, std::size_t step) {
  std::vector<std::size_t> lengths;
  for (std::size_t length = from; length <= to; length += step) lengths.push_back(length);
  return lengths;
}

const std::vector<KernelCase>& Cases() {
  static const std::vector<KernelCase> cases = [] {
    std::mt19937 rng(71);
    const std::string text = "an ordinary passphrase";
    const std::vector<KeyCase> fiveKeys = {
        {"empty key", {0}, 0},
        {"one-byte key", {'k', 0}, 1},
        {"text key", Bytes(text.c_str(), text.c_str() + text.size() + 1), static_cast<std::int32_t>(text.size())},
        RandomKey("56 random bytes", 56, rng),
        {"72 bytes 0xFF", Bytes(72, 0xFF), 72},
    };
    const Placement aligned{0, 0, false};
    std::vector<Placement> offsets;
    for (const std::size_t input : {0u, 1u, 3u, 4u, 7u, 13u, 32u, 63u}) {
      for (const std::size_t output : {0u, 1u, 5u, 8u, 33u, 62u}) offsets.push_back({input, output, false});
    }
    return std::vector<KernelCase>{
        // Empty input, each partial last block, several whole groups of every
        // kernel's width followed by every leftover count; key lengths 0 ... 80.
        {"every length up to 1100, key length following it", {}, Lengths(0, 1100, 1), {aligned, {1, 3, false}}},
        // No whole group, one group of 64, two or three groups in flight,
        // a pass of three followed by one or two groups, and every leftover,
        // under keys from empty to 72 bytes of 0xFF.
        {"every block count up to 400 under five keys", fiveKeys, Lengths(0, 400 * 8, 8), {aligned}},
        {"one mebibyte under five keys", fiveKeys, {std::size_t{1} << 20}, {aligned}},
        // No vector load or store may assume alignment; a group may split
        // across cache lines anywhere.
        {"input and output at many offsets", {RandomKey("16 random bytes", 16, rng)}, {512, 1021, 1032, 2056}, offsets},
        // A kernel must read a whole group before writing it.
        {"in place",
         {RandomKey("72 random bytes", 72, rng)},
         {0, 5, 8, 256, 504, 512, 520, 1016, 1027, 1536, 2400, 4096 + 13, 4099 * 8},
         {{0, 0, true}, {3, 3, true}}},
    };
  }();
  return cases;
}

// --- The driver ---------------------------------------------------------------------

// Equal byte strings, or where they first differ: a mebibyte printed in full
// would bury the report.
testing::AssertionResult SameBytes(const std::uint8_t* actual, const Bytes& expected) {
  const auto diff = std::mismatch(expected.begin(), expected.end(), actual);
  if (diff.first == expected.end()) return testing::AssertionSuccess();
  const auto at = static_cast<std::size_t>(diff.first - expected.begin());
  return testing::AssertionFailure() << "first difference at byte " << at << " (block " << at / 8
                                     << "): " << int{*diff.second} << " where " << int{*diff.first} << " was expected";
}

// A heap block of exactly `size` bytes that starts on a 64-byte boundary.
struct AlignedBlock {
  explicit AlignedBlock(std::size_t size)
      : bytes(static_cast<std::uint8_t*>(::operator new (size == 0 ? 1 : size, std::align_val_t{64}))) {}
  ~AlignedBlock() { ::operator delete (bytes, std::align_val_t{64}); }
  AlignedBlock(const AlignedBlock&) = delete;
  AlignedBlock& operator=(const AlignedBlock&) = delete;
  std::uint8_t* bytes;
};

#ifndef QOR_TEST_HAVE_OPENSSL
// The portable kernel over the input zero-filled to whole blocks: the
// reference every other kernel must match where OpenSSL is not linked.
Bytes Portable(bool decrypt, const BlowfishPreparedKey& key, Bytes input) {
  input.resize(RoundedToBlocks(input.size()), 0);
  Bytes out(input.size());
  (decrypt ? kernels::kPortable.decrypt : kernels::kPortable.encrypt)(key, input.data(), out.data(), input.size() / 8);
  return out;
}
#endif

#if defined(__i386__) && defined(_WIN32)
// CallShifted(fn, key, in, out, blocks, offset) calls fn(key, in, out, blocks)
// (cdecl) with ESP at fn's first instruction equal to `offset` mod 16, and
// returns what fn left in EAX. StackProbe returns its own ESP at entry, so a
// test can confirm the trampoline does what it says.
extern "C" std::uint32_t CallShifted(kernels::BlockFunction fn, const BlowfishPreparedKey* key,
                                     const std::uint8_t* input, std::uint8_t* output, std::size_t blocks,
                                     std::uint32_t offset) asm("qor_call_shifted");
extern "C" void StackProbe(const BlowfishPreparedKey& key, const std::uint8_t* input, std::uint8_t* output,
                           std::size_t blocks) noexcept asm("qor_stack_probe");
__asm__(
    ".text\n"
    ".globl qor_call_shifted\n"
    "qor_call_shifted:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  andl $-16, %esp\n"
    "  subl $64, %esp\n"
    // ESP at the call is the callee's entry ESP + 4 (the return address).
    "  movl 28(%ebp), %ecx\n"
    "  andl $12, %ecx\n"
    "  leal 4(%esp, %ecx), %esp\n"
    "  movl 12(%ebp), %edx\n"
    "  movl %edx, 0(%esp)\n"
    "  movl 16(%ebp), %edx\n"
    "  movl %edx, 4(%esp)\n"
    "  movl 20(%ebp), %edx\n"
    "  movl %edx, 8(%esp)\n"
    "  movl 24(%ebp), %edx\n"
    "  movl %edx, 12(%esp)\n"
    "  call *8(%ebp)\n"
    "  movl %ebp, %esp\n"
    "  popl %ebp\n"
    "  ret\n"
    ".globl qor_stack_probe\n"
    "qor_stack_probe:\n"
    "  movl %esp, %eax\n"
    "  ret\n");
#endif

// How a row reaches the kernel under test: through the buffer path (whose
// active kernel the test chose), or (32-bit Windows) straight into the
// kernel's block function, entered with ESP at `stackOffset` mod 16.
struct Reach {
  const kernels::Kernel* direct = nullptr;
  std::uint32_t stackOffset = 0;
};

// `length` bytes from `in` to `out` as `reach` says. A block function takes
// whole blocks only: the caller has zero-filled the input to them.
void Run(const Reach& reach, bool decrypt, const BlowfishPreparedKey& key, const std::uint8_t* in, std::size_t length,
         std::uint8_t* out) {
  if (reach.direct == nullptr) {
    (decrypt ? BlowfishDecryptInto : BlowfishEncryptInto)(key, in, length, out);
    return;
  }
  const kernels::BlockFunction fn = decrypt ? reach.direct->decrypt : reach.direct->encrypt;
#if defined(__i386__) && defined(_WIN32)
  CallShifted(fn, &key, in, out, length / 8, reach.stackOffset);
#else
  fn(key, in, out, length / 8);
#endif
}

// Runs `given` as `reach` and `place` say and checks the output against
// `expected`, and that nothing around the output changed.
void CheckRun(const Reach& reach, bool decrypt, const BlowfishPreparedKey& key, const Bytes& given,
              const Placement& place, const Bytes& expected) {
  constexpr std::uint8_t kGuardByte = 0x5A;
  constexpr std::size_t kGuard = 64;
  Bytes padded;
  if (reach.direct != nullptr) {
    padded = given;
    padded.resize(RoundedToBlocks(given.size()), 0);
  }
  const Bytes& input = reach.direct != nullptr ? padded : given;
  const auto run = [&reach, decrypt, &key](const std::uint8_t* in, std::size_t length, std::uint8_t* out) {
    Run(reach, decrypt, key, in, length, out);
  };
  const std::size_t rounded = RoundedToBlocks(input.size());
  if (place.inPlace) {
    AlignedBlock block(place.input + rounded);
    std::copy(input.begin(), input.end(), block.bytes + place.input);
    std::fill(block.bytes + place.input + input.size(), block.bytes + place.input + rounded, kGuardByte);
    run(block.bytes + place.input, input.size(), block.bytes + place.input);
    ASSERT_TRUE(SameBytes(block.bytes + place.input, expected));
    return;
  }
  AlignedBlock in(place.input + input.size());
  std::copy(input.begin(), input.end(), in.bytes + place.input);
  AlignedBlock out(place.output + rounded + kGuard);
  std::fill(out.bytes, out.bytes + place.output + rounded + kGuard, kGuardByte);
  std::uint8_t* const output = out.bytes + place.output;
  run(in.bytes + place.input, input.size(), output);
  ASSERT_TRUE(SameBytes(output, expected));
  const auto untouched = [](std::uint8_t b) { return b == kGuardByte; };
  ASSERT_TRUE(std::all_of(out.bytes, output, untouched)) << "a byte in front of the output was written";
  ASSERT_TRUE(std::all_of(output + rounded, output + rounded + kGuard, untouched))
      << "a byte past the rounded length was written";
}

// One key of a row, in the module's form and in the oracle's.
struct RowKey {
  explicit RowKey(const KeyCase& key) : prepared(test::PreparedKey(key.bytes.data(), key.length)) {
#ifdef QOR_TEST_HAVE_OPENSSL
    test::OracleSetKey(&oracle, key.bytes.data(), key.length);
#endif
  }
  // `input` zero-filled to whole blocks and enciphered or deciphered by
  // OpenSSL; where it is not linked (the Windows builds), by the portable
  // kernel, which the known answers tie to OpenSSL.
  Bytes Expected(bool decrypt, const Bytes& input) const {
#ifdef QOR_TEST_HAVE_OPENSSL
    Bytes padded = input;
    padded.resize(RoundedToBlocks(input.size()), 0);
    return decrypt ? test::OracleDecrypt(oracle, padded.data(), padded.size())
                   : test::OracleEncrypt(oracle, padded.data(), padded.size());
#else
    return Portable(decrypt, *prepared, input);
#endif
  }

  std::unique_ptr<BlowfishPreparedKey> prepared;
#ifdef QOR_TEST_HAVE_OPENSSL
  BF_KEY oracle{};
#endif
};

void RunCase(const KernelCase& row, const Reach& reach = {}) {
  std::mt19937 rng(13);
  for (const std::size_t length : row.lengths) {
    const std::vector<KeyCase> keys =
        row.keys.empty() ? std::vector<KeyCase>{RandomKey("random key", length % 81, rng)} : row.keys;
    for (const KeyCase& keyCase : keys) {
      const RowKey key(keyCase);
      const Bytes input = RandomBytes(length, rng);
      for (const bool decrypt : {false, true}) {
        const Bytes expected = key.Expected(decrypt, input);
        for (const Placement& place : row.placements) {
          SCOPED_TRACE(std::string(keyCase.name) + ", " + std::to_string(length) + " bytes, " +
                       (decrypt ? "decrypt" : "encrypt") + ", input at +" + std::to_string(place.input) +
                       (place.inPlace ? " in place" : ", output at +" + std::to_string(place.output)));
          CheckRun(reach, decrypt, *key.prepared, input, place, expected);
          if (testing::Test::HasFatalFailure()) return;
        }
      }
    }
  }
}

std::vector<const kernels::Kernel*> Supported() { return test::KernelsUnderTest(); }

std::string Identifier(std::string name) {
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
}

// Makes the kernel under test the active one for the test's duration.
class EveryKernel : public testing::TestWithParam<std::tuple<const kernels::Kernel*, std::size_t>> {
 protected:
  void SetUp() override { kernels::UseKernelForTesting(std::get<0>(GetParam())); }
  void TearDown() override { kernels::UseKernelForTesting(nullptr); }
};

TEST_P(EveryKernel, Case) { RunCase(Cases()[std::get<1>(GetParam())]); }

INSTANTIATE_TEST_SUITE_P(Supported, EveryKernel,
                         testing::Combine(testing::ValuesIn(Supported()),
                                          testing::Range<std::size_t>(0, Cases().size())),
                         [](const testing::TestParamInfo<EveryKernel::ParamType>& param) {
                           return Identifier(std::string(std::get<0>(param.param)->name) + "_" +
                                             Cases()[std::get<1>(param.param)].name);
                         });

// The checked-in known answers, which OpenSSL computed, through every kernel.
class KnownAnswers : public testing::TestWithParam<const kernels::Kernel*> {
 protected:
  void SetUp() override { kernels::UseKernelForTesting(GetParam()); }
  void TearDown() override { kernels::UseKernelForTesting(nullptr); }
};

void CheckKnownAnswers(const Reach& reach = {}) {
  for (const test::CipherKnownAnswer& row : test::kCipherKnownAnswers) {
    SCOPED_TRACE(row.name);
    const auto key = test::PreparedKey(row.key, row.keyLength);
    const Bytes plain(row.plaintext, row.plaintext + row.plaintextLength);
    const Bytes cipher(row.ciphertext, row.ciphertext + row.ciphertextLength);
    Bytes padded = plain;
    padded.resize(cipher.size(), 0);
    CheckRun(reach, false, *key, plain, {1, 3, false}, cipher);
    CheckRun(reach, true, *key, cipher, {1, 3, false}, padded);
  }
}

TEST_P(KnownAnswers, BothDirections) { CheckKnownAnswers(); }

INSTANTIATE_TEST_SUITE_P(Supported, KnownAnswers, testing::ValuesIn(Supported()),
                         [](const testing::TestParamInfo<const kernels::Kernel*>& param) {
                           return Identifier(param.param->name);
                         });

#ifdef QOR_TEST_HAVE_OPENSSL
// Each kernel's own key schedule against OpenSSL's, word by word, and its
// byte planes against the words: lengths that repeat the first byte, run
// the byte index across words, fill the 72 bytes and pass them.
class KeySchedule : public testing::TestWithParam<const kernels::Kernel*> {};

TEST_P(KeySchedule, EqualsOpenSslsAndItsPlanesEqualTheWords) {
  std::mt19937 rng(29);
  for (const std::int32_t length : {0, -1, 1, 3, 8, 13, 56, 72, 73, 200, 32767}) {
    SCOPED_TRACE("key length " + std::to_string(length));
    const Bytes key = RandomBytes(static_cast<std::size_t>(std::max(length, 1)), rng);
    auto prepared = std::make_unique<BlowfishPreparedKey>();
    std::memset(prepared.get(), 0xA5, sizeof *prepared);  // nothing may be left from before
    GetParam()->prepare(prepared.get(), key.data(), ScheduleKeyLength(static_cast<std::uint32_t>(length)));
    BF_KEY oracle{};
    test::OracleSetKey(&oracle, key.data(), length);
    for (int i = 0; i < 18; ++i) ASSERT_EQ(prepared->schedule.P[i], oracle.P[i]) << "P[" << i << "]";
    for (int box = 0; box < 4; ++box) {
      for (int entry = 0; entry < 256; ++entry) {
        const std::uint32_t word = prepared->schedule.S[box][entry];
        ASSERT_EQ(word, oracle.S[256 * box + entry]) << "S" << box << "[" << entry << "]";
        for (int k = 0; k < 4; ++k) {
          ASSERT_EQ(prepared->sboxBytePlanes[box][k][entry], static_cast<std::uint8_t>(word >> (8 * k)))
              << "plane " << k << " of S" << box << "[" << entry << "]";
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Supported, KeySchedule, testing::ValuesIn(Supported()),
                         [](const testing::TestParamInfo<const kernels::Kernel*>& param) {
                           return Identifier(param.param->name);
                         });
#endif

#if defined(__i386__) && defined(_WIN32)
// Every row and the known answers straight into each kernel's block
// function, entered at each stack alignment a 32-bit Windows caller may leave.
class EntryStack : public testing::TestWithParam<std::tuple<const kernels::Kernel*, std::uint32_t>> {};

TEST_P(EntryStack, EveryCaseAndTheKnownAnswers) {
  const Reach reach{std::get<0>(GetParam()), std::get<1>(GetParam())};
  ASSERT_EQ(CallShifted(StackProbe, nullptr, nullptr, nullptr, 0, reach.stackOffset) % 16, reach.stackOffset)
      << "the trampoline does not enter at the offset it was given";
  CheckKnownAnswers(reach);
  for (const KernelCase& row : Cases()) {
    SCOPED_TRACE(row.name);
    RunCase(row, reach);
    if (testing::Test::HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Supported, EntryStack,
                         testing::Combine(testing::ValuesIn(Supported()), testing::Values(0u, 4u, 8u, 12u)),
                         [](const testing::TestParamInfo<EntryStack::ParamType>& param) {
                           return Identifier(std::string(std::get<0>(param.param)->name) + "_ESP_" +
                                             std::to_string(std::get<1>(param.param)) + "_mod_16");
                         });
#endif

// --- The dispatch -------------------------------------------------------------------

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

// The dispatch offers a kernel exactly when the processor has its features
// and the operating system saves their registers, which /proc/cpuinfo tells
// independently of the dispatch's own CPUID and XGETBV.
TEST(KernelDispatch, FeatureTestsAgreeWithTheOperatingSystem) {
#if QOR_CIPHER_X86_KERNELS
  // Under qemu-user the program sees the emulated processor, /proc/cpuinfo
  // the host's; the build sets this variable for its tests when it runs them
  // through an emulator.
  if (std::getenv("QOR_TEST_EMULATOR") != nullptr) {
    GTEST_SKIP() << "emulated processor: /proc/cpuinfo describes the host's";
  }
  const std::set<std::string> flags = CpuinfoFlags();
  if (flags.empty()) GTEST_SKIP() << "no flags line in /proc/cpuinfo";
  const auto has = [&flags](const char* flag) { return flags.count(flag) != 0; };
  const auto supported = kernels::SupportedKernels();
  const auto offers = [&supported](const kernels::Kernel& kernel) {
    return std::find(supported.begin(), supported.end(), &kernel) != supported.end();
  };
  EXPECT_EQ(offers(kernels::kAvx2), has("avx2"));
  EXPECT_EQ(offers(kernels::kAvx512), has("avx512f"));
  EXPECT_EQ(offers(kernels::kAvx512Vbmi), has("avx512f") && has("avx512bw") && has("avx512vbmi"));
#else
  EXPECT_EQ(kernels::SupportedKernels().size(), 1u) << "only the portable kernel outside x86";
#endif
}

// What the dispatch offers hangs together, and is ranked for the
// processor's maker.
TEST(KernelDispatch, SupportedKernelsFollowTheFeatures) {
  const auto supported = kernels::SupportedKernels();
  ASSERT_FALSE(supported.empty());
  const auto offers = [&supported](const kernels::Kernel& kernel) {
    return std::find(supported.begin(), supported.end(), &kernel) != supported.end();
  };
  EXPECT_TRUE(offers(kernels::kPortable));
  std::set<std::string> names;
  for (const kernels::Kernel* kernel : supported) {
    EXPECT_TRUE(names.insert(kernel->name).second) << kernel->name;
  }
#if QOR_CIPHER_X86_KERNELS
  // The VBMI kernels need the same features: all or none of them.
  const bool vbmi = offers(kernels::kAvx512Vbmi);
  EXPECT_EQ(offers(kernels::kAvx512VbmiQuarters), vbmi);
#if defined(__i386__)
  EXPECT_EQ(offers(kernels::kAvx512VbmiEight), vbmi);
#else
  EXPECT_FALSE(offers(kernels::kAvx512VbmiEight)) << "x86-64 code never chooses the eight-register kernel";
#endif
  if (vbmi) {
    EXPECT_TRUE(offers(kernels::kAvx512));
  }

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
  if (vbmi) {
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
}

TEST(KernelDispatch, TheFastestIsActiveUnlessATestChoseAnother) {
  const auto supported = kernels::SupportedKernels();
  EXPECT_EQ(&kernels::ActiveKernel(), supported.front());
  kernels::UseKernelForTesting(supported.back());
  EXPECT_EQ(&kernels::ActiveKernel(), supported.back());
  kernels::UseKernelForTesting(nullptr);
  EXPECT_EQ(&kernels::ActiveKernel(), supported.front());
}

// qorcrypt names the kernel from the shared order and feature reading
// (blowfish_kernel_order.h): the dispatch must list exactly that order, under
// the same names.
TEST(KernelDispatch, SupportedKernelsAreTheSharedOrderForThisProcessor) {
  const unsigned features = cpu::ReadFeatures();
  std::vector<std::string> shared;
  for (const kernels::KernelId id : kernels::KernelOrder(features)) {
    if (kernels::Supports(features, id)) shared.emplace_back(kernels::Traits(id).name);
  }
  std::vector<std::string> listed;
  for (const kernels::Kernel* kernel : kernels::SupportedKernels()) listed.emplace_back(kernel->name);
  EXPECT_EQ(listed, shared);
  EXPECT_EQ(listed.front(), kernels::Traits(kernels::PreferredKernel(features)).name);
}

// What the documentation promises: a constant-time kernel runs exactly where
// the processor and the system offer AVX-512 VBMI, for every combination of
// features, Intel or not.
TEST(KernelDispatch, AConstantTimeKernelLeadsExactlyWhereVbmiIsUsable) {
  for (unsigned features = 0; features < cpu::kFeatureCombinations; ++features) {
    SCOPED_TRACE(testing::Message() << "features " << features);
    const kernels::KernelTraits preferred = kernels::Traits(kernels::PreferredKernel(features));
    EXPECT_EQ(preferred.constantTime, QOR_CIPHER_X86_KERNELS && (features & cpu::kAvx512Vbmi) != 0) << preferred.name;
    for (const kernels::KernelId id : kernels::KernelOrder(features)) {
      const kernels::KernelTraits traits = kernels::Traits(id);
      EXPECT_EQ(traits.constantTime, traits.needs == cpu::kAvx512Vbmi) << traits.name;
    }
  }
}

}  // namespace
}  // namespace qor
