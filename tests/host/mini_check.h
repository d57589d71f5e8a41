// A minimal test harness for the host conformance program, which must also
// be cross-built for Windows and run under wine where GoogleTest is not
// available. Cases register themselves; CHECK records a failure and goes on.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace qor::check {

struct Case {
  const char* name;
  std::function<void()> body;
};

inline std::vector<Case>& Registry() {
  static std::vector<Case> cases;
  return cases;
}

struct Registrar {
  Registrar(const char* name, std::function<void()> body) { Registry().push_back({name, std::move(body)}); }
};

inline int& FailuresInCase() {
  static int failures = 0;
  return failures;
}

// Names the table row being checked, like SCOPED_TRACE.
inline std::string& Trace() {
  static std::string trace;
  return trace;
}

inline void Fail(const char* file, int line, const char* expression) {
  ++FailuresInCase();
  if (line > 0) std::fprintf(stderr, "%s:%d: ", file, line);
  std::fprintf(stderr, "check failed: %s%s%s\n", expression, Trace().empty() ? "" : "  [",
               Trace().empty() ? "" : (Trace() + "]").c_str());
}

// A check whose message says what should hold, for programs that run their
// cases one to a process (the Windows checks that exhaust memory or TLS
// indexes): records a failure in the running case unless `ok`, and returns
// `ok`. It allocates nothing while no trace is set.
inline bool Expect(bool ok, const char* what) {
  if (!ok) Fail("", 0, what);
  return ok;
}

// The one way these programs report, so that a reader (and a log search)
// meets the same lines everywhere: a line per case, "[  OK  ] name" or
// "[ FAIL ] name: why", and a closing "N passed, N failed". Returns
// `passed`. Flushed, since a case that follows may end the process.
inline bool ReportCase(bool passed, const char* name, const std::string& why = {}) {
  std::printf("[%s] %s%s%s\n", passed ? "  OK  " : " FAIL ", name, why.empty() ? "" : ": ", why.c_str());
  std::fflush(stdout);
  return passed;
}

// Prints the closing line; the program's exit status.
inline int ReportTotals(int passed, int failed) {
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}

// Runs every case; prints the closing line "N passed, N failed".
inline int RunAll() {
  int passed = 0;
  int failed = 0;
  for (const Case& c : Registry()) {
    FailuresInCase() = 0;
    Trace().clear();
    c.body();
    (ReportCase(FailuresInCase() == 0, c.name) ? passed : failed)++;
  }
  return ReportTotals(passed, failed);
}

}  // namespace qor::check

#define QOR_CHECK_CAT2(a, b) a##b
#define QOR_CHECK_CAT(a, b) QOR_CHECK_CAT2(a, b)
#define TEST_CASE(name)                                                              \
  static void name();                                                                \
  static const ::qor::check::Registrar QOR_CHECK_CAT(registrar_, name)(#name, name); \
  static void name()
#define CHECK(expression) ((expression) ? (void)0 : ::qor::check::Fail(__FILE__, __LINE__, #expression))
