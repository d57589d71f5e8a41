// The DLL's entry point, wrapped around the C runtime's. When the whole
// process is ending (ExitProcess, which exit() ends in too), `reserved` is
// non-null at process detach: the other threads are gone by then, possibly in
// the middle of a heap call or holding a lock, and the system is about to
// reclaim everything. As Windows asks of a DLL then, nothing of ours or of
// the C runtime runs: the runtime's detach would run the static destructors
// (the module's teardown, which takes the module's locks) and free its table
// of them through the heap, and under wine a thread ended inside a heap call
// left that free spinning for ever in the heap's lock. Only an unload
// (FreeLibrary) tears the module down. A failed attach is followed by a
// detach call, which lands here too.
#if defined(_WIN32) && defined(__MINGW32__)

#include <windows.h>

// The mingw-w64 C runtime's DLL entry point: runs the static constructors
// and DllMain at attach, the static destructors at detach.
extern "C" BOOL WINAPI DllMainCRTStartup(HANDLE dll, DWORD reason, LPVOID reserved);

extern "C" BOOL WINAPI QorDllEntryPoint(HANDLE dll, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) return TRUE;
  return DllMainCRTStartup(dll, reason, reserved);
}

#endif
