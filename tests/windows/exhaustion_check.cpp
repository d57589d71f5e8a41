// Every allocating entry point with the process's memory really exhausted:
// the address space filled with VirtualAlloc reservations, then the C
// runtime's heap (msvcrt malloc, which the DLL shares) and the process heap
// filled down to 8-byte blocks. The call must return 0 and leave its output
// slots as they were (with a few hundred bytes left it may instead succeed,
// exactly), and once the memory is given back the module must work exactly
// (known answers), the key a failed key call tried to replace still in place.
//
// Shown faults of a DLL that throws C++ exceptions inside and takes its
// thread records from winpthread and emutls: with nothing left, a thrown
// std::bad_alloc needs memory of its own, and the C++ runtime's emergency
// pool, the per-thread exception globals and winpthread's thread record are
// all made lazily with malloc, so the throw ends in a stack overflow, a fault
// in pthread_spin_lock, or abort().
//
// Rows: each allocating call, on a freshly loaded module (only the calls the
// row needs) and on a warmed-up one (every call made once, a failed
// allocation included on 32-bit), from the main thread and from a thread
// created before the module was loaded that never called it, with the heap
// full and with a few hundred bytes left. Each row runs in a child process,
// so a row that ends the process fails alone.
//
// Usage: exhaustion_check PATH-TO-DLL       (runs every row)
//        exhaustion_check PATH-TO-DLL ROW   (one row, in this process)
#include <windows.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "child_process.h"
#include "known_answer_calls.h"
#include "qor_module.h"

namespace {

using qor::windows_check::BlockPattern;
using qor::windows_check::KnownAnswerRow;

enum class Call { kOpen, kPrivateKey, kSessionKey, kEncrypt, kDecrypt };

struct CallCase {
  const char* name;
  Call call;
  std::size_t length;  // data calls only
};

constexpr std::size_t kLargeLength = std::size_t{16} << 20;
constexpr CallCase kCalls[] = {
    {"Open", Call::kOpen, 0},
    {"InitialisePrivateKey", Call::kPrivateKey, 0},
    {"InitialiseSessionKey", Call::kSessionKey, 0},
    {"EncryptData 1 KiB", Call::kEncrypt, 1024},
    {"EncryptData 16 MiB", Call::kEncrypt, kLargeLength},
    {"DecryptData 1 KiB", Call::kDecrypt, 1024},
    {"DecryptData 16 MiB", Call::kDecrypt, kLargeLength},
};
constexpr const char* kStates[] = {"fresh module", "warmed-up module"};
constexpr const char* kCallers[] = {"main thread", "idle thread made before the load"};
// Bytes left free in one piece of the C runtime's heap; 0 fills it completely.
constexpr std::size_t kSlacks[] = {0, 256};

struct Row {
  const CallCase* call;
  bool warm;
  bool fromIdleThread;
  std::size_t slack;
  std::string name;
};

constexpr int kRowCount =
    static_cast<int>(std::size(kCalls) * std::size(kStates) * std::size(kCallers) * std::size(kSlacks));

Row RowAt(int index) {
  Row row{};
  row.slack = kSlacks[static_cast<std::size_t>(index) % std::size(kSlacks)];
  index /= static_cast<int>(std::size(kSlacks));
  row.fromIdleThread = index % 2 == 1;
  index /= 2;
  row.warm = index % 2 == 1;
  index /= 2;
  row.call = &kCalls[static_cast<std::size_t>(index)];
  char name[160];
  std::snprintf(name, sizeof name, "%s, %s, %s, %s", row.call->name, kStates[row.warm], kCallers[row.fromIdleThread],
                row.slack == 0 ? "heap full" : "a few hundred bytes left");
  row.name = name;
  return row;
}

// --- Filling the process's memory -------------------------------------------
// Everything below keeps its bookkeeping in static storage or in the blocks
// it took, so filling and giving back allocate nothing themselves.

constexpr std::size_t kMaxReservations = 1 << 16;
void* g_reservations[kMaxReservations];
std::size_t g_reservationCount = 0;
void* g_mallocChain = nullptr;
void* g_heapChain = nullptr;
void* g_slackBlock = nullptr;

// Reserves every free range of the address space, largest pieces first. A
// 32-bit process has 2 GiB of it. An x86-64 one has 128 TiB, which wine
// cannot reserve in reasonable time or memory (it keeps a byte a page), so
// there the check runs under an address-space limit (ulimit -v, which its
// test in tests/windows/CMakeLists.txt sets), and a fill that passes
// kMaxFill64 says so.
constexpr std::uint64_t kMaxFill64 = std::uint64_t{256} << 30;

bool FillAddressSpace() {
  std::size_t size = sizeof(void*) == 4 ? std::size_t{1} << 30 : std::size_t{1} << 36;
  std::uint64_t reserved = 0;
  for (; size >= 0x10000; size /= 2) {
    while (g_reservationCount < kMaxReservations) {
      if (sizeof(void*) == 8 && reserved > kMaxFill64) return false;
      void* range = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
      if (range == nullptr) break;
      g_reservations[g_reservationCount++] = range;
      reserved += size;
    }
  }
  return true;
}

// Takes blocks from `allocate` down to 8 bytes, each linked to the one
// before; keeps the first block of `keepSize` bytes aside in *kept.
template <class Allocate>
void* FillHeap(Allocate allocate, std::size_t keepSize, void** kept) {
  void* chain = nullptr;
  for (std::size_t size = std::size_t{1} << 20; size >= 8; size /= 2) {
    for (;;) {
      void* block = allocate(size);
      if (block == nullptr) break;
      if (size == keepSize && kept != nullptr && *kept == nullptr) {
        *kept = block;
        continue;
      }
      std::memcpy(block, &chain, sizeof chain);
      chain = block;
    }
  }
  return chain;
}

template <class Release>
void ReleaseChain(void* chain, Release release) {
  while (chain != nullptr) {
    void* next = nullptr;
    std::memcpy(&next, chain, sizeof next);
    release(chain);
    chain = next;
  }
}

// Safe to call again: what it gave back is forgotten.
void GiveMemoryBack() {
  ReleaseChain(std::exchange(g_mallocChain, nullptr), [](void* block) { std::free(block); });
  const HANDLE processHeap = GetProcessHeap();
  ReleaseChain(std::exchange(g_heapChain, nullptr), [processHeap](void* block) { HeapFree(processHeap, 0, block); });
  while (g_reservationCount > 0) VirtualFree(g_reservations[--g_reservationCount], 0, MEM_RELEASE);
}

DWORD WINAPI EndAtOnce(LPVOID) { return 0; }

void ExhaustMemory(std::size_t slack) {
  // Wine's Unix side loads what ending a thread needs (libgcc_s) the first
  // time a thread ends; one thread ended now keeps a thread that ends in the
  // row from taking the whole process down before it can be reported. Its
  // handle is signalled before its Unix side has finished ending, hence the
  // pause: a fill that raced it would fail that load, not the module.
  const HANDLE ended = CreateThread(nullptr, 0, EndAtOnce, nullptr, 0, nullptr);
  if (ended != nullptr) {
    WaitForSingleObject(ended, INFINITE);
    CloseHandle(ended);
    Sleep(200);
  }
  if (!FillAddressSpace()) {
    GiveMemoryBack();
    std::printf("    more than %llu GiB of address space reserved and still more free: run under ulimit -v\n",
                static_cast<unsigned long long>(kMaxFill64 >> 30));
    std::exit(2);
  }
  const HANDLE processHeap = GetProcessHeap();
  g_mallocChain = FillHeap([](std::size_t size) { return std::malloc(size); }, slack, &g_slackBlock);
  g_heapChain = FillHeap([processHeap](std::size_t size) { return HeapAlloc(processHeap, 0, size); }, 0, nullptr);
  if (g_slackBlock != nullptr) std::free(std::exchange(g_slackBlock, nullptr));
}

// The thread that makes the row's call, to tell its faults from others'.
DWORD g_callingThread = 0;

// A line put together without the heap or any DLL beyond kernel32, for a
// process whose memory is exhausted.
class Line {
 public:
  Line& operator<<(const char* text) {
    while (*text != '\0' && m_length < sizeof m_text) m_text[m_length++] = *text++;
    return *this;
  }
  Line& Hex(std::uintptr_t value) {
    char digits[2 * sizeof value + 1];
    std::size_t at = sizeof digits - 1;
    digits[at] = '\0';
    do {
      digits[--at] = "0123456789ABCDEF"[value % 16];
      value /= 16;
    } while (value != 0);
    return *this << "0x" << digits + at;
  }
  void Write() {
    *this << "\r\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), m_text, static_cast<DWORD>(m_length), &written, nullptr);
  }

 private:
  char m_text[MAX_PATH + 200];
  std::size_t m_length = 0;
};

// A process that is ending abnormally gives the address space back first, so
// that it can still say how it ended (wine's own side needs address space to
// report it and to end threads), then ends with that code.
[[noreturn]] void SayAndEnd(const char* what, DWORD code, const EXCEPTION_RECORD* record) {
  // A second thread that ends up here (abort() after a fault) waits for the
  // first to end the process.
  static LONG ending = 0;
  if (InterlockedExchange(&ending, 1) != 0) Sleep(INFINITE);
  GiveMemoryBack();
  Line line;
  line << "    ended by " << what << " (code ";
  line.Hex(code) << ") on "
                 << (GetCurrentThreadId() == g_callingThread ? "the thread making the call" : "another thread");
  if (record != nullptr) {
    if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2) {
      line << (record->ExceptionInformation[0] == 1 ? ", writing address " : ", reading address ");
      line.Hex(record->ExceptionInformation[1]);
    }
    line << ", at ";
    line.Hex(reinterpret_cast<std::uintptr_t>(record->ExceptionAddress));
    HMODULE module = nullptr;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<const char*>(record->ExceptionAddress), &module)) {
      char path[MAX_PATH] = "";
      GetModuleFileNameA(module, path, MAX_PATH);
      const char* name = std::strrchr(path, '\\') != nullptr ? std::strrchr(path, '\\') + 1 : path;
      line << " = " << name << "+";
      line.Hex(static_cast<std::uintptr_t>(static_cast<const char*>(record->ExceptionAddress) -
                                           reinterpret_cast<const char*>(module)));
    }
  }
  line.Write();
  TerminateProcess(GetCurrentProcess(), code);
  for (;;) Sleep(INFINITE);
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
  SayAndEnd(record.ExceptionCode == EXCEPTION_STACK_OVERFLOW     ? "a stack overflow"
            : record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION ? "an access violation"
                                                                 : "an unhandled exception",
            record.ExceptionCode, &record);
}

// Wine ends a CreateThread thread that faults without asking the unhandled
// exception filter, so faults are caught first-hand; C++ exceptions (which
// are SEH exceptions on x86-64) pass on untouched.
LONG WINAPI OnFault(EXCEPTION_POINTERS* exception) {
  switch (exception->ExceptionRecord->ExceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_STACK_OVERFLOW:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_PRIV_INSTRUCTION:
      return OnUnhandledException(exception);
    default:
      return EXCEPTION_CONTINUE_SEARCH;
  }
}

void OnAbort(int) { SayAndEnd("abort()", 3, nullptr); }

// --- The call under test --------------------------------------------------------

std::uint8_t* const kSentinelBuffer = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(0x5EC7E7A5u));
constexpr std::int32_t kSentinelLength = 0x5A5A5A5A;

struct CallUnderTest {
  const qor::host::EntryPoints* fn;
  const CallCase* call;
  std::int32_t handle;
  const char* key;
  const std::uint8_t* input;
  std::uint8_t* out = kSentinelBuffer;
  std::int32_t outLength = kSentinelLength;
  std::int32_t result = -1;
};

void MakeCall(CallUnderTest& c) {
  g_callingThread = GetCurrentThreadId();
  const auto length = static_cast<std::int32_t>(c.call->length);
  switch (c.call->call) {
    case Call::kOpen:
      c.result = c.fn->Open();
      break;
    case Call::kPrivateKey:
      c.result = c.fn->InitialisePrivateKey(c.handle, c.key);
      break;
    case Call::kSessionKey:
      c.result = c.fn->InitialiseSessionKey(c.handle, c.key);
      break;
    case Call::kEncrypt:
      c.result = c.fn->EncryptData(c.handle, c.input, length, &c.out, &c.outLength);
      break;
    case Call::kDecrypt:
      c.result = c.fn->DecryptData(c.handle, c.input, length, &c.out, &c.outLength);
      break;
  }
}

// A host thread made with CreateThread that runs what it is given, one job
// at a time; it exists before the module is loaded.
class WorkerThread {
 public:
  WorkerThread()
      : m_go(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
        m_done(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
        m_thread(CreateThread(nullptr, 0, Loop, this, 0, nullptr)) {
    if (m_go == nullptr || m_done == nullptr || m_thread == nullptr) {
      std::printf("cannot create the worker thread\n");
      std::exit(2);
    }
  }
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  ~WorkerThread() {
    Run(nullptr, nullptr);
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    CloseHandle(m_done);
    CloseHandle(m_go);
  }

  // Runs job(context) on the thread and waits for it; a null job ends it.
  // A thread that ends inside the job ends the row.
  void Run(void (*job)(void*), void* context) {
    m_job = job;
    m_context = context;
    SetEvent(m_go);
    const HANDLE waitFor[] = {m_done, m_thread};
    if (WaitForMultipleObjects(2, waitFor, FALSE, INFINITE) == WAIT_OBJECT_0 + 1 && job != nullptr) {
      DWORD code = 0;
      GetExitCodeThread(m_thread, &code);
      SayAndEnd("the thread making the call ending inside it", code, nullptr);
    }
  }

 private:
  static DWORD WINAPI Loop(LPVOID self) {
    auto& worker = *static_cast<WorkerThread*>(self);
    // Wine's msvcrt makes a thread's own record (errno and the like) on the
    // thread's first use of it, with the heap; made under exhausted memory
    // it faults writing through a null record whoever calls malloc. Windows
    // makes it when the thread starts, so the thread uses the C runtime
    // once here: what the row then finds missing is the module's own.
    errno = 0;
    std::free(std::malloc(16));
    for (;;) {
      WaitForSingleObject(worker.m_go, INFINITE);
      void (*job)(void*) = worker.m_job;
      if (job != nullptr) job(worker.m_context);
      SetEvent(worker.m_done);
      if (job == nullptr) return 0;
    }
  }

  HANDLE m_go;
  HANDLE m_done;
  HANDLE m_thread;
  void (*m_job)(void*) = nullptr;
  void* m_context = nullptr;
};

// --- One row -------------------------------------------------------------------

struct RowContext {
  const Row* row;
  const qor::host::EntryPoints* fn;
  CallUnderTest* call;
  const BlockPattern* oldKey;  // the key the session holds before the call
  const BlockPattern* newKey;  // the key a key call sets
};

// Every call a host makes once, so that whatever the module or its runtime
// sets up on first use is in place before the fill.
void WarmUp(const qor::host::EntryPoints& fn, const BlockPattern& key) {
  qor::windows_check::CheckSessionRoundTrip(fn, key);
  const std::int32_t handle = fn.Open();
  qor::check::Expect(fn.InitialiseSessionKey(handle, key.Key()) != 0, "warm-up: InitialiseSessionKey");
  char name[16];
  double version = 0;
  std::int32_t classCode = 0;
  fn.GetAlgorithmInfo(name, sizeof name, &version, &classCode);
  if (sizeof(void*) == 4) {
    // 2^31 - 8 bytes can never be had in a 32-bit process, so this is a
    // failed allocation (the input is never read when the output cannot be had).
    static const std::uint8_t input[8] = {};
    std::uint8_t* out = kSentinelBuffer;
    std::int32_t outLength = kSentinelLength;
    qor::check::Expect(fn.EncryptData(handle, input, INT32_MAX - 7, &out, &outLength) == 0,
                       "warm-up: an unobtainable 2 GiB output fails");
  }
  qor::check::Expect(fn.Close(handle) == 1, "warm-up: Close");
}

// After the memory is back, on the thread that made the call: the session
// still has the key it had (or the one set, if the call succeeded with the
// few bytes left), the call now succeeds exactly, and a new session works.
void CheckAfterwards(void* context) {
  auto& c = *static_cast<RowContext*>(context);
  const qor::host::EntryPoints& fn = *c.fn;
  const CallUnderTest& call = *c.call;
  const bool succeeded = call.result != 0;
  const std::size_t dataLength = call.call->length;
  switch (call.call->call) {
    case Call::kOpen:
      if (succeeded) qor::check::Expect(fn.Close(call.result) == 1, "the handle it gave closes");
      break;
    case Call::kPrivateKey:
      qor::windows_check::CheckCiphering(fn, call.handle, succeeded ? *c.newKey : *c.oldKey, 1024);
      qor::check::Expect(fn.InitialisePrivateKey(call.handle, c.newKey->Key()) != 0,
                         "InitialisePrivateKey now succeeds");
      qor::windows_check::CheckCiphering(fn, call.handle, *c.newKey, 1024);
      break;
    case Call::kSessionKey:
      qor::check::Expect(fn.InitialiseSessionKey(call.handle, c.newKey->Key()) != 0,
                         "InitialiseSessionKey now succeeds");
      qor::windows_check::CheckCiphering(fn, call.handle, *c.oldKey, 1024);
      break;
    case Call::kEncrypt:
    case Call::kDecrypt:
      if (succeeded) {
        const bool encrypt = call.call->call == Call::kEncrypt;
        qor::check::Expect(call.outLength == static_cast<std::int32_t>(dataLength), "the length it reported");
        qor::check::Expect(call.out != kSentinelBuffer && (encrypt ? c.oldKey->IsCipher(call.out, dataLength)
                                                                   : c.oldKey->IsPlain(call.out, dataLength)),
                           "the output it gave equals the known answer");
        qor::check::Expect(fn.FreeBuffer(call.handle, call.out) == 1, "the output it gave is given back");
      }
      qor::windows_check::CheckCiphering(fn, call.handle, *c.oldKey, dataLength);
      break;
  }
  if (call.handle > 0) qor::check::Expect(fn.Close(call.handle) == 1, "the row's session closes");
  qor::windows_check::CheckSessionRoundTrip(fn, *c.newKey);
}

void MakeCallJob(void* context) { MakeCall(*static_cast<CallUnderTest*>(context)); }

int RunRow(const char* dll, int index) {
  const Row row = RowAt(index);
  std::printf("  row %d: %s\n", index, row.name.c_str());
  std::fflush(stdout);

  SetUnhandledExceptionFilter(OnUnhandledException);
  AddVectoredExceptionHandler(1, OnFault);
  std::signal(SIGABRT, OnAbort);
  WorkerThread idle;  // made before the load; calls the module only in the row
  qor::host::LoadedModule module;
  if (!module.Load(dll)) {
    std::printf("%s\n", module.Error().c_str());
    return 2;
  }
  const qor::host::EntryPoints& fn = module.Fn();
  const BlockPattern keyA(KnownAnswerRow("sweep: key length 64, data length 64"));
  const BlockPattern keyB(KnownAnswerRow("72-byte key, 24 bytes"));
  const BlockPattern emptyKey(KnownAnswerRow("empty key, one block"));

  RowContext context{&row, &fn, nullptr, &keyA, &keyB};
  if (row.warm) WarmUp(fn, keyA);

  CallUnderTest call{&fn, row.call, 0, keyB.Key(), nullptr};
  if (row.call->call != Call::kOpen) {
    call.handle = fn.Open();
    qor::check::Expect(call.handle > 0, "Open before the fill");
    // A fresh module's key rows start from a session whose key was never
    // set (the empty key); every other row's session holds key A.
    if (row.warm || row.call->call == Call::kEncrypt || row.call->call == Call::kDecrypt) {
      qor::check::Expect(fn.InitialisePrivateKey(call.handle, keyA.Key()) != 0, "key A before the fill");
    } else {
      context.oldKey = &emptyKey;
    }
  }
  std::uint8_t* input = nullptr;
  if (row.call->length > 0) {
    input =
        static_cast<std::uint8_t*>(VirtualAlloc(nullptr, row.call->length, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (input == nullptr) return 2;
    if (row.call->call == Call::kEncrypt) {
      keyA.FillPlain(input, row.call->length);
    } else {
      keyA.FillCipher(input, row.call->length);
    }
  }
  call.input = input;
  context.call = &call;

  ExhaustMemory(row.slack);
  if (row.fromIdleThread) {
    idle.Run(MakeCallJob, &call);
  } else {
    MakeCall(call);
  }
  GiveMemoryBack();

  if (row.slack == 0) {
    if (!qor::check::Expect(call.result == 0, "the call returns 0 with the memory exhausted")) {
      std::printf("    (it returned %ld)\n", static_cast<long>(call.result));
    }
  }
  if (call.result == 0) {
    qor::check::Expect(call.out == kSentinelBuffer && call.outLength == kSentinelLength,
                       "a failed call leaves both output slots untouched");
  }
  if (row.fromIdleThread) {
    idle.Run(CheckAfterwards, &context);
  } else {
    CheckAfterwards(&context);
  }
  if (input != nullptr) VirtualFree(input, 0, MEM_RELEASE);
  const int failures = qor::check::FailuresInCase();
  std::printf("    call returned %ld; %d checks failed\n", static_cast<long>(call.result), failures);
  return failures == 0 ? qor::windows_check::kChildPassed : qor::windows_check::kChildFailed;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr DWORD kRowTimeoutMs = 20000;  // a row takes well under a second
  return qor::windows_check::RowsMain(
      argc, argv, kRowCount, kRowTimeoutMs, [](int index) { return RowAt(index).name; },
      [] {
        std::printf("exhaustion: %d rows (%zu calls x %zu module states x %zu callers x %zu heap fills)\n", kRowCount,
                    std::size(kCalls), std::size(kStates), std::size(kCallers), std::size(kSlacks));
      },
      RunRow);
}
