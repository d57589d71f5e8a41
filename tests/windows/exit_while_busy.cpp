// A Windows host whose threads are inside the DLL when the process ends.
// ExitProcess ends every other thread before it detaches the DLL, so a lock
// one of them held stays held for ever: the DLL's detach must neither wait on
// it nor walk state it guards. Each run is a child process that starts busy
// threads, then ends itself through exit() or ExitProcess; the parent checks
// that every child ended promptly with status 0.
//
// Usage: exit_while_busy PATH-TO-DLL            (the parent: runs the children)
//        exit_while_busy PATH-TO-DLL RUN-NUMBER (one child)
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qor_module.h"

namespace {

constexpr int kRuns = 16;
constexpr int kThreads = 8;
constexpr DWORD kChildTimeoutMs = 30000;

qor::host::LoadedModule* g_module = nullptr;

DWORD WINAPI Busy(LPVOID) {
  static const std::vector<std::uint8_t> data(4096, 0x5A);
  const auto& fn = g_module->Fn();
  for (;;) {
    const std::int32_t handle = fn.Open();
    std::uint8_t* out = nullptr;
    std::int32_t length = 0;
    if (fn.InitialisePrivateKey(handle, "busy host") != 0 &&
        fn.EncryptData(handle, data.data(), static_cast<std::int32_t>(data.size()), &out,
                       &length) != 0) {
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

int Parent(const char* self, const char* dll) {
  int failed = 0;
  for (int run = 0; run < kRuns; ++run) {
    std::string command = std::string("\"") + self + "\" \"" + dll + "\" " + std::to_string(run);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
      std::printf("[ FAIL ] run %d: could not start the child\n", run);
      ++failed;
      continue;
    }
    DWORD code = 0;
    const bool ended = WaitForSingleObject(process.hProcess, kChildTimeoutMs) == WAIT_OBJECT_0;
    if (!ended) TerminateProcess(process.hProcess, 99);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (!ended || code != 0) {
      std::printf("[ FAIL ] run %d (%s): %s, exit code %lu\n", run,
                  run % 2 == 0 ? "exit" : "ExitProcess", ended ? "ended" : "hung",
                  static_cast<unsigned long>(code));
      ++failed;
    }
  }
  std::printf("[%s] %d runs ended promptly with status 0 while %d threads were inside the DLL\n",
              failed == 0 ? "  OK  " : " FAIL ", kRuns - failed, kThreads);
  std::printf("%d passed, %d failed\n", failed == 0 ? 1 : 0, failed == 0 ? 0 : 1);
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) return Parent(argv[0], argv[1]);
  if (argc == 3) return Child(argv[1], std::atoi(argv[2]));
  std::fprintf(stderr, "usage: %s PATH-TO-DLL [RUN-NUMBER]\n", argv[0]);
  return 2;
}
