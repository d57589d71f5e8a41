// Loads and unloads the Windows DLL 2000 times, with sessions and output
// buffers left behind or given back, with calls from several host threads and
// with a call that runs out of memory, and checks that the process is back
// where it was after every unload: the C runtime's heap, which the DLL shares
// with its host, the TLS indexes and the kernel handles. The module's static
// destructors run at FreeLibrary, and the runtime linked into the DLL must
// keep nothing past it.
//
// The heap is read with msvcrt's _heapwalk. Under wine that heap is the C
// runtime's own, so the comparison is exact; on Windows the process heap
// also holds the loader's records, and an exact comparison could fail there.
// TLS indexes and handles are probed by taking the next free one and giving
// it back: both Windows and wine hand out the lowest free TLS index, and wine
// the lowest free handle, so one kept by the DLL moves the probe.
//
// Usage: unload_release_check PATH-TO-DLL
#include <malloc.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "module_under_test.h"

namespace {

constexpr int kCycles = 2000;  // the scenarios in turn
constexpr int kSessions = 6;
constexpr std::int32_t kBufferLength = 4096;

// Bytes in use in the C runtime's heap, host and module alike.
std::size_t HeapInUse() {
  _HEAPINFO entry{};
  std::size_t used = 0;
  int status = _HEAPOK;
  while ((status = _heapwalk(&entry)) == _HEAPOK) {
    if (entry._useflag == _USEDENTRY) used += entry._size;
  }
  CHECK(status == _HEAPEND);
  return used;
}

// The next TLS index and handle the process would hand out.
DWORD NextTlsIndex() {
  const DWORD index = TlsAlloc();
  CHECK(index != TLS_OUT_OF_INDEXES);
  TlsFree(index);
  return index;
}

std::uintptr_t NextHandle() {
  const HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  CHECK(event != nullptr);
  CloseHandle(event);
  return reinterpret_cast<std::uintptr_t>(event);
}

struct ProcessState {
  std::size_t heapInUse;
  DWORD nextTlsIndex;
  std::uintptr_t nextHandle;
  bool operator==(const ProcessState&) const = default;
};

ProcessState Measure() { return {HeapInUse(), NextTlsIndex(), NextHandle()}; }

struct Scenario {
  const char* name;
  bool freeBuffers;    // every output buffer given back before the unload
  bool closeSessions;  // sCRYPT_Final before the unload
  int hostThreads;     // host threads that use the module before the unload
  bool exhaustMemory;  // one data call runs out of memory (32-bit only, see below)
};

struct ThreadWork {
  const qor::host::EntryPoints* fn;
  int failures;
};

// A host thread's share: its own session, a round trip, everything given back.
DWORD WINAPI UseFromThread(LPVOID parameter) {
  auto& work = *static_cast<ThreadWork*>(parameter);
  static const std::uint8_t input[64] = {1, 2, 3};
  const std::int32_t handle = work.fn->Open();
  std::uint8_t* buffer = nullptr;
  std::int32_t length = 0;
  if (handle <= 0 || work.fn->InitialisePrivateKey(handle, "a thread's key") == 0 ||
      work.fn->EncryptData(handle, input, 64, &buffer, &length) == 0 || work.fn->FreeBuffer(handle, buffer) != 1 ||
      work.fn->Close(handle) != 1) {
    ++work.failures;
  }
  return 0;
}

// Threads made with CreateThread, so that the host's own runtime allocates
// nothing for them.
void UseFromHostThreads(const qor::host::EntryPoints& fn, int count) {
  std::vector<ThreadWork> work(static_cast<std::size_t>(count), ThreadWork{&fn, 0});
  std::vector<HANDLE> threads;
  for (ThreadWork& share : work) {
    const HANDLE thread = CreateThread(nullptr, 0, UseFromThread, &share, 0, nullptr);
    CHECK(thread != nullptr);
    if (thread != nullptr) threads.push_back(thread);
  }
  for (const HANDLE thread : threads) {
    CHECK(WaitForSingleObject(thread, INFINITE) == WAIT_OBJECT_0);
    CloseHandle(thread);
  }
  for (const ThreadWork& share : work) CHECK(share.failures == 0);
}

// A data call whose output cannot be allocated, so the module's failure path
// (and whatever the DLL's runtime does on it) runs between load and unload.
// Only on 32-bit x86, where a process that is not large-address-aware has
// 2 GiB of address space in all and 2^31 - 8 bytes can never be had; the
// module never reads the input when its output cannot be allocated.
void RunOutOfMemory(const qor::host::EntryPoints& fn, std::int32_t handle) {
  static const std::uint8_t input[8] = {};
  std::uint8_t* buffer = nullptr;
  std::int32_t length = 0;
  CHECK(fn.EncryptData(handle, input, INT32_MAX - 7, &buffer, &length) == 0);
  CHECK(buffer == nullptr && length == 0);
}

// One load, use and unload; returns the heap in use just before the unload.
// The host side allocates nothing in here, so every difference in the heap
// is the module's.
std::size_t UseAndUnload(const Scenario& scenario) {
  static const std::uint8_t input[kBufferLength] = {};
  qor::host::LoadedModule module = qor::check::LoadModuleUnderTest();
  const qor::host::EntryPoints& fn = module.Fn();
  std::int32_t handles[kSessions] = {};
  std::uint8_t* buffers[kSessions] = {};
  for (int i = 0; i < kSessions; ++i) {
    handles[i] = fn.Open();
    CHECK(handles[i] == i + 1);  // every load numbers its handles from 1
    CHECK(fn.InitialisePrivateKey(handles[i], "a key kept until the unload") != 0);
    std::int32_t length = 0;
    CHECK(fn.EncryptData(handles[i], input, kBufferLength, &buffers[i], &length) != 0);
  }
  if (scenario.hostThreads > 0) UseFromHostThreads(fn, scenario.hostThreads);
  if (scenario.exhaustMemory && sizeof(void*) == 4) RunOutOfMemory(fn, handles[0]);
  if (scenario.freeBuffers) {
    for (std::uint8_t* buffer : buffers) CHECK(fn.FreeBuffer(handles[0], buffer) == 1);
  }
  if (scenario.closeSessions) fn.Final();

  const std::size_t held = HeapInUse();
  module.Unload();
  CHECK(!qor::host::IsModuleResident(qor::check::ModulePath()));
  return held;
}

TEST_CASE(EveryUnloadGivesEverythingBack) {
  const Scenario scenarios[] = {
      {"sessions and buffers left behind", false, false, 0, false},
      {"buffers given back, sessions left open", true, false, 0, false},
      {"everything closed and given back", true, true, 0, false},
      {"used from four host threads", false, false, 4, false},
      {"a call ran out of memory", true, true, 0, true},
  };
  // Room for every name, so naming the row allocates nothing in the cycles.
  qor::check::Trace().reserve(128);
  // The first cycles let the host's own runtime make its first-use
  // allocations (stdio buffers and the like) before the baseline is taken.
  for (const Scenario& scenario : scenarios) UseAndUnload(scenario);
  const ProcessState baseline = Measure();
  int differing = 0;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    const Scenario& scenario = scenarios[static_cast<std::size_t>(cycle) % std::size(scenarios)];
    qor::check::Trace() = scenario.name;
    const std::size_t held = UseAndUnload(scenario);
    if (!scenario.freeBuffers) {
      // The buffers left behind are visible in this heap, so the walk does
      // see the module's memory and a leak could not hide from it.
      CHECK(held >= baseline.heapInUse + static_cast<std::size_t>(kSessions) * kBufferLength);
    }
    const ProcessState after = Measure();
    if (after == baseline) continue;
    if (++differing > 5) continue;  // the first few tell the story
    CHECK(after.heapInUse == baseline.heapInUse);
    CHECK(after.nextTlsIndex == baseline.nextTlsIndex);
    CHECK(after.nextHandle == baseline.nextHandle);
    std::fprintf(stderr, "  cycle %d: heap %+lld bytes, next TLS index %lu (was %lu), next handle %#llx (was %#llx)\n",
                 cycle, static_cast<long long>(after.heapInUse) - static_cast<long long>(baseline.heapInUse),
                 static_cast<unsigned long>(after.nextTlsIndex), static_cast<unsigned long>(baseline.nextTlsIndex),
                 static_cast<unsigned long long>(after.nextHandle),
                 static_cast<unsigned long long>(baseline.nextHandle));
  }
  qor::check::Trace().clear();
  CHECK(differing == 0);
  std::printf(
      "%d load/unload cycles (%zu scenarios in turn): %d ended with the heap, next TLS index or next handle "
      "off the baseline; first handle 1 in every load\n",
      kCycles, std::size(scenarios), differing);
}

}  // namespace

int main(int argc, char** argv) { return qor::check::RunAllOnModule(argc, argv); }
