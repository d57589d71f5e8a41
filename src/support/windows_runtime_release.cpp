// The Windows DLL carries its own copies of libstdc++, libgcc and winpthread,
// linked in so that the module imports nothing but system DLLs. Those copies
// take memory and other resources from the host process and keep some of
// them past FreeLibrary; the host would lose them at every load and unload.
// What they keep, and how this file gives it back:
//
// - libstdc++'s emergency exception pool (about 73 KB of the C runtime's
//   heap, which the DLL shares with the host), taken when the DLL is loaded.
//   The runtime's own release hook, __gnu_cxx::__freeres, frees it from a
//   static destructor.
//
// - On 32-bit x86 only: the state behind the DWARF-2 unwinder's frame
//   registration. The x86-64 DLL unwinds through the image's own SEH tables
//   and registers nothing. The 32-bit C runtime start-up registers the DLL's
//   .eh_frame with libgcc (__register_frame_info) when it is loaded. That
//   first initialises libgcc's object mutex through pthread_once, which makes
//   winpthread build a thread record for the loading thread: a 184-byte
//   record, a 128-byte thread-id list, a 20-byte lock guarding them, a TLS
//   index, an event and a duplicated thread handle. The object mutex itself
//   takes another 20 bytes at its first lock. Every one of these lives in a
//   file-static variable of libgcc or winpthread, out of reach of any code of
//   ours, and winpthread frees nothing at process detach: each load and unload
//   left 352 bytes in the host's heap, two handles and one TLS index. TLS
//   indexes run out after about 1080 cycles, and the next load then ends the
//   host process.
//
// So the DLL records what its own code takes: the ledger
// (windows_runtime_ledger.h) redirects this image's import-table entries for
// the C runtime's heap functions, TlsAlloc and the kernel32 calls that create
// or close handles, and gives back everything still recorded once the C
// runtime has finished its own detach work (static destructors, the frame
// deregistration, which still takes the object mutex). This needs the DLL's
// entry point to wrap the C runtime's, so that it runs first at attach and
// last at detach (the link sets it with --entry).
#include <version>  // defines __GLIBCXX__ for libstdc++

#if defined(_WIN32) && defined(__MINGW32__)

#include <windows.h>

#include "support/windows_runtime_ledger.h"

#if defined(__GLIBCXX__) && defined(QOR_STATIC_LIBSTDCXX)

namespace __gnu_cxx {
void __freeres() noexcept;
}

namespace {

// Only for a privately linked libstdc++ (the mingw toolchain files define
// QOR_STATIC_LIBSTDCXX): a shared libstdc++ DLL's pool belongs to every
// module that uses it.
struct EmergencyPoolRelease {
  EmergencyPoolRelease() = default;
  EmergencyPoolRelease(const EmergencyPoolRelease&) = delete;
  EmergencyPoolRelease& operator=(const EmergencyPoolRelease&) = delete;
  ~EmergencyPoolRelease() { __gnu_cxx::__freeres(); }
};

EmergencyPoolRelease g_emergencyPoolRelease;

}  // namespace

#endif

// The mingw-w64 C runtime's DLL entry point: runs the TLS set-up, the static
// constructors and DllMain at attach, the static destructors at detach.
extern "C" BOOL WINAPI DllMainCRTStartup(HANDLE dll, DWORD reason, LPVOID reserved);

// `reserved` is non-null at process detach when the whole process is ending
// (ExitProcess, which exit() ends in too) rather than the host unloading the
// DLL (FreeLibrary). The other threads are gone by then, possibly in the
// middle of a heap call or holding a lock, and everything is about to be
// reclaimed: as Windows asks of a DLL then, nothing of ours or of the C
// runtime runs. The C runtime's detach would run the static destructors and
// free its table of them through the heap; under wine, a thread ended inside
// a heap call left that free spinning for ever in the heap's lock (about one
// process end in a hundred with eight threads calling in). Only an unload
// tears the module down and gives the runtime's leftovers back. A failed
// attach is followed by a detach call, which lands here too.
extern "C" BOOL WINAPI QorDllEntryPoint(HANDLE dll, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) return TRUE;
  if (reason == DLL_PROCESS_ATTACH) qor::StartRuntimeLedger(static_cast<HMODULE>(dll));
  const BOOL result = DllMainCRTStartup(dll, reason, reserved);
  if (reason == DLL_PROCESS_DETACH) qor::ReleaseRuntimeLedger();
  return result;
}

#endif
