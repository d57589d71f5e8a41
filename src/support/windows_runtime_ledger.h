// A record of what the Windows DLL's own code takes from the host process
// and must give back when the DLL is unloaded: C runtime heap blocks, TLS
// indexes and kernel handles. See windows_runtime_release.cpp for why.
#pragma once

#if defined(_WIN32)

#include <windows.h>

namespace qor {

// Points this DLL's import-table entries for the C runtime's malloc, calloc,
// realloc and free and for kernel32's TlsAlloc, CreateEventA,
// CreateSemaphoreA, DuplicateHandle and CloseHandle at recording versions.
// Only calls made from code inside this DLL go through its import table, so
// only those are recorded. Called once, at process attach, before any other
// code of the DLL runs; `image` is the DLL's own module handle.
void StartRuntimeLedger(HMODULE image) noexcept;

// Frees every recorded heap block, TLS index and handle the DLL's code has
// not given back itself. Called once, when nothing of the DLL runs any more:
// at the end of process detach on unload.
void ReleaseRuntimeLedger() noexcept;

}  // namespace qor

#endif
