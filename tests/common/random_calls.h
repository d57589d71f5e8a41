// Seeded random sequences of calls over all fifteen entry points, valid and
// invalid, each made and checked by the call model (call_model.h). One
// chooser for every driver that draws its calls at random: the GoogleTest
// run with the module linked in (tests/unit/call_sequence_test.cpp), which
// now and then makes an allocation fail, and the Windows run under wine
// (tests/windows/model_sequence_check.cpp), whose answers come from a pool
// and so whose keys and data must come from that pool too.
//
// Plain portable C++, as call_model.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <random>
#include <utility>
#include <vector>

#include "common/call_model.h"

namespace qor::test {

class RandomCalls {
 public:
  struct Choices {
    // The key strings InitialisePrivateKey and InitialiseSessionKey get (null
    // among them is the null key).
    std::vector<const char*> keys;
    // Data calls take up to `shortLength` bytes, one in ten up to `longLength`.
    std::size_t shortLength = 40;
    std::size_t longLength = 1100;
    // The input of a data call of that many bytes; unset: random bytes.
    std::function<Bytes(std::size_t length)> input;
    // Makes the allocation after `n` more fail (n < 0: none); unset: no call
    // runs short of memory.
    std::function<void(long n)> failAllocationsAfter;
  };

  RandomCalls(CallModel& model, unsigned seed, Choices choices)
      : m_model(model), m_random(seed), m_choices(std::move(choices)) {}

  void Step() {
    const bool starve = Pick(8) == 0 && m_choices.failAllocationsAfter;
    if (starve) m_choices.failAllocationsAfter(static_cast<long>(Pick(3)));
    switch (Pick(16)) {
      case 0:
      case 1:
        m_model.Name("Open");
        m_model.Open(starve);
        break;
      case 2:
        m_model.Name("Close");
        m_model.Close(Handle());
        break;
      case 3:
        if (Pick(6) == 0) {
          m_model.Name("Final");
          m_model.Final();
        }
        break;
      case 4:
        m_model.Name("Initialise");
        m_model.Initialise(Handle());
        break;
      case 5:
      case 6:
        m_model.Name("InitialisePrivateKey");
        m_model.SetKey(true, Handle(), Key(), starve);
        break;
      case 7:
        m_model.Name("InitialiseSessionKey");
        m_model.SetKey(false, Handle(), Key(), starve);
        break;
      case 8:
      case 9:
      case 10:
        Data(starve, false);
        break;
      case 11:
        Data(starve, true);
        break;
      case 12:
      case 13:
        m_model.Name("FreeBuffer");
        m_model.Free(Handle(), m_model.PickAddress(Byte()));
        break;
      case 14: {
        m_model.Name("session-key and public-key calls");
        const Bytes input(Pick(16), 0x42);
        m_model.KeyMaterial(static_cast<unsigned>(Pick(4)), Handle(), input, static_cast<std::int32_t>(Pick(64)) - 8,
                            Pick(2) == 0, Pick(10) == 0, Pick(10) == 0, Pick(8));
        break;
      }
      default:
        if (Pick(2) == 0) {
          m_model.Name("GetEncryptedSize");
          m_model.EncryptedSize(Pick(2) == 0 ? static_cast<std::int32_t>(m_random()) : kEdges[Pick(std::size(kEdges))]);
        } else {
          m_model.Name("GetAlgorithmInfo");
          m_model.AlgorithmInfo(static_cast<std::int32_t>(Pick(20)) - 2, Pick(4), Pick(10) == 0, Pick(5) == 0,
                                Pick(5) == 0);
        }
        break;
    }
    if (starve) m_choices.failAllocationsAfter(-1);
  }

 private:
  static constexpr std::int32_t kEdges[] = {
      0, 1, 7, 8, 9, 300, QOR_ENC1_MAX_DATA_LENGTH, INT32_MAX - 6, INT32_MAX, -1, -7, -8, -9, INT32_MIN};

  std::size_t Pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(m_random); }
  std::uint8_t Byte() { return static_cast<std::uint8_t>(Pick(256)); }
  std::int32_t Handle() { return m_model.PickHandle(Byte()); }
  const char* Key() { return m_choices.keys[Pick(m_choices.keys.size())]; }

  // Mostly valid data calls; or (`refused`) one of the arguments the module
  // must refuse.
  void Data(bool starve, bool refused) {
    DataCall call;
    call.encrypt = Pick(5) < 3;
    m_model.Name(call.encrypt ? "EncryptData" : "DecryptData");
    call.handle = Handle();
    const std::size_t length = Pick(10) == 0 ? Pick(m_choices.longLength + 1) : Pick(m_choices.shortLength + 1);
    if (m_choices.input) {
      call.input = m_choices.input(length);
    } else {
      call.input.resize(length);
      for (auto& byte : call.input) byte = Byte();
    }
    call.inputShift = Pick(8);
    call.slotShift = Pick(8);
    call.mayFail = starve;
    if (refused) {
      switch (Pick(6)) {
        case 0:
          call.overrideLength = true;
          call.length = -static_cast<std::int32_t>(Pick(9)) - 1;
          break;
        case 1:
          call.overrideLength = true;
          call.length = INT32_MIN;
          break;
        case 2:
          call.overrideLength = true;
          call.length = QOR_ENC1_MAX_DATA_LENGTH + 1 + static_cast<std::int32_t>(Pick(7));
          break;
        case 3:
          call.nullInput = true;
          if (call.input.empty()) call.input.resize(1);
          break;
        case 4:
          call.nullBufferSlot = true;
          break;
        default:
          call.nullLengthSlot = true;
          break;
      }
    } else if (call.input.empty() && Pick(2) == 0) {
      call.nullInput = true;  // allowed for length 0
    }
    m_model.Data(call);
  }

  CallModel& m_model;
  std::mt19937 m_random;
  Choices m_choices;
};

}  // namespace qor::test
