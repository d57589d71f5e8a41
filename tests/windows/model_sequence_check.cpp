// The model-based random call sequence in the Windows DLL, loaded by
// LoadLibrary under wine: seeded random calls over all fifteen entry points,
// valid and invalid (tests/common/random_calls.h), each made and checked by
// the one call model (tests/common/call_model.h), which the Linux unit test
// and the fuzzer also drive. The data calls' answers come from a pool that
// OpenSSL computed on Linux (pool_answers.h), so keys and data are drawn from
// that pool. Every so many calls the run gives every buffer back and clears
// every session, checking each buffer's bytes once more, then goes on.
//
// Usage: model_sequence_check PATH-TO-DLL PATH-TO-ORACLE-POOL [CALLS [SEED]]
// (10 million calls unless CALLS says otherwise: about 30 seconds under wine)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/call_model.h"
#include "common/random_calls.h"
#include "mini_check.h"
#include "qor_module.h"
#include "reference/pool_answers.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: %s PATH-TO-DLL PATH-TO-ORACLE-POOL [CALLS [SEED]]\n", argv[0]);
    return 2;
  }
  qor::windows_check::PoolAnswers pool;
  if (!pool.Read(argv[2])) {
    std::printf("cannot read the oracle pool %s\n", argv[2]);
    return 2;
  }
  const long calls = argc >= 4 ? std::atol(argv[3]) : 10000000;
  const auto seed = static_cast<unsigned>(argc >= 5 ? std::strtoul(argv[4], nullptr, 0) : 0x51EDC0DEul);
  qor::host::LoadedModule module;
  if (!module.Load(argv[1])) {
    std::printf("%s\n", module.Error().c_str());
    return 2;
  }
  std::printf("model sequence: %ld calls, seed %#x, %zu keys x %zu messages (0 ... %zu bytes) of known answers\n",
              calls, seed, pool.KeyCount(), pool.Longest() + 1, pool.Longest());

  // The pool's keys, and null (the empty key).
  std::vector<const char*> keys = {nullptr};
  for (std::size_t k = 0; k < pool.KeyCount(); ++k) keys.push_back(pool.Key(k).c_str());
  qor::test::RandomCalls::Choices choices;
  choices.keys = keys;
  choices.shortLength = 64;
  choices.longLength = pool.Longest();
  choices.input = [&pool](std::size_t length) { return pool.Message(length); };

  int failures = 0;
  qor::test::CallModel model(module.Fn(), pool, [&failures](const std::string& message) {
    ++failures;
    std::printf("    FAILED: %s\n", message.c_str());
  });
  qor::test::RandomCalls random(model, seed, choices);
  constexpr long kRound = 100000;
  for (long made = 0; made < calls && !model.Failed(); ++made) {
    random.Step();
    if (made % 1000 == 999) model.CheckBuffers();
    if (made % kRound == kRound - 1) model.Finish();
  }
  if (!model.Failed()) model.Finish();
  std::printf("model sequence: %llu calls made and checked, %d handles issued\n", model.Calls(),
              static_cast<int>(model.NextHandle() - 1));
  const bool passed = failures == 0 && !model.Failed();
  qor::check::ReportCase(passed, "model-based random call sequence");
  return qor::check::ReportTotals(passed ? 1 : 0, passed ? 0 : 1);
}
