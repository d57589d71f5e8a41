// Long seeded random sequences of entry-point calls, valid and invalid
// (tests/common/random_calls.h), each checked by the call model
// (tests/common/call_model.h) against OpenSSL's answers, with the module
// linked in so that the model's view can be set beside the session map's
// own counts. Now and then one call runs with an
// allocation made to fail (the test seam of module_heap.h); such a call may
// report 0, and then must have changed nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/call_model.h"
#include "common/random_calls.h"
#include "qor_enc1.h"
#include "reference/oracle_answers.h"
#include "session/session_map.h"
#include "support/module_heap.h"

namespace qor {
namespace {

using test::CallModel;

const host::EntryPoints kLinkedIn = {sCRYPT_Open,
                                     sCRYPT_Initialise,
                                     sCRYPT_Close,
                                     sCRYPT_Final,
                                     sCRYPT_GetEncryptedSize,
                                     sCRYPT_GetAlgorithmInfo,
                                     sCRYPT_InitialisePrivateKey,
                                     sCRYPT_InitialiseSessionKey,
                                     sCRYPT_GenerateSessionKey,
                                     sCRYPT_GetPublicKey,
                                     sCRYPT_EncryptSessionKey,
                                     sCRYPT_DecryptSessionKey,
                                     sCRYPT_EncryptData,
                                     sCRYPT_DecryptData,
                                     sCRYPT_FreeBuffer};

// Keys of every kind: null, empty, short, high-bit bytes, and longer than
// the 72 bytes that count.
const std::vector<const char*> kKeys = {
    nullptr,
    "",
    "k",
    "0123456789",
    "\xFF\xFE\x80",
    "a key of more than seventy-two bytes, which only counts up to its seventy-second byte"};

// The session map holds what the model holds, besides what other tests of
// this program left there (`before`).
void ExpectModelMatchesSessionMap(const CallModel& model, std::size_t sessionsBefore, std::size_t buffersBefore) {
  EXPECT_EQ(g_sessionMap.Count(), sessionsBefore + model.OpenCount());
  EXPECT_EQ(g_sessionMap.BufferCount(), buffersBefore + model.BufferCount());
}

TEST(CallSequenceTest, RandomSequencesMatchTheModel) {
  test::OracleAnswers answers;
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    CallModel model(kLinkedIn, answers, [](const std::string& message) { ADD_FAILURE() << message; });
    // Other tests of this program may have issued handles already.
    const std::int32_t first = sCRYPT_Open();
    sCRYPT_Close(first);
    model.StartAt(first + 1);
    const std::size_t sessionsBefore = g_sessionMap.Count();
    const std::size_t buffersBefore = g_sessionMap.BufferCount();
    test::RandomCalls calls(model, seed, {kKeys, 40, 1100, {}, FailAllocationsAfter});
    for (int step = 0; step < 4000 && !model.Failed(); ++step) {
      calls.Step();
      if (step % 100 == 0) {
        model.CheckBuffers();
        ExpectModelMatchesSessionMap(model, sessionsBefore, buffersBefore);
      }
    }
    model.Finish();
    ExpectModelMatchesSessionMap(model, sessionsBefore, buffersBefore);
    EXPECT_EQ(model.BufferCount(), 0u);
    if (model.Failed()) return;
  }
}

}  // namespace
}  // namespace qor
