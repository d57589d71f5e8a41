// Runs this same program again as a child process, one case per child, so a
// case that ends its process (a fault, a stack overflow, abort()) fails only
// its own row and the parent goes on to report every row.
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "mini_check.h"

namespace qor::windows_check {

// A child's own verdicts. A process that wine ends while its address space
// is full may report exit code 0, so a row passes only on kChildPassed.
constexpr DWORD kChildPassed = 100;
constexpr DWORD kChildFailed = 101;

struct ChildResult {
  bool ended;  // false: still running at the time limit, then ended by us
  DWORD exitCode;
};

// Starts "self arguments" with this console and waits for it.
inline ChildResult RunChild(const char* self, const std::string& arguments, DWORD timeoutMs) {
  std::string command = std::string("\"") + self + "\" " + arguments;
  std::fflush(stdout);  // the child writes to the same console: keep the lines in order
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    std::printf("    cannot start the child: error %lu\n", static_cast<unsigned long>(GetLastError()));
    return {true, 0xFFFFFFFFu};
  }
  const bool ended = WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(process.hProcess, 0xFFFFFFFEu);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return {ended, code};
}

// What a child's exit code says about how it ended.
inline const char* DescribeExit(DWORD code) {
  switch (code) {
    case kChildPassed:
      return "passed";
    case kChildFailed:
      return "checks failed";
    case 0:
      return "ended without a verdict";
    case 3:
      return "abort()";
    case 0xC0000005u:
      return "access violation";
    case 0xC00000FDu:
      return "stack overflow";
    case 0xC0000409u:
      return "stack buffer overrun / fail-fast";
    case 0xC000001Du:
      return "illegal instruction";
    case 0x40000015u:
      return "abort() (fatal app exit)";
    case 0xE06D7363u:
      return "unhandled C++ exception";
    case 0xFFFFFFFFu:
      return "not started";
    default:
      return "ended abnormally";
  }
}

// One line per row: "[  OK  ] name" or "[ FAIL ] name: how the child ended".
inline bool ReportRow(const char* name, const ChildResult& result, DWORD timeoutMs) {
  if (result.ended && result.exitCode == kChildPassed) return check::ReportCase(true, name);
  char why[96];
  if (!result.ended) {
    std::snprintf(why, sizeof why, "still running after %lu ms (hung), ended", static_cast<unsigned long>(timeoutMs));
  } else {
    std::snprintf(why, sizeof why, "child exit code %lu (0x%08lX, %s)", static_cast<unsigned long>(result.exitCode),
                  static_cast<unsigned long>(result.exitCode), DescribeExit(result.exitCode));
  }
  return check::ReportCase(false, name, why);
}

// The main of a program whose rows each run in a child: "PROGRAM DLL" runs
// rows 0 ... count - 1, each as "PROGRAM DLL ROW" in a child process of its
// own with `timeoutMs` to finish, and reports each one (`name(index)` names
// it); `summary()` describes the rows before the closing line. "PROGRAM DLL ROW" runs
// that row in this process: `runRow(dll, index)` returns its verdict.
template <typename Name, typename Summary, typename RunRow>
int RowsMain(int argc, char** argv, int count, DWORD timeoutMs, Name name, Summary summary, RunRow runRow) {
  if (argc == 2) {
    int passed = 0;
    for (int index = 0; index < count; ++index) {
      char arguments[MAX_PATH + 32];
      std::snprintf(arguments, sizeof arguments, "\"%s\" %d", argv[1], index);
      if (ReportRow(std::string(name(index)).c_str(), RunChild(argv[0], arguments, timeoutMs), timeoutMs)) ++passed;
    }
    summary();
    return check::ReportTotals(passed, count - passed);
  }
  if (argc == 3) {
    const int index = std::atoi(argv[2]);
    if (index >= 0 && index < count) return runRow(argv[1], index);
  }
  std::fprintf(stderr, "usage: %s PATH-TO-DLL [ROW 0..%d]\n", argv[0], count - 1);
  return 2;
}

}  // namespace qor::windows_check
