/*
 * Loads a shared library by path and resolves a fixed list of entry points into an EntryPoints
 * table. The handle and table are kept only when every name resolves; otherwise the library is
 * closed again and m_error holds the reason. Small static wrappers hide the LoadLibrary/dlopen
 * differences. The move operations hand the handle over and leave the source empty, and Unload
 * closes the library and resets the table.
 */
#include "qor_module.h"

#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace qor::host {
namespace {

#if defined(_WIN32)
void* OpenLibrary(const std::string& path) { return reinterpret_cast<void*>(LoadLibraryA(path.c_str())); }
void CloseLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
void* FindSymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
std::string LastLoadError() { return "LoadLibrary failed with error " + std::to_string(GetLastError()); }
#else
// RTLD_NOW resolves every undefined symbol at open, so a missing dependency fails here rather than
// at a first call; RTLD_LOCAL keeps the library's symbols out of the global namespace.
void* OpenLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void CloseLibrary(void* handle) { dlclose(handle); }
void* FindSymbol(void* handle, const char* name) { return dlsym(handle, name); }
std::string LastLoadError() {
  const char* message = dlerror();
  return message != nullptr ? message : "unknown dlopen error";
}
#endif

// Function pointers and object pointers convert through this one cast; both
// platforms define the conversion for symbols they return.
template <class Fn>
bool Resolve(void* handle, const char* name, Fn& slot, std::string& error) {
  void* address = FindSymbol(handle, name);
  if (address == nullptr) {
    error = std::string("the module has no entry point ") + name;
    return false;
  }
  slot = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(address));
  return true;
}

}  // namespace

// The source is left with a null handle and an empty table, so a later Unload on it closes
// nothing.
LoadedModule::LoadedModule(LoadedModule&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)),
      m_fn(std::exchange(other.m_fn, EntryPoints{})),
      m_error(std::move(other.m_error)) {}

LoadedModule& LoadedModule::operator=(LoadedModule&& other) noexcept {
  if (this != &other) {
    // The library this object already holds is closed first, or its handle would be lost.
    Unload();
    m_handle = std::exchange(other.m_handle, nullptr);
    m_fn = std::exchange(other.m_fn, EntryPoints{});
    m_error = std::move(other.m_error);
  }
  return *this;
}

bool LoadedModule::Load(const std::string& path) {
  // On any failure below, the object stays unloaded and m_error says why.
  Unload();
  m_error.clear();
  void* handle = OpenLibrary(path);
  if (handle == nullptr) {
    m_error = "cannot load " + path + ": " + LastLoadError();
    return false;
  }
  EntryPoints fn;
  // The && chain stops at the first missing name, so m_error names only that one; m_fn is never
  // partly filled.
  const bool complete = Resolve(handle, "sCRYPT_Open", fn.Open, m_error) &&
                        Resolve(handle, "sCRYPT_Initialise", fn.Initialise, m_error) &&
                        Resolve(handle, "sCRYPT_Close", fn.Close, m_error) &&
                        Resolve(handle, "sCRYPT_Final", fn.Final, m_error) &&
                        Resolve(handle, "sCRYPT_GetEncryptedSize", fn.GetEncryptedSize, m_error) &&
                        Resolve(handle, "sCRYPT_GetAlgorithmInfo", fn.GetAlgorithmInfo, m_error) &&
                        Resolve(handle, "sCRYPT_InitialisePrivateKey", fn.InitialisePrivateKey, m_error) &&
                        Resolve(handle, "sCRYPT_InitialiseSessionKey", fn.InitialiseSessionKey, m_error) &&
                        Resolve(handle, "sCRYPT_GenerateSessionKey", fn.GenerateSessionKey, m_error) &&
                        Resolve(handle, "sCRYPT_GetPublicKey", fn.GetPublicKey, m_error) &&
                        Resolve(handle, "sCRYPT_EncryptSessionKey", fn.EncryptSessionKey, m_error) &&
                        Resolve(handle, "sCRYPT_DecryptSessionKey", fn.DecryptSessionKey, m_error) &&
                        Resolve(handle, "sCRYPT_EncryptData", fn.EncryptData, m_error) &&
                        Resolve(handle, "sCRYPT_DecryptData", fn.DecryptData, m_error) &&
                        Resolve(handle, "sCRYPT_FreeBuffer", fn.FreeBuffer, m_error);
  if (!complete) {
    m_error = path + ": " + m_error;
    // A library lacking any entry point is not kept open.
    CloseLibrary(handle);
    return false;
  }
  m_handle = handle;
  m_fn = fn;
  return true;
}

void LoadedModule::Unload() noexcept {
  if (m_handle != nullptr) CloseLibrary(m_handle);
  m_handle = nullptr;
  m_fn = EntryPoints{};
}

// This looks up names outside the fixed table; it returns null when nothing is loaded.
void* LoadedModule::Symbol(const char* name) const noexcept {
  return m_handle != nullptr ? FindSymbol(m_handle, name) : nullptr;
}

const char* ModuleFileName() noexcept {
#if defined(_WIN32)
  return "Qor_enc1.dll";
#else
  return "Qor_enc1.so";
#endif
}

// On Windows the path is ignored and any loaded module with that file name counts. Elsewhere,
// RTLD_NOLOAD yields a handle only for an already loaded library, and dlclose drops the reference
// that call added.
bool IsModuleResident(const std::string& path) noexcept {
#if defined(_WIN32)
  (void)path;
  return GetModuleHandleA(ModuleFileName()) != nullptr;
#else
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
#endif
}

}  // namespace qor::host
