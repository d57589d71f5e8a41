// Whether the module is being detached because the whole process is ending
// (set by the DLL entry point, support/windows_runtime_release.cpp).
// On Windows, ExitProcess ends every other thread before it detaches the
// module, so a lock one of them held stays held for ever and the heap may be
// in any state: the teardown then leaves everything to the operating system.
// Elsewhere the module's destructors run with the process intact.
#pragma once

namespace qor {

#if defined(_WIN32)
bool ProcessIsEnding() noexcept;
void NoteProcessEnding() noexcept;
#else
constexpr bool ProcessIsEnding() noexcept { return false; }
#endif

}  // namespace qor
