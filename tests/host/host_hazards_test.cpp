// What a host may do that a careless module does not survive: exit() while
// its threads are still inside the module, fork handlers of its own that call
// the module, output slots at any address. Each case runs the module loaded
// as a host loads it, in a child process where the case could crash or hang.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/fork_under_sanitizers.h"
#include "qor_module.h"

namespace {

using qor::host::EntryPoints;
using qor::host::LoadedModule;

// Runs `body` in a child process and describes how the child ended: "" for
// a normal exit with status 0. A child still running after `limit` seconds
// counts as hung.
std::string RunInChild(const std::function<void()>& body, unsigned limit = 20) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(limit);
    body();
    std::_Exit(0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return "fork or wait failed";
  if (WIFSIGNALED(status)) {
    return WTERMSIG(status) == SIGALRM ? "hung" : "killed by signal " + std::to_string(WTERMSIG(status));
  }
  if (WEXITSTATUS(status) != 0) return "exit status " + std::to_string(WEXITSTATUS(status));
  return "";
}

// One round of the calls a busy host makes; false when one fails.
bool BusyRound(const EntryPoints& fn, const std::uint8_t* data, std::int32_t length) {
  const std::int32_t handle = fn.Open();
  if (handle == 0) return false;
  std::uint8_t* out = nullptr;
  std::int32_t outLength = 0;
  bool ok =
      fn.InitialisePrivateKey(handle, "busy host") != 0 && fn.EncryptData(handle, data, length, &out, &outLength) != 0;
  if (ok) ok = fn.FreeBuffer(handle, out) != 0;
  fn.Close(handle);
  return ok;
}

// Eight threads loop through open, key, encrypt, free and close while the
// main thread calls exit(): the module's teardown runs under their feet. A
// call that loses the race may fail, but nothing may crash or hang.
TEST(HostHazards, ExitWhileThreadsAreInsideTheModule) {
  constexpr int kRuns = 60;
  constexpr int kThreads = 8;
  std::mt19937 random(11);
  for (int run = 0; run < kRuns; ++run) {
    const auto delay = std::chrono::microseconds(random() % 20000);
    const std::string ended = RunInChild([delay] {
      // Never destroyed: the threads still use both while exit() runs.
      static LoadedModule& module = *new LoadedModule;
      if (!module.Load(QOR_MODULE_PATH)) std::_Exit(3);
      static const std::vector<std::uint8_t>& data = *new std::vector<std::uint8_t>(4096, 0x5A);
      for (int t = 0; t < kThreads; ++t) {
        std::thread([] {
          for (;;) BusyRound(module.Fn(), data.data(), static_cast<std::int32_t>(data.size()));
        }).detach();
      }
      std::this_thread::sleep_for(delay);
      std::exit(0);
    });
    ASSERT_EQ(ended, "") << "run " << run << " after " << delay.count() << " us";
  }
}

// The host registered fork handlers before it loaded the module, so they run
// while the module's own handler holds the module's locks (prepare) and
// before it gives them back (child, parent). Calls from them must work, in
// parent and child, while another thread keeps the module busy.
namespace forking {

const EntryPoints* g_fn = nullptr;
std::atomic<int> g_handlerFailures{0};
std::atomic<int> g_handlerCalls{0};
const std::uint8_t kData[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};

void CallFromHandler() {
  if (g_fn == nullptr) return;
  g_handlerCalls.fetch_add(1);
  if (!BusyRound(*g_fn, kData, sizeof kData)) g_handlerFailures.fetch_add(1);
}

}  // namespace forking

TEST(HostHazards, HostForkHandlersMayCallTheModule) {
  if (!qor::test::kForkBesideAllocatingThreadsIsSafe) GTEST_SKIP() << qor::test::kForkUnderAddressSanitizer;
  const std::string ended = RunInChild([] {
    using namespace forking;
    pthread_atfork(CallFromHandler, CallFromHandler, CallFromHandler);
    static LoadedModule module;
    if (!module.Load(QOR_MODULE_PATH)) std::_Exit(3);
    g_fn = &module.Fn();
    std::atomic<bool> stop{false};
    std::thread busy([&] {
      while (!stop.load()) BusyRound(*g_fn, kData, sizeof kData);
    });
    for (int i = 0; i < 20; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        alarm(10);  // a hung child must not outlive the test
        // Every earlier fork's prepare and parent handler, then this one's
        // prepare and child handler ran in this process.
        const bool fine = g_handlerCalls.load() == 2 * i + 2 && g_handlerFailures.load() == 0 &&
                          BusyRound(*g_fn, kData, sizeof kData);
        std::_Exit(fine ? 0 : 4);
      }
      int status = 0;
      if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::_Exit(5);
      }
    }
    stop.store(true);
    busy.join();
    // Prepare and parent handler of each fork ran here.
    if (g_handlerCalls.load() != 40 || g_handlerFailures.load() != 0) std::_Exit(6);
  });
  EXPECT_EQ(ended, "");
}

// Output slots inside a byte buffer, at every misalignment. The module must
// write them byte-wise (a plain store there is undefined behaviour, which
// UndefinedBehaviorSanitizer reports) and write exactly their bytes.
TEST(HostHazards, OutputSlotsAtAnyAlignment) {
  LoadedModule module;
  ASSERT_TRUE(module.Load(QOR_MODULE_PATH)) << module.Error();
  const EntryPoints& fn = module.Fn();
  const std::int32_t handle = fn.Open();
  ASSERT_NE(handle, 0);
  const std::uint8_t plain[13] = {'m', 'i', 's', 'a', 'l', 'i', 'g', 'n', 'e', 'd'};
  for (std::size_t offset = 1; offset < 8; ++offset) {
    SCOPED_TRACE("offset " + std::to_string(offset));
    alignas(16) std::uint8_t slots[64];
    std::memset(slots, 0xEE, sizeof slots);
    std::uint8_t* bufferSlot = slots + offset;
    std::uint8_t* lengthSlot = slots + 24 + offset;
    ASSERT_NE(fn.EncryptData(handle, plain, sizeof plain, reinterpret_cast<std::uint8_t**>(bufferSlot),
                             reinterpret_cast<std::int32_t*>(lengthSlot)),
              0);
    std::uint8_t* buffer = nullptr;
    std::int32_t length = 0;
    std::memcpy(&buffer, bufferSlot, sizeof buffer);
    std::memcpy(&length, lengthSlot, sizeof length);
    EXPECT_EQ(length, 16);
    EXPECT_EQ(slots[offset - 1], 0xEE);
    EXPECT_EQ(slots[offset + sizeof buffer], 0xEE);
    EXPECT_EQ(slots[24 + offset + sizeof length], 0xEE);
    EXPECT_EQ(fn.FreeBuffer(handle, buffer), 1);

    double version = 0;
    std::int32_t classCode = 0;
    fn.GetAlgorithmInfo(nullptr, 0, reinterpret_cast<double*>(bufferSlot), reinterpret_cast<std::int32_t*>(lengthSlot));
    std::memcpy(&version, bufferSlot, sizeof version);
    std::memcpy(&classCode, lengthSlot, sizeof classCode);
    EXPECT_EQ(version, 1.0);
    EXPECT_EQ(classCode, 2);

    std::memset(slots, 0xEE, sizeof slots);
    EXPECT_NE(fn.GetPublicKey(handle, reinterpret_cast<std::uint8_t**>(bufferSlot),
                              reinterpret_cast<std::int32_t*>(lengthSlot)),
              0);
    std::memcpy(&buffer, bufferSlot, sizeof buffer);
    std::memcpy(&length, lengthSlot, sizeof length);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(length, 0);
  }
  fn.Close(handle);
}

}  // namespace
