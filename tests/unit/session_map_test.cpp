#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "qor_enc1.h"
#include "session/cipher_key.h"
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
    const std::int32_t handle = sCRYPT_Open();
    EXPECT_NE(sCRYPT_InitialisePrivateKey(handle, key), 0);
    return handle;
  }

  // What a data call on `handle` holds while it runs.
  static KeyInUsePtr CallOn(std::int32_t handle) {
    return g_sessionMap.KeyForCall(handle, false, g_cipherKeys);
  }

  static CipherKeyPtr KeyOf(std::int32_t handle) {
    const KeyInUsePtr inUse = CallOn(handle);
    return inUse ? inUse->key : nullptr;
  }
};

TEST_F(SessionMapTest, LookupFindsOnlyOpenSessions) {
  const std::int32_t a = g_sessionMap.Open(g_cipherKeys.Acquire(nullptr));
  const std::int32_t b = g_sessionMap.Open(g_cipherKeys.Acquire(nullptr));
  ASSERT_EQ(b, a + 1);
  const KeyInUsePtr call = CallOn(a);
  ASSERT_NE(call, nullptr);
  EXPECT_TRUE(g_sessionMap.Contains(a));
  EXPECT_TRUE(g_sessionMap.Close(a));
  EXPECT_FALSE(g_sessionMap.Close(a));
  EXPECT_FALSE(g_sessionMap.Contains(a));
  EXPECT_EQ(KeyOf(a), nullptr);
  EXPECT_EQ(call->key->Key().Length(), 0u) << "a call's reference outlives the close";
  EXPECT_EQ(g_sessionMap.Count(), 1u);
  g_sessionMap.CloseAll();
  EXPECT_EQ(g_sessionMap.Count(), 0u);
  EXPECT_EQ(KeyOf(b), nullptr);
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

// Every session under one key holds one schedule, and a schedule is gone
// once nothing holds it, while a reference taken by a call keeps it whole.
TEST_F(SessionMapTest, SessionsUnderEqualKeysShareOneSchedule) {
  const std::int32_t a = OpenWithKey("alpha");
  const std::int32_t b = OpenWithKey("alpha");
  const std::int32_t c = OpenWithKey("beta");
  const std::int32_t plain = sCRYPT_Open();
  const std::int32_t emptied = OpenWithKey("");
  EXPECT_EQ(KeyOf(a), KeyOf(b));
  EXPECT_NE(KeyOf(a), KeyOf(c));
  EXPECT_EQ(KeyOf(plain), KeyOf(emptied)) << "a key never set is the empty key";
  EXPECT_EQ(std::memcmp(KeyOf(a)->Key().Bytes(), "alpha", 6), 0);

  KeyInUsePtr inFlight = CallOn(c);
  EXPECT_NE(inFlight, CallOn(a)) << "each session counts its calls on its own";
  ASSERT_NE(sCRYPT_InitialisePrivateKey(c, "alpha"), 0);
  EXPECT_EQ(KeyOf(c), KeyOf(a));
  EXPECT_EQ(std::memcmp(inFlight->key->Key().Bytes(), "beta", 5), 0)
      << "replacing the key leaves a call's schedule as it was";

  const std::size_t live = g_cipherKeys.Count();
  EXPECT_TRUE(g_sessionMap.Close(a));
  EXPECT_TRUE(g_sessionMap.Close(b));
  EXPECT_EQ(g_cipherKeys.Count(), live) << "session c still holds alpha";
  EXPECT_TRUE(g_sessionMap.Close(c));
  EXPECT_EQ(g_cipherKeys.Count(), live - 1) << "alpha is gone with its last holder";
  inFlight.reset();
  EXPECT_EQ(g_cipherKeys.Count(), live - 2) << "beta is gone once the call lets go";
}

}  // namespace
}  // namespace qor
