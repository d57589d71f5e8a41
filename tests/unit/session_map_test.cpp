#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "qor_enc1.h"
#include "session/prepared_key.h"
#include "session/session_map.h"

namespace qor {
namespace {

class SessionMapTest : public ::testing::Test {
 protected:
  void TearDown() override {
    sCRYPT_Final();
    g_sessionMap.SetNextHandleForTesting(1);
  }

  static std::int32_t OpenWithKey(const char* key) {
    const std::int32_t handle = g_sessionMap.Open();
    EXPECT_TRUE(g_sessionMap.SetPrivateKey(handle, key));
    return handle;
  }
};

TEST_F(SessionMapTest, LookupFindsOnlyOpenSessions) {
  const std::int32_t a = g_sessionMap.Open();
  const std::int32_t b = g_sessionMap.Open();
  ASSERT_EQ(b, a + 1);
  EXPECT_TRUE(g_sessionMap.Contains(a));
  EXPECT_TRUE(g_sessionMap.Close(a));
  EXPECT_FALSE(g_sessionMap.Close(a));
  EXPECT_FALSE(g_sessionMap.Contains(a));
  EXPECT_FALSE(g_sessionMap.SetPrivateKey(a, "key")) << "a closed session takes no key";
  EXPECT_EQ(g_keyRegistry.Count(), 0u) << "the key prepared for it is let go";
  EXPECT_EQ(g_sessionMap.Count(), 1u);
  g_sessionMap.CloseAll();
  EXPECT_EQ(g_sessionMap.Count(), 0u);
  EXPECT_FALSE(g_sessionMap.Contains(b));
}

// The counter stops at the last positive handle instead of wrapping into
// negative numbers and then into handles still in use.
TEST_F(SessionMapTest, HandlesRunOutInsteadOfWrapping) {
  g_sessionMap.SetNextHandleForTesting(INT32_MAX - 1);
  EXPECT_EQ(sCRYPT_Open(), INT32_MAX - 1);
  EXPECT_EQ(sCRYPT_Open(), INT32_MAX);
  EXPECT_EQ(sCRYPT_Open(), 0);
  EXPECT_EQ(sCRYPT_Open(), 0);
  EXPECT_EQ(g_sessionMap.Count(), 2u);
  EXPECT_TRUE(g_sessionMap.Contains(INT32_MAX));
  EXPECT_EQ(sCRYPT_Final(), 0);
  EXPECT_EQ(sCRYPT_Open(), 0) << "closing sessions gives no handle back";
}

// Every session under one key holds one schedule, a key never set is the
// empty key (which is never counted), and a schedule is gone with its last
// holder.
TEST_F(SessionMapTest, SessionsUnderEqualKeysShareOneSchedule) {
  const std::int32_t a = OpenWithKey("alpha");
  const std::int32_t b = OpenWithKey("alpha");
  const std::int32_t c = OpenWithKey("beta");
  OpenWithKey("");
  static_cast<void>(g_sessionMap.Open());
  EXPECT_EQ(g_keyRegistry.Count(), 2u);

  ASSERT_TRUE(g_sessionMap.SetPrivateKey(c, "alpha"));
  EXPECT_EQ(g_keyRegistry.Count(), 1u) << "beta is gone with its last holder";
  EXPECT_TRUE(g_sessionMap.Close(a));
  EXPECT_TRUE(g_sessionMap.Close(b));
  EXPECT_EQ(g_keyRegistry.Count(), 1u) << "session c still holds alpha";
  EXPECT_TRUE(g_sessionMap.Close(c));
  EXPECT_EQ(g_keyRegistry.Count(), 0u);
}

// Buffers are tied to no session: one made through a session in one shard
// is given back through a session in another, exactly once.
TEST_F(SessionMapTest, AnyOpenSessionGivesBackAnyBuffer) {
  const std::int32_t maker = g_sessionMap.Open();
  const std::int32_t other = g_sessionMap.Open();
  const std::uint8_t plain[3] = {1, 2, 3};
  std::uint8_t* buffer = nullptr;
  std::int32_t length = 0;
  ASSERT_EQ(sCRYPT_EncryptData(maker, plain, 3, &buffer, &length), 1);
  const std::size_t out = g_sessionMap.BufferCount();
  EXPECT_FALSE(g_sessionMap.ReleaseBuffer(other, buffer + 1)) << "an address inside a buffer";
  EXPECT_TRUE(g_sessionMap.ReleaseBuffer(other, buffer));
  EXPECT_FALSE(g_sessionMap.ReleaseBuffer(maker, buffer)) << "released already";
  EXPECT_EQ(g_sessionMap.BufferCount(), out - 1);
}

// Output buffers come in spare small sizes, plain large ones and, from 64 KiB,
// large ones that start mid-page in a bigger block (which a cached
// block may serve again). Each must hold all its bytes and go back as the
// block it came from; the sanitizer builds catch a buffer that doesn't.
// The last buffer stays out for the teardown to free.
TEST_F(SessionMapTest, BuffersOfEverySizeRoundTripAndGoBack) {
  const std::int32_t handle = OpenWithKey("buffer sizes");
  std::uint8_t* left = nullptr;
  for (const std::int32_t size : {1, 8192, 8193, 65535, 65536, 65537, 1 << 20, (1 << 20) + 3}) {
    std::vector<std::uint8_t> plain(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 7 + 1);
    std::uint8_t* cipher = nullptr;
    std::uint8_t* back = nullptr;
    std::int32_t cipherLength = 0;
    std::int32_t backLength = 0;
    ASSERT_EQ(sCRYPT_EncryptData(handle, plain.data(), size, &cipher, &cipherLength), 1) << size;
    ASSERT_EQ(sCRYPT_DecryptData(handle, cipher, cipherLength, &back, &backLength), 1) << size;
    ASSERT_GE(backLength, size);
    EXPECT_EQ(std::vector<std::uint8_t>(back, back + size), plain) << size;
    EXPECT_EQ(sCRYPT_FreeBuffer(handle, cipher), 1);
    if (left != nullptr) {
      EXPECT_EQ(sCRYPT_FreeBuffer(handle, left), 1);
    }
    left = back;
  }
}

}  // namespace
}  // namespace qor
