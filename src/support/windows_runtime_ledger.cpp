#include "support/windows_runtime_ledger.h"

#if defined(_WIN32)

#include <cstddef>
#include <cstdint>

namespace qor {
namespace {

// An open-addressing set of pointer-sized values (heap addresses, handles,
// TLS indexes + 1). Its storage comes from the C runtime's real malloc, so it
// never records itself; 0 and all-ones are never recorded values.
class ValueSet {
 public:
  using AllocateFn = void*(__cdecl*)(std::size_t);
  using ReleaseFn = void(__cdecl*)(void*);

  // False when the set could not grow: the value is then not recorded and
  // will not be released at unload (never released twice, at worst kept).
  bool Insert(std::uintptr_t value, AllocateFn allocate, ReleaseFn release) noexcept {
    if ((m_occupied + 1) * 2 > m_capacity && !Grow(allocate, release)) return false;
    std::size_t erasedSlot = m_capacity;
    for (std::size_t i = Home(value);; i = (i + 1) & (m_capacity - 1)) {
      if (m_slots[i] == value) return true;
      if (m_slots[i] == kErased && erasedSlot == m_capacity) erasedSlot = i;
      if (m_slots[i] == kEmpty) {
        if (erasedSlot != m_capacity) {
          m_slots[erasedSlot] = value;
        } else {
          m_slots[i] = value;
          ++m_occupied;
        }
        return true;
      }
    }
  }

  void Erase(std::uintptr_t value) noexcept {
    if (m_capacity == 0) return;
    for (std::size_t i = Home(value); m_slots[i] != kEmpty; i = (i + 1) & (m_capacity - 1)) {
      if (m_slots[i] == value) {
        m_slots[i] = kErased;
        return;
      }
    }
  }

  // Hands every value to `give_back`, then empties the set and frees its storage.
  template <class GiveBack>
  void Drain(GiveBack give_back, ReleaseFn release) noexcept {
    for (std::size_t i = 0; i < m_capacity; ++i) {
      if (m_slots[i] != kEmpty && m_slots[i] != kErased) give_back(m_slots[i]);
    }
    if (m_slots != nullptr) release(m_slots);
    m_slots = nullptr;
    m_capacity = 0;
    m_occupied = 0;
  }

 private:
  static constexpr std::uintptr_t kEmpty = 0;
  static constexpr std::uintptr_t kErased = ~std::uintptr_t{0};

  std::size_t Home(std::uintptr_t value) const noexcept {
    // Heap addresses share their low bits; a multiplicative hash spreads them.
    return static_cast<std::size_t>((value >> 3) * static_cast<std::uintptr_t>(0x9E3779B97F4A7C15ull)) &
           (m_capacity - 1);
  }

  bool Grow(AllocateFn allocate, ReleaseFn release) noexcept {
    std::size_t live = 0;
    for (std::size_t i = 0; i < m_capacity; ++i) live += m_slots[i] != kEmpty && m_slots[i] != kErased;
    std::size_t capacity = 64;
    while (capacity < (live + 1) * 4) capacity *= 2;
    auto* slots = static_cast<std::uintptr_t*>(allocate(capacity * sizeof(std::uintptr_t)));
    if (slots == nullptr) return false;
    for (std::size_t i = 0; i < capacity; ++i) slots[i] = kEmpty;
    std::uintptr_t* old = m_slots;
    const std::size_t oldCapacity = m_capacity;
    m_slots = slots;
    m_capacity = capacity;
    m_occupied = 0;
    for (std::size_t i = 0; i < oldCapacity; ++i) {
      if (old[i] == kEmpty || old[i] == kErased) continue;
      std::size_t j = Home(old[i]);
      while (m_slots[j] != kEmpty) j = (j + 1) & (m_capacity - 1);
      m_slots[j] = old[i];
      ++m_occupied;
    }
    if (old != nullptr) release(old);
    return true;
  }

  std::uintptr_t* m_slots = nullptr;
  std::size_t m_capacity = 0;  // a power of two, or 0
  std::size_t m_occupied = 0;  // live values and erased marks
};

using MallocFn = void*(__cdecl*)(std::size_t);
using CallocFn = void*(__cdecl*)(std::size_t, std::size_t);
using ReallocFn = void*(__cdecl*)(void*, std::size_t);
using FreeFn = void(__cdecl*)(void*);
using TlsAllocFn = DWORD(WINAPI*)();
using TlsFreeFn = BOOL(WINAPI*)(DWORD);
using CreateEventAFn = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCSTR);
using CreateSemaphoreAFn = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LONG, LONG, LPCSTR);
using DuplicateHandleFn = BOOL(WINAPI*)(HANDLE, HANDLE, HANDLE, LPHANDLE, DWORD, BOOL, DWORD);
using CloseHandleFn = BOOL(WINAPI*)(HANDLE);

// The functions the import table pointed at before it was redirected.
struct RealFunctions {
  MallocFn malloc = nullptr;
  CallocFn calloc = nullptr;
  ReallocFn realloc = nullptr;
  FreeFn free = nullptr;
  TlsAllocFn tlsAlloc = nullptr;
  TlsFreeFn tlsFree = nullptr;
  CreateEventAFn createEventA = nullptr;
  CreateSemaphoreAFn createSemaphoreA = nullptr;
  DuplicateHandleFn duplicateHandle = nullptr;
  CloseHandleFn closeHandle = nullptr;
};

RealFunctions g_real;
CRITICAL_SECTION g_lock;
ValueSet g_blocks;
ValueSet g_tlsIndexes;  // index + 1, so that index 0 is a recordable value
ValueSet g_handles;

void Record(ValueSet& set, std::uintptr_t value) noexcept {
  EnterCriticalSection(&g_lock);
  set.Insert(value, g_real.malloc, g_real.free);
  LeaveCriticalSection(&g_lock);
}

// Called before the value is given back: once given back, another thread may
// receive the same value and record it.
void Forget(ValueSet& set, std::uintptr_t value) noexcept {
  EnterCriticalSection(&g_lock);
  set.Erase(value);
  LeaveCriticalSection(&g_lock);
}

std::uintptr_t AsValue(const void* pointer) noexcept { return reinterpret_cast<std::uintptr_t>(pointer); }

void* __cdecl RecordingMalloc(std::size_t size) {
  void* block = g_real.malloc(size);
  if (block != nullptr) Record(g_blocks, AsValue(block));
  return block;
}

void* __cdecl RecordingCalloc(std::size_t count, std::size_t size) {
  void* block = g_real.calloc(count, size);
  if (block != nullptr) Record(g_blocks, AsValue(block));
  return block;
}

// msvcrt's realloc(block, 0) frees the block and returns null; a failed
// realloc leaves the block where it was.
void* __cdecl RecordingRealloc(void* block, std::size_t size) {
  if (block != nullptr) Forget(g_blocks, AsValue(block));
  void* moved = g_real.realloc(block, size);
  if (moved != nullptr) {
    Record(g_blocks, AsValue(moved));
  } else if (block != nullptr && size != 0) {
    Record(g_blocks, AsValue(block));
  }
  return moved;
}

void __cdecl RecordingFree(void* block) {
  if (block != nullptr) Forget(g_blocks, AsValue(block));
  g_real.free(block);
}

DWORD WINAPI RecordingTlsAlloc() {
  const DWORD index = g_real.tlsAlloc();
  if (index != TLS_OUT_OF_INDEXES) Record(g_tlsIndexes, static_cast<std::uintptr_t>(index) + 1);
  return index;
}

BOOL WINAPI RecordingTlsFree(DWORD index) {
  Forget(g_tlsIndexes, static_cast<std::uintptr_t>(index) + 1);
  return g_real.tlsFree(index);
}

void RecordHandle(HANDLE handle) noexcept {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) Record(g_handles, AsValue(handle));
}

HANDLE WINAPI RecordingCreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState,
                                    LPCSTR name) {
  const HANDLE event = g_real.createEventA(security, manualReset, initialState, name);
  RecordHandle(event);
  return event;
}

HANDLE WINAPI RecordingCreateSemaphoreA(LPSECURITY_ATTRIBUTES security, LONG initialCount, LONG maximumCount,
                                        LPCSTR name) {
  const HANDLE semaphore = g_real.createSemaphoreA(security, initialCount, maximumCount, name);
  RecordHandle(semaphore);
  return semaphore;
}

// Only handles made in this process are recorded; the pseudo-handle is what
// the runtime passes for it.
BOOL WINAPI RecordingDuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target,
                                     DWORD access, BOOL inherit, DWORD options) {
  const HANDLE thisProcess = GetCurrentProcess();
  if ((options & DUPLICATE_CLOSE_SOURCE) != 0 && sourceProcess == thisProcess) Forget(g_handles, AsValue(source));
  const BOOL done = g_real.duplicateHandle(sourceProcess, source, targetProcess, target, access, inherit, options);
  if (done && target != nullptr && targetProcess == thisProcess) RecordHandle(*target);
  return done;
}

BOOL WINAPI RecordingCloseHandle(HANDLE handle) {
  Forget(g_handles, AsValue(handle));
  return g_real.closeHandle(handle);
}

struct Hook {
  const char* dll;
  const char* name;
  ULONG_PTR recording;
  ULONG_PTR* real;
};

template <class Fn>
Hook MakeHook(const char* dll, const char* name, Fn recording, Fn& real) {
  return {dll, name, reinterpret_cast<ULONG_PTR>(recording), reinterpret_cast<ULONG_PTR*>(&real)};
}

bool SameAsciiNoCase(const char* a, const char* b) noexcept {
  for (;; ++a, ++b) {
    const char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
    const char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

bool SameName(const char* a, const char* b) noexcept {
  for (; *a == *b; ++a, ++b) {
    if (*a == '\0') return true;
  }
  return false;
}

// Calls `visit(dllName, functionName, slot)` for every import by name.
template <class Visit>
void ForEachImport(HMODULE image, Visit visit) noexcept {
  auto* const base = reinterpret_cast<BYTE*>(image);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return;
  for (auto* descriptor = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       descriptor->Name != 0; ++descriptor) {
    if (descriptor->OriginalFirstThunk == 0) continue;  // no name table to match against
    const char* dll = reinterpret_cast<const char*>(base + descriptor->Name);
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      visit(dll, reinterpret_cast<const char*>(byName->Name), slots->u1.Function);
    }
  }
}

bool g_started = false;

}  // namespace

void StartRuntimeLedger(HMODULE image) noexcept {
  const Hook hooks[] = {
      MakeHook("msvcrt.dll", "malloc", &RecordingMalloc, g_real.malloc),
      MakeHook("msvcrt.dll", "calloc", &RecordingCalloc, g_real.calloc),
      MakeHook("msvcrt.dll", "realloc", &RecordingRealloc, g_real.realloc),
      MakeHook("msvcrt.dll", "free", &RecordingFree, g_real.free),
      MakeHook("kernel32.dll", "TlsAlloc", &RecordingTlsAlloc, g_real.tlsAlloc),
      MakeHook("kernel32.dll", "TlsFree", &RecordingTlsFree, g_real.tlsFree),
      MakeHook("kernel32.dll", "CreateEventA", &RecordingCreateEventA, g_real.createEventA),
      MakeHook("kernel32.dll", "CreateSemaphoreA", &RecordingCreateSemaphoreA, g_real.createSemaphoreA),
      MakeHook("kernel32.dll", "DuplicateHandle", &RecordingDuplicateHandle, g_real.duplicateHandle),
      MakeHook("kernel32.dll", "CloseHandle", &RecordingCloseHandle, g_real.closeHandle),
  };
  // Every real address first, then the redirection: no recording function
  // may run before the real one it calls is known.
  ForEachImport(image, [&](const char* dll, const char* name, ULONG_PTR& slot) {
    for (const Hook& hook : hooks) {
      if (SameAsciiNoCase(dll, hook.dll) && SameName(name, hook.name)) *hook.real = slot;
    }
  });
  // The ledger keeps its own tables with the real malloc and free. Every
  // other function is redirected only where it is imported, so a recording
  // function always has its real one.
  if (g_real.malloc == nullptr || g_real.free == nullptr) return;  // nothing redirected
  InitializeCriticalSection(&g_lock);
  g_started = true;
  ForEachImport(image, [&](const char* dll, const char* name, ULONG_PTR& slot) {
    for (const Hook& hook : hooks) {
      if (!SameAsciiNoCase(dll, hook.dll) || !SameName(name, hook.name)) continue;
      DWORD protection = 0;
      if (VirtualProtect(&slot, sizeof slot, PAGE_READWRITE, &protection)) {
        slot = hook.recording;
        VirtualProtect(&slot, sizeof slot, protection, &protection);
      }
    }
  });
}

void ReleaseRuntimeLedger() noexcept {
  if (!g_started) return;
  g_started = false;
  EnterCriticalSection(&g_lock);
  const FreeFn release = g_real.free;
  g_blocks.Drain([&](std::uintptr_t block) { release(reinterpret_cast<void*>(block)); }, release);
  const TlsFreeFn tlsFree = g_real.tlsFree != nullptr ? g_real.tlsFree : &TlsFree;
  g_tlsIndexes.Drain([&](std::uintptr_t index) { tlsFree(static_cast<DWORD>(index - 1)); }, release);
  const CloseHandleFn closeHandle = g_real.closeHandle != nullptr ? g_real.closeHandle : &CloseHandle;
  g_handles.Drain([&](std::uintptr_t handle) { closeHandle(reinterpret_cast<HANDLE>(handle)); }, release);
  LeaveCriticalSection(&g_lock);
  DeleteCriticalSection(&g_lock);
}

}  // namespace qor

#endif
