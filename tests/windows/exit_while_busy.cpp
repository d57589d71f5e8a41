// A Windows host whose threads are inside the DLL when the process ends.
// ExitProcess ends every other thread before it detaches the DLL, so a lock
// one of them held stays held for ever: the DLL's detach must neither wait on
// it nor walk state it guards. Each run is a child process that starts busy
// threads, then ends itself through exit() or ExitProcess; the parent checks
// that every child ended promptly with status 0.
//
// Wine's own msvcrt.dll frees memory in its process-detach clean-up, and now
// and then that spins for ever in a heap lock an ended thread was inside: a
// program without this DLL, whose eight threads only take a std::mutex and
// call malloc, hung so in 2 of 300 runs that ended in ExitProcess. A run that
// hangs is therefore tried again, and fails only when it hangs every time; a
// detach of ours that waited on a lock would hang (nearly) every time.
//
// Usage: exit_while_busy PATH-TO-DLL            (the parent: runs the children)
//        exit_while_busy PATH-TO-DLL RUN-NUMBER (one child)
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mini_check.h"
#include "qor_module.h"

namespace {

constexpr int kRuns = 16;
constexpr int kThreads = 8;
constexpr int kAttempts = 3;
constexpr DWORD kChildTimeoutMs = 10000;  // a child ends within a second

qor::host::LoadedModule* g_module = nullptr;

DWORD WINAPI Busy(LPVOID) {
  static const std::vector<std::uint8_t> data(4096, 0x5A);
  const auto& fn = g_module->Fn();
  for (;;) {
    const std::int32_t handle = fn.Open();
    std::uint8_t* out = nullptr;
    std::int32_t length = 0;
    if (fn.InitialisePrivateKey(handle, "busy host") != 0 &&
        fn.EncryptData(handle, data.data(), static_cast<std::int32_t>(data.size()), &out, &length) != 0) {
      fn.FreeBuffer(handle, out);
    }
    fn.Close(handle);
  }
}

int Child(const char* dll, int run) {
  g_module = new qor::host::LoadedModule;  // never unloaded: the process ends with it
  if (!g_module->Load(dll)) return 3;
  for (int t = 0; t < kThreads; ++t) CreateThread(nullptr, 0, Busy, nullptr, 0, nullptr);
  Sleep(static_cast<DWORD>(5 + run % 15));
  if (run % 2 == 0) std::exit(0);
  ExitProcess(0);
}

// A child that wine could not start (seen once in a few hundred runs on a
// loaded machine) says nothing about the DLL: it is tried again, as a hung
// one is.
enum class Outcome { kEnded, kHung, kNotStarted, kFailed };

Outcome RunChild(const char* self, const char* dll, int run) {
  std::string command = std::string("\"") + self + "\" \"" + dll + "\" " + std::to_string(run);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    std::printf("[ RETRY ] run %d: could not start the child (error %lu)\n", run,
                static_cast<unsigned long>(GetLastError()));
    return Outcome::kNotStarted;
  }
  DWORD code = 0;
  const bool ended = WaitForSingleObject(process.hProcess, kChildTimeoutMs) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(process.hProcess, 99);
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (ended && code == 0) return Outcome::kEnded;
  std::printf("[%s] run %d (%s): %s, exit code %lu\n", ended ? " FAIL " : " HUNG ", run,
              run % 2 == 0 ? "exit" : "ExitProcess", ended ? "ended" : "hung", static_cast<unsigned long>(code));
  return ended ? Outcome::kFailed : Outcome::kHung;
}

int Parent(const char* self, const char* dll) {
  int failed = 0;
  int retried = 0;
  for (int run = 0; run < kRuns; ++run) {
    Outcome outcome = RunChild(self, dll, run);
    for (int attempt = 1; (outcome == Outcome::kHung || outcome == Outcome::kNotStarted) && attempt < kAttempts;
         ++attempt) {
      ++retried;
      outcome = RunChild(self, dll, run);
    }
    if (outcome != Outcome::kEnded) ++failed;
  }
  if (retried > 0) {
    std::printf("         %d hung or unstarted attempt(s) tried again (see the notes above)\n", retried);
  }
  const std::string what = std::to_string(kRuns - failed) + " runs ended promptly with status 0 while " +
                           std::to_string(kThreads) + " threads were inside the DLL";
  const bool passed = qor::check::ReportCase(failed == 0, what.c_str());
  return qor::check::ReportTotals(passed ? 1 : 0, passed ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) return Parent(argv[0], argv[1]);
  if (argc == 3) return Child(argv[1], std::atoi(argv[2]));
  std::fprintf(stderr, "usage: %s PATH-TO-DLL [RUN-NUMBER]\n", argv[0]);
  return 2;
}
