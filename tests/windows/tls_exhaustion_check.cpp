// A host that has used up the process's TLS indexes (TlsAlloc until it
// fails) loads the DLL, and the DLL must load and work exactly (known
// answers), from the main thread and from a thread made afterwards. A DLL
// whose runtime takes a TLS index at attach (winpthread) ends such a host
// with abort() (exit code 3) inside LoadLibrary. Also: one index left, and
// the indexes used up only after the load.
//
// Each row runs in a child process, so a row that ends its process fails alone.
//
// Usage: tls_exhaustion_check PATH-TO-DLL       (runs every row)
//        tls_exhaustion_check PATH-TO-DLL ROW   (one row, in this process)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "child_process.h"
#include "known_answer_calls.h"
#include "qor_module.h"

namespace {

using qor::windows_check::BlockPattern;
using qor::windows_check::KnownAnswerRow;

struct Row {
  const char* name;
  int indexesLeft;     // TLS indexes given back before the load
  bool takeAfterLoad;  // the indexes are used up after the load instead
};

constexpr Row kRows[] = {
    {"no TLS index left, then the DLL is loaded", 0, false},
    {"one TLS index left, then the DLL is loaded", 1, false},
    {"the DLL loaded and used, then every TLS index taken", 0, true},
};

constexpr int kMaxIndexes = 1 << 14;
DWORD g_taken[kMaxIndexes];
int g_takenCount = 0;

void TakeEveryIndex(int left) {
  for (DWORD index = TlsAlloc(); index != TLS_OUT_OF_INDEXES && g_takenCount < kMaxIndexes; index = TlsAlloc()) {
    g_taken[g_takenCount++] = index;
  }
  for (int i = 0; i < left && g_takenCount > 0; ++i) TlsFree(g_taken[--g_takenCount]);
}

struct ThreadCheck {
  const qor::host::EntryPoints* fn;
  const BlockPattern* key;
};

DWORD WINAPI RoundTripOnThread(LPVOID parameter) {
  auto& check = *static_cast<ThreadCheck*>(parameter);
  qor::windows_check::CheckSessionRoundTrip(*check.fn, *check.key);
  return 0;
}

// A round trip on this thread and one on a new thread, both known answers.
void CheckWorks(const qor::host::EntryPoints& fn, const BlockPattern& key) {
  qor::windows_check::CheckSessionRoundTrip(fn, key);
  ThreadCheck check{&fn, &key};
  const HANDLE thread = CreateThread(nullptr, 0, RoundTripOnThread, &check, 0, nullptr);
  if (!qor::check::Expect(thread != nullptr, "a new thread starts")) return;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

int RunRow(const char* dll, const Row& row) {
  std::printf("  %s\n", row.name);
  std::fflush(stdout);
  const BlockPattern key(KnownAnswerRow("sweep: key length 64, data length 64"));
  if (!row.takeAfterLoad) TakeEveryIndex(row.indexesLeft);
  qor::host::LoadedModule module;
  if (!qor::check::Expect(module.Load(dll), "the DLL loads")) {
    std::printf("    %s\n", module.Error().c_str());
    return qor::windows_check::kChildFailed;
  }
  if (row.takeAfterLoad) {
    CheckWorks(module.Fn(), key);
    TakeEveryIndex(row.indexesLeft);
  }
  CheckWorks(module.Fn(), key);
  module.Unload();
  const int taken = g_takenCount;
  while (g_takenCount > 0) TlsFree(g_taken[--g_takenCount]);
  const int failures = qor::check::FailuresInCase();
  std::printf("    %d TLS indexes were taken by the host; %d checks failed\n", taken, failures);
  return failures == 0 ? qor::windows_check::kChildPassed : qor::windows_check::kChildFailed;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr int kRowCount = static_cast<int>(std::size(kRows));
  return qor::windows_check::RowsMain(
      argc, argv, kRowCount, 20000, [](int index) { return kRows[index].name; },
      [] { std::printf("TLS exhaustion: %d rows\n", kRowCount); },
      [](const char* dll, int index) { return RunRow(dll, kRows[index]); });
}
