// Long seeded random sequences of entry-point calls, valid and invalid, each
// checked by the call model (tests/common/call_model.h) against OpenSSL's
// answers, with the module linked in so that the model's view can be set
// beside the session map's own counts. Now and then one call runs with an
// allocation made to fail (the test seam of module_heap.h); such a call may
// report 0, and then must have changed nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "common/call_model.h"
#include "oracle_answers.h"
#include "qor_enc1.h"
#include "session/session_map.h"
#include "support/module_heap.h"

namespace qor {
namespace {

using test::CallModel;

const host::EntryPoints kLinkedIn = {
    sCRYPT_Open, sCRYPT_Initialise, sCRYPT_Close, sCRYPT_Final, sCRYPT_GetEncryptedSize, sCRYPT_GetAlgorithmInfo,
    sCRYPT_InitialisePrivateKey, sCRYPT_InitialiseSessionKey, sCRYPT_GenerateSessionKey, sCRYPT_GetPublicKey,
    sCRYPT_EncryptSessionKey, sCRYPT_DecryptSessionKey, sCRYPT_EncryptData, sCRYPT_DecryptData,
    sCRYPT_FreeBuffer};

class RandomCalls {
 public:
  RandomCalls(CallModel& model, unsigned seed) : m_model(model), m_random(seed) {}

  void Step() {
    const bool starve = Pick(8) == 0;
    if (starve) FailAllocationsAfter(static_cast<long>(Pick(3)));
    switch (Pick(16)) {
      case 0: case 1: m_model.Name("Open"); m_model.Open(starve); break;
      case 2: m_model.Name("Close"); m_model.Close(Handle()); break;
      case 3: if (Pick(6) == 0) { m_model.Name("Final"); m_model.Final(); } break;
      case 4: m_model.Name("Initialise"); m_model.Initialise(Handle()); break;
      case 5: case 6: m_model.Name("InitialisePrivateKey"); m_model.SetKey(true, Handle(), Key(), starve); break;
      case 7: m_model.Name("InitialiseSessionKey"); m_model.SetKey(false, Handle(), Key(), starve); break;
      case 8: case 9: case 10: Data(starve, false); break;
      case 11: Data(starve, true); break;
      case 12: case 13: m_model.Name("FreeBuffer"); m_model.Free(Handle(), m_model.PickAddress(Byte())); break;
      case 14: {
        m_model.Name("session-key and public-key calls");
        const test::Bytes input(Pick(16), 0x42);
        m_model.KeyMaterial(static_cast<unsigned>(Pick(4)), Handle(), input, static_cast<std::int32_t>(Pick(64)) - 8,
                            Pick(2) == 0, Pick(10) == 0, Pick(10) == 0, Pick(8));
        break;
      }
      default:
        if (Pick(2) == 0) {
          m_model.Name("GetEncryptedSize");
          m_model.EncryptedSize(Pick(2) == 0 ? static_cast<std::int32_t>(m_random())
                                             : kEdges[Pick(std::size(kEdges))]);
        } else {
          m_model.Name("GetAlgorithmInfo");
          m_model.AlgorithmInfo(static_cast<std::int32_t>(Pick(20)) - 2, Pick(4), Pick(10) == 0, Pick(5) == 0,
                                Pick(5) == 0);
        }
        break;
    }
    FailAllocationsAfter(-1);
  }

 private:
  static constexpr std::int32_t kEdges[] = {0,  1,  7,  8,  9, 300, QOR_ENC1_MAX_DATA_LENGTH, INT32_MAX - 6, INT32_MAX,
                                            -1, -7, -8, -9, INT32_MIN};

  std::size_t Pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(m_random); }
  std::uint8_t Byte() { return static_cast<std::uint8_t>(Pick(256)); }
  std::int32_t Handle() { return m_model.PickHandle(Byte()); }

  const char* Key() {
    static const char* const kKeys[] = {
        nullptr, "", "k", "0123456789", "\xFF\xFE\x80",
        "a key of more than seventy-two bytes, which only counts up to its seventy-second byte"};
    return kKeys[Pick(std::size(kKeys))];
  }

  // Mostly valid data calls of up to 40 bytes, now and then up to 1100; or
  // (`refused`) one of the arguments the module must refuse.
  void Data(bool starve, bool refused) {
    test::DataCall call;
    call.encrypt = Pick(5) < 3;
    m_model.Name(call.encrypt ? "EncryptData" : "DecryptData");
    call.handle = Handle();
    call.input.resize(Pick(10) == 0 ? Pick(1101) : Pick(41));
    for (auto& byte : call.input) byte = Byte();
    call.inputShift = Pick(8);
    call.slotShift = Pick(8);
    call.mayFail = starve;
    if (refused) {
      switch (Pick(6)) {
        case 0: call.overrideLength = true; call.length = -static_cast<std::int32_t>(Pick(9)) - 1; break;
        case 1: call.overrideLength = true; call.length = INT32_MIN; break;
        case 2: call.overrideLength = true; call.length = QOR_ENC1_MAX_DATA_LENGTH + 1 + static_cast<std::int32_t>(Pick(7)); break;
        case 3: call.nullInput = true; if (call.input.empty()) call.input.resize(1); break;
        case 4: call.nullBufferSlot = true; break;
        default: call.nullLengthSlot = true; break;
      }
    } else if (call.input.empty() && Pick(2) == 0) {
      call.nullInput = true;  // allowed for length 0
    }
    m_model.Data(call);
  }

  CallModel& m_model;
  std::mt19937 m_random;
};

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
    RandomCalls calls(model, seed);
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
