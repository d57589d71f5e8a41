// Host behaviour that needs the platform: unloading, many threads, fork.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "common/data_call_output.h"
#include "common/fork_under_sanitizers.h"
#include "qor_module.h"

namespace {

using qor::host::EntryPoints;
using qor::host::LoadedModule;
using Bytes = std::vector<std::uint8_t>;

class LoadedModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(module_.Load(QOR_MODULE_PATH)) << module_.Error(); }
  const EntryPoints& fn() const { return module_.Fn(); }
  LoadedModule module_;
};

Bytes Pattern(std::size_t size, unsigned seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return bytes;
}

// Encrypts under a fresh session with `key`; empty on any failure.
Bytes EncryptWith(const EntryPoints& fn, const char* key, const Bytes& plain) {
  const std::int32_t handle = fn.Open();
  Bytes out;
  if (handle != 0 && fn.InitialisePrivateKey(handle, key) != 0) {
    out = qor::test::EncryptAndTakeOutput(fn.EncryptData, fn.FreeBuffer, handle, plain).bytes;
  }
  fn.Close(handle);
  return out;
}

TEST_F(LoadedModuleTest, UnloadReleasesEverythingAndReallyUnmaps) {
  const std::int32_t handle = fn().Open();
  ASSERT_NE(fn().InitialisePrivateKey(handle, "left behind"), 0);
  const Bytes plain = Pattern(100, 1);
  std::uint8_t* forgotten = nullptr;
  std::int32_t length = 0;
  ASSERT_NE(fn().EncryptData(handle, plain.data(), 100, &forgotten, &length), 0);
  module_.Unload();  // a session and a buffer still out: the leak checkers watch this
  EXPECT_FALSE(qor::host::IsModuleResident(QOR_MODULE_PATH));
  ASSERT_TRUE(module_.Load(QOR_MODULE_PATH));
  EXPECT_EQ(fn().Open(), 1);
  fn().Final();
}

// 64 threads open, key, encrypt and close their own sessions and give
// buffers back through other sessions, while every 16th of them also calls
// sCRYPT_Final between its rounds, closing everyone's sessions. Every call
// either gives the right answer or fails cleanly with 0 because its session
// was closed under it, and no handle is ever issued twice or skipped.
TEST_F(LoadedModuleTest, ConcurrentSessionsAndFinal) {
  constexpr int kThreads = 64;
  constexpr int kRounds = 20;
  constexpr int kFinalEvery = 16;
  const Bytes plain = Pattern(64, 3);
  const Bytes expected = EncryptWith(fn(), "shared key", plain);  // handle 1
  ASSERT_EQ(expected.size(), 64u);

  std::atomic<int> wrong{0};
  std::atomic<int> completed{0};
  std::atomic<int> started{0};
  std::vector<std::vector<std::int32_t>> issued(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::int32_t>& mine = issued[static_cast<std::size_t>(t)];
      ++started;
      while (started.load() < kThreads) std::this_thread::yield();  // all at once
      for (int round = 0; round < kRounds; ++round) {
        if (t % kFinalEvery == 0 && fn().Final() != 0) ++wrong;
        const std::int32_t handle = fn().Open();
        if (handle <= 0) {
          ++wrong;
          continue;
        }
        mine.push_back(handle);
        if (fn().InitialisePrivateKey(handle, "shared key") == 0) continue;  // closed by Final
        std::uint8_t* buffer = nullptr;
        std::int32_t length = 0;
        if (fn().EncryptData(handle, plain.data(), 64, &buffer, &length) == 0) continue;
        // Once the key was set, the output is right whatever happened since.
        if (length != 64 || std::memcmp(buffer, expected.data(), 64) != 0) ++wrong;
        // Freed through any handle that is still open, or left to unload.
        const std::int32_t freer = fn().Open();
        if (freer > 0) mine.push_back(freer);
        if (fn().FreeBuffer(freer, buffer) != 1 && fn().Initialise(freer) != 0) ++wrong;
        fn().Close(freer);
        fn().Close(handle);
        ++completed;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(completed.load(), 0);

  // The handles issued were 2, 3, 4, ... each exactly once.
  std::vector<std::int32_t> all;
  for (const auto& mine : issued) all.insert(all.end(), mine.begin(), mine.end());
  std::sort(all.begin(), all.end());
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] != static_cast<std::int32_t>(i) + 2) {
      ADD_FAILURE() << "handle " << all[i] << " where " << i + 2 << " was due";
      break;
    }
  }
  EXPECT_EQ(fn().Open(), static_cast<std::int32_t>(all.size()) + 2);
  fn().Final();
}

// Closing a session or replacing its key while another thread enciphers
// with it: that call finishes with the key it started with.
TEST_F(LoadedModuleTest, CloseAndRekeyDuringLongCalls) {
  const Bytes plain = Pattern(1 << 18, 5);
  const Bytes underA = EncryptWith(fn(), "key A", plain);
  const Bytes underB = EncryptWith(fn(), "key B", plain);
  const std::int32_t handle = fn().Open();
  ASSERT_NE(fn().InitialisePrivateKey(handle, "key A"), 0);

  std::atomic<int> wrong{0};
  std::thread encryptor([&] {
    for (int i = 0; i < 20; ++i) {
      std::uint8_t* buffer = nullptr;
      std::int32_t length = 0;
      if (fn().EncryptData(handle, plain.data(), static_cast<std::int32_t>(plain.size()), &buffer, &length) == 0) {
        return;  // closed
      }
      const bool a = std::memcmp(buffer, underA.data(), plain.size()) == 0;
      const bool b = std::memcmp(buffer, underB.data(), plain.size()) == 0;
      if (!a && !b) ++wrong;
      std::int32_t any = fn().Open();
      fn().FreeBuffer(any, buffer);
      fn().Close(any);
    }
  });
  for (int i = 0; i < 10; ++i) fn().InitialisePrivateKey(handle, i % 2 == 0 ? "key B" : "key A");
  fn().Close(handle);
  encryptor.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(LoadedModuleTest, ForkedChildUsesItsOwnCopyOfTheModule) {
  const std::int32_t parentHandle = fn().Open();
  ASSERT_NE(fn().InitialisePrivateKey(parentHandle, "fork key"), 0);
  const Bytes plain = Pattern(32, 7);
  const Bytes expected = EncryptWith(fn(), "fork key", plain);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The child's table is a copy: its sessions are the parent's at the fork.
    int ok = fn().Initialise(parentHandle) != 0 && EncryptWith(fn(), "fork key", plain) == expected;
    fn().Final();
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(fn().Initialise(parentHandle), 0);  // the child's Final closed only its copy
  fn().Final();
}

// Forks while other threads are inside the module, holding its locks at
// random moments. Each child must find every lock free and the module usable;
// a child that hangs is killed by its alarm and counts as a failure.
TEST_F(LoadedModuleTest, ForkWhileOtherThreadsAreInsideTheModule) {
  if (!qor::test::kForkBesideAllocatingThreadsIsSafe) GTEST_SKIP() << qor::test::kForkUnderAddressSanitizer;
  const Bytes plain = Pattern(48, 9);
  const Bytes expected = EncryptWith(fn(), "busy key", plain);
  const std::int32_t shared = fn().Open();
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (int t = 0; t < 3; ++t) {
    busy.emplace_back([&] {
      while (!stop.load()) {
        fn().InitialisePrivateKey(shared, "busy key");
        EncryptWith(fn(), "busy key", plain);
      }
    });
  }
  int failures = 0;
  for (int i = 0; i < 40; ++i) {
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      alarm(10);
      const bool ok =
          fn().InitialisePrivateKey(shared, "busy key") != 0 && EncryptWith(fn(), "busy key", plain) == expected;
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
  }
  stop = true;
  for (auto& thread : busy) thread.join();
  EXPECT_EQ(failures, 0);
  fn().Final();
}

}  // namespace
