// Speed as a host sees it, on Linux and on Windows (under wine) alike: the
// module loaded by path, called through the resolved entry points.
//
//   qor_host_bench MODULE [--rounds N] [--large] [--size BYTES]
//
// Prints, for one thread and for two threads on two sessions under one key
// doing the same work in total, the median ratio of the one-thread time to
// the two-thread time with its spread (the speed-up, 2.0 at best: run it on
// two cores), for 64-byte, 4 KiB and 1 MiB calls; and the speed of 1 MiB
// calls (encrypt + free, decrypt + free) on one thread, in MB/s, to set
// beside the same program's figure for another build of the module.
// --large: the 1 MiB calls alone (bench/compare_windows_dlls.sh runs one
// round per process, the 32-bit and the x86-64 build in turn). --size: the
// one-thread calls of that many bytes instead of 1 MiB (for mid-size calls,
// whose share of set-up and leftover blocks is larger).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

#include "qor_module.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

const qor::host::EntryPoints* g_fn = nullptr;

struct Work {
  std::int32_t handle;
  const Bytes* data;
  int calls;
  bool decrypt;
};

void RunCalls(const Work& work) {
  const auto call = work.decrypt ? g_fn->DecryptData : g_fn->EncryptData;
  for (int i = 0; i < work.calls; ++i) {
    std::uint8_t* out = nullptr;
    std::int32_t length = 0;
    if (call(work.handle, work.data->data(), static_cast<std::int32_t>(work.data->size()), &out, &length) == 0) {
      std::fprintf(stderr, "a data call failed\n");
      std::exit(1);
    }
    g_fn->FreeBuffer(work.handle, out);
  }
}

// A one-shot wake-up between two threads: Set lets one Wait through.
class CSignal {
 public:
#if defined(_WIN32)
  CSignal() : m_event(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    if (m_event == nullptr) std::exit(1);
  }
  ~CSignal() { CloseHandle(m_event); }
  void Set() { SetEvent(m_event); }
  void Wait() { WaitForSingleObject(m_event, INFINITE); }
#else
  CSignal() = default;
  void Set() {
    {
      const std::lock_guard<std::mutex> hold(m_mutex);
      m_bSet = true;
    }
    m_changed.notify_one();
  }
  void Wait() {
    std::unique_lock<std::mutex> hold(m_mutex);
    m_changed.wait(hold, [this] { return m_bSet; });
    m_bSet = false;
  }
#endif
  CSignal(const CSignal&) = delete;
  CSignal& operator=(const CSignal&) = delete;

 private:
#if defined(_WIN32)
  HANDLE m_event;
#else
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_bSet = false;
#endif
};

// The second thread of the two-thread rounds, started once and handed one
// round's work at a time, and asleep between rounds: under wine a new thread
// runs only milliseconds after CreateThread returns, and its first
// milliseconds are slowed, which would be a fixed cost in every round as
// long as a round of 4 KiB calls.
class CHelperThread {
 public:
  CHelperThread() {
#if defined(_WIN32)
    m_thread = CreateThread(nullptr, 0, &CHelperThread::Start, this, 0, nullptr);
    if (m_thread == nullptr) std::exit(1);
#else
    m_thread = std::thread([this] { Loop(); });
#endif
  }
  CHelperThread(const CHelperThread&) = delete;
  CHelperThread& operator=(const CHelperThread&) = delete;
  ~CHelperThread() {
    m_pWork = nullptr;
    m_go.Set();
#if defined(_WIN32)
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
#else
    m_thread.join();
#endif
  }

  // Seconds from a common start until the later of `own` (on this thread)
  // and `helper` (on the helper thread) is done.
  double SecondsBeside(const Work& own, const Work& helper) {
    m_pWork = &helper;
    const auto start = Clock::now();
    m_go.Set();
    RunCalls(own);
    const auto ownEnd = Clock::now();
    m_done.Wait();
    return std::chrono::duration<double>(std::max(ownEnd, m_end) - start).count();
  }

 private:
#if defined(_WIN32)
  static DWORD WINAPI Start(LPVOID self) {
    static_cast<CHelperThread*>(self)->Loop();
    return 0;
  }
#endif

  void Loop() {
    for (;;) {
      m_go.Wait();
      if (m_pWork == nullptr) return;
      RunCalls(*m_pWork);
      m_end = Clock::now();
      m_done.Set();
    }
  }

  // Written by one thread before a Set and read by the other after its Wait.
  const Work* m_pWork = nullptr;
  Clock::time_point m_end;
  CSignal m_go;
  CSignal m_done;
#if defined(_WIN32)
  HANDLE m_thread = nullptr;
#else
  std::thread m_thread;
#endif
};

template <class F>
double Seconds(F&& run) {
  const auto start = Clock::now();
  run();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Spread {
  double median, lowest, highest;
};

Spread Summary(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

std::int32_t OpenWithKey() {
  const std::int32_t handle = g_fn->Open();
  if (handle == 0 || g_fn->InitialisePrivateKey(handle, "host bench key") == 0) std::exit(1);
  return handle;
}

void TwoThreads(int rounds) {
  std::printf("Two threads on two sessions under one key against one thread, same work in total\n");
  const std::int32_t first = OpenWithKey();
  const std::int32_t second = OpenWithKey();
  CHelperThread helper;
  for (const std::size_t size : {std::size_t{64}, std::size_t{4096}, std::size_t{1} << 20}) {
    const Bytes data(size, 0x5A);
    const int calls = std::max(8, static_cast<int>((128u << 20) / size / 2));
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
      const double one = Seconds([&] { RunCalls({first, &data, calls, false}); });
      const double two =
          helper.SecondsBeside({first, &data, calls - calls / 2, false}, {second, &data, calls / 2, false});
      ratios.push_back(one / two);
    }
    const Spread s = Summary(ratios);
    std::printf("  %8zu-byte calls: %.2fx [%.2f .. %.2f]\n", size, s.median, s.lowest, s.highest);
  }
  g_fn->Close(first);
  g_fn->Close(second);
}

void OneThreadCalls(int rounds, std::size_t size) {
  std::printf("%zu-byte calls on one thread\n", size);
  const std::int32_t handle = OpenWithKey();
  const Bytes data(size, 0xA5);
  // About 64 MiB a round, whatever the size.
  const int calls = static_cast<int>(std::max<std::size_t>(64, (std::size_t{64} << 20) / size));
  for (const bool decrypt : {false, true}) {
    // Untimed: the first calls of a process page in the module's large
    // blocks and wake the processor, and with one round per process (as
    // compare_windows_dlls.sh runs it) they would be the whole figure.
    RunCalls({handle, &data, std::max(8, calls / 8), decrypt});
    std::vector<double> speeds;
    for (int round = 0; round < rounds; ++round) {
      const double seconds = Seconds([&] { RunCalls({handle, &data, calls, decrypt}); });
      speeds.push_back(static_cast<double>(calls) * static_cast<double>(data.size()) / seconds / 1e6);
    }
    const Spread s = Summary(speeds);
    std::printf("  %s + free: %.0f MB/s [%.0f .. %.0f]\n", decrypt ? "decrypt" : "encrypt", s.median, s.lowest,
                s.highest);
  }
  g_fn->Close(handle);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: qor_host_bench MODULE [--rounds N] [--large] [--size BYTES]\n");
    return 2;
  }
  int rounds = 7;
  bool largeOnly = false;
  std::size_t size = std::size_t{1} << 20;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    if (std::strcmp(argv[i], "--large") == 0) largeOnly = true;
    if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      const long long bytes = std::atoll(argv[++i]);
      if (bytes < 1 || bytes > (1LL << 30)) {
        std::fprintf(stderr, "--size: 1 to 1073741824 bytes\n");
        return 2;
      }
      size = static_cast<std::size_t>(bytes);
    }
  }
  qor::host::LoadedModule module;
  if (!module.Load(argv[1])) {
    std::fprintf(stderr, "%s\n", module.Error().c_str());
    return 1;
  }
  g_fn = &module.Fn();
  std::printf("Median of %d rounds [lowest .. highest]\n", rounds);
  OneThreadCalls(rounds, size);
  if (!largeOnly) TwoThreads(rounds);
  return 0;
}
