// The module's DllMain. The C runtime's own entry calls it before it runs the
// module's static destructors, so the detach reason it records here is known
// to the teardown. A non-null reserved argument at process detach means the
// process is ending (ExitProcess) rather than the host unloading the module
// (FreeLibrary).
#if defined(_WIN32)

#include <windows.h>

#include <atomic>

#include "support/process_exit.h"

namespace qor {
namespace {
constinit std::atomic<bool> g_processEnding{false};
}  // namespace

bool ProcessIsEnding() noexcept { return g_processEnding.load(std::memory_order_acquire); }

}  // namespace qor

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
    qor::g_processEnding.store(true, std::memory_order_release);
  }
  return TRUE;
}

#endif
