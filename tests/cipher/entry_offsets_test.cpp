// Every bulk kernel this processor runs, reached as a host reaches it:
// through sCRYPT_EncryptData / sCRYPT_DecryptData on host bytes at each
// offset from a cache line and at several from a page, against OpenSSL's
// Blowfish steered into the variant. The VBMI kernels load whole 64-byte
// rows of the host's buffer and keep their groups' planes in stack buffers
// of their own; a row split across lines or pages, or a buffer whose low
// twelve address bits meet the tables', must change nothing but speed.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cipher/blowfish_kernels.h"
#include "common/kernels_under_test.h"
#include "common/random_bytes.h"
#include "qor_enc1.h"
#include "reference/openssl_oracle.h"

namespace qor {
namespace {

namespace kernels = blowfish_kernels;
using Bytes = std::vector<std::uint8_t>;

constexpr char kKey[] = "entry offsets key";
constexpr std::size_t kPage = 4096;
// Three groups of 64 blocks and a whole one more, then a partial block: the
// VBMI kernels' three-group pass, their one-group pass and the portable
// kernel's leftovers all meet the offset.
constexpr std::size_t kLength = 8 * (4 * 64 + 5) + 3;

// The offsets from a page: every one within the first cache line, and some
// further in, up to the page's last byte.
std::vector<std::size_t> Offsets() {
  std::vector<std::size_t> offsets;
  for (std::size_t offset = 0; offset < 64; ++offset) offsets.push_back(offset);
  for (const std::size_t offset : {std::size_t{64}, std::size_t{1000}, std::size_t{2048}, std::size_t{3072},
                                   std::size_t{4032}, std::size_t{4095}}) {
    offsets.push_back(offset);
  }
  return offsets;
}

// One data call; the module's output buffer copied out and released.
Bytes Call(decltype(&sCRYPT_EncryptData) call, std::int32_t handle, const std::uint8_t* input, std::size_t length) {
  std::uint8_t* output = nullptr;
  std::int32_t outLength = 0;
  if (call(handle, input, static_cast<std::int32_t>(length), &output, &outLength) == 0) {
    ADD_FAILURE() << "data call failed";
    return {};
  }
  Bytes copy(output, output + outLength);
  EXPECT_EQ(sCRYPT_FreeBuffer(handle, output), 1);
  return copy;
}

class EntryOffsets : public testing::TestWithParam<const kernels::Kernel*> {
 protected:
  void TearDown() override { kernels::UseKernelForTesting(nullptr); }
};

TEST_P(EntryOffsets, HostBytesAtEveryOffsetMatchOpenSslBothWays) {
  kernels::UseKernelForTesting(GetParam());
  const std::int32_t handle = sCRYPT_Open();
  ASSERT_NE(handle, 0);
  ASSERT_NE(sCRYPT_InitialisePrivateKey(handle, kKey), 0);
  BF_KEY oracle;
  test::OracleSetKey(&oracle, reinterpret_cast<const std::uint8_t*>(kKey), static_cast<std::int32_t>(sizeof kKey - 1));

  std::mt19937 rng(22);
  const Bytes plain = test::RandomBytes(kLength, rng);
  const Bytes expected = test::OracleEncrypt(oracle, plain.data(), plain.size());
  // aligned_alloc takes only sizes that are a multiple of the alignment.
  const std::size_t pages = (2 * kPage + expected.size() + kPage - 1) / kPage;
  const std::unique_ptr<std::uint8_t, decltype(&std::free)> page(
      static_cast<std::uint8_t*>(std::aligned_alloc(kPage, pages * kPage)), &std::free);
  ASSERT_NE(page, nullptr);

  for (const std::size_t offset : Offsets()) {
    SCOPED_TRACE(testing::Message() << "host bytes at page offset " << offset);
    std::uint8_t* host = page.get() + offset;
    std::memcpy(host, plain.data(), plain.size());
    ASSERT_EQ(Call(sCRYPT_EncryptData, handle, host, plain.size()), expected);

    std::memcpy(host, expected.data(), expected.size());
    Bytes back = Call(sCRYPT_DecryptData, handle, host, expected.size());
    ASSERT_GE(back.size(), plain.size());
    back.resize(plain.size());
    ASSERT_EQ(back, plain);
  }
  EXPECT_NE(sCRYPT_Close(handle), 0);
}

std::string KernelName(const testing::TestParamInfo<const kernels::Kernel*>& info) {
  std::string name = info.param->name;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Supported, EntryOffsets, testing::ValuesIn(test::KernelsUnderTest()), KernelName);

}  // namespace
}  // namespace qor
