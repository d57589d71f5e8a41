// Threads setting and replacing keys from a small pool, so that schedules are
// shared, derived in a race for the same key, and let go while other threads
// still encipher with them. Every ciphertext must equal OpenSSL's under the
// key the call ran with; ThreadSanitizer watches the sharing.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qor_enc1.h"
#include "reference/openssl_oracle.h"
#include "session/prepared_key.h"

namespace qor {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(KeySharingThreads, SharedSchedulesStayExactUnderReplacement) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  const std::array<std::string, 4> keys = {"first shared key", "second", "third, a bit longer", ""};
  Bytes plain(40);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 13 + 1);
  std::array<Bytes, keys.size()> expected;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    BF_KEY oracle;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(keys[k].c_str());
    test::OracleSetKey(&oracle, bytes, static_cast<std::int32_t>(keys[k].size()));
    expected[k] = test::OracleEncrypt(oracle, plain.data(), plain.size());
  }

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::int32_t handle = sCRYPT_Open();
      for (int round = 0; round < kRounds; ++round) {
        const std::size_t k = static_cast<std::size_t>(round * 7 + t) % keys.size();
        if (sCRYPT_InitialisePrivateKey(handle, keys[k].c_str()) == 0) {
          wrong.fetch_add(1);
          continue;
        }
        std::uint8_t* out = nullptr;
        std::int32_t length = 0;
        if (sCRYPT_EncryptData(handle, plain.data(), static_cast<std::int32_t>(plain.size()), &out, &length) == 0 ||
            Bytes(out, out + length) != expected[k]) {
          wrong.fetch_add(1);
        }
        sCRYPT_FreeBuffer(handle, out);
      }
      sCRYPT_Close(handle);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(g_keyRegistry.Count(), 0u) << "no key outlives its sessions";
}

}  // namespace
}  // namespace qor
