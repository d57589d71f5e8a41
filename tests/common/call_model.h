// One model of the fifteen entry points: what the module must hold (the next
// handle, the open sessions and their keys, the output buffers out with
// their contents) and so what every call must return and write. A driver
// chooses the calls and their arguments (GoogleTest's seeded random
// sequences in tests/unit/call_sequence_test.cpp, the libFuzzer decoder in
// tests/fuzz/module_call_fuzzer.cpp); the model makes each call through a
// table of entry points (linked in, or resolved from a loaded module by
// dlopen or LoadLibrary), and checks its result, both output slots, the
// bytes around them, and every output byte. The bytes a data call must hand
// out come from a CipherAnswers, never from the module's own cipher: OpenSSL
// steered into the variant (tests/reference/oracle_answers.h), or answers it
// computed beforehand.
//
// Valid calls are mixed with invalid and foreign arguments: handles never
// issued, closed, cleared by Final, 0, negative, INT32_MIN and INT32_MAX;
// null and misaligned output slots; negative and oversized lengths, a null
// input; buffers given back twice, host addresses and addresses inside a
// module buffer. A call that the driver lets fail for want of memory
// (`mayFail`) may report 0, and then must have changed nothing.
//
// Plain portable C++ (no test framework, no OpenSSL), so that every driver,
// the Windows builds included, shares it.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/data_call_output.h"
#include "qor_enc1.h"
#include "qor_module.h"

namespace qor::test {

using Bytes = std::vector<std::uint8_t>;

// The bytes a data call must hand out under a session's key: `input`
// zero-filled to whole blocks, enciphered or deciphered. `key` is the key as
// the module holds it: the bytes before the first zero (empty for a null or
// never-set key).
class CipherAnswers {
 public:
  virtual ~CipherAnswers() = default;
  virtual Bytes Encrypted(const std::string& key, const Bytes& input) = 0;
  virtual Bytes Decrypted(const std::string& key, const Bytes& input) = 0;
};

// The arguments of one data call.
struct DataCall {
  bool encrypt = true;
  std::int32_t handle = 0;
  Bytes input;
  std::size_t inputShift = 0;   // the input's offset from an 8-byte boundary
  bool nullInput = false;       // pass null for the input
  bool overrideLength = false;  // pass `length` (an invalid one) instead of the input's size
  std::int32_t length = 0;
  bool nullBufferSlot = false;
  bool nullLengthSlot = false;
  std::size_t slotShift = 0;  // the slots' offset from an 8-byte boundary, 0 ... 7
  bool mayFail = false;
};

class CallModel {
 public:
  using Failure = std::function<void(const std::string& message)>;

  CallModel(const host::EntryPoints& fn, CipherAnswers& answers, Failure fail)
      : m_fn(fn), m_answers(answers), m_fail(std::move(fail)) {}

  // The handle the module issues next: a driver that finds the module with
  // sessions opened before calls this once first.
  void StartAt(std::int32_t nextHandle) { m_nextHandle = nextHandle; }

  bool Failed() const { return m_failed; }
  unsigned long long Calls() const { return m_calls; }
  std::size_t OpenCount() const { return m_open.size(); }
  std::size_t BufferCount() const { return m_buffers.size(); }
  std::int32_t NextHandle() const { return m_nextHandle; }

  // Names the operation in failure messages.
  void Name(const char* operation) { m_operation = operation; }

  // --- Choosing arguments: one byte of choice each, from a generator or fuzz input.

  // A handle of every kind: open (half the choices), closed or cleared,
  // never issued, 0, negative, INT32_MIN, INT32_MAX.
  std::int32_t PickHandle(std::uint8_t choice) const {
    const std::size_t pick = choice >> 3;
    switch (choice % 8) {
      case 0:
      case 1:
      case 2:
      case 3:
        if (m_open.empty()) return m_nextHandle;
        return std::next(m_open.begin(), static_cast<long>(pick % m_open.size()))->first;
      case 4:
        return m_gone.empty() ? 0 : m_gone[pick % m_gone.size()];
      case 5:
        return pick % 4 == 3 ? INT32_MAX : m_nextHandle + static_cast<std::int32_t>(pick % 3);
      case 6:
        return 0;
      default:
        return (choice & 0x80) != 0 ? INT32_MIN : -static_cast<std::int32_t>(pick % 16) - 1;
    }
  }

  // An address to give back: a buffer out (half the choices), one given
  // back already, one inside a buffer out, or a host address.
  void* PickAddress(std::uint8_t choice) {
    const std::size_t pick = choice >> 3;
    switch (choice % 6) {
      case 0:
      case 1:
      case 2:
        return m_buffers.empty() ? nullptr : m_buffers[pick % m_buffers.size()].address;
      case 3:
        return m_released.empty() ? nullptr : m_released[pick % m_released.size()];
      case 4:
        return m_buffers.empty() ? nullptr : m_buffers[pick % m_buffers.size()].address + 1 + (choice >> 6);
      default:
        return &m_hostBytes[pick % sizeof m_hostBytes];
    }
  }

  // --- The calls.

  void Open(bool mayFail = false) {
    ++m_calls;
    const std::int32_t handle = m_fn.Open();
    if (handle == 0 && mayFail) return;  // nothing registered, no number used up
    if (!Check(handle == m_nextHandle, "Open issues the next handle")) return;
    m_open[handle] = "";
    ++m_nextHandle;
  }

  void Close(std::int32_t handle) {
    ++m_calls;
    const bool open = IsOpen(handle);
    Check(m_fn.Close(handle) == (open ? 1 : 0), "Close returns 1 exactly for an open handle");
    if (open) {
      m_open.erase(handle);
      m_gone.push_back(handle);
    }
  }

  void Final() {
    ++m_calls;
    Check(m_fn.Final() == 0, "Final returns 0");
    for (const auto& entry : m_open) m_gone.push_back(entry.first);
    m_open.clear();
  }

  void Initialise(std::int32_t handle) {
    ++m_calls;
    Check((m_fn.Initialise(handle) != 0) == IsOpen(handle), "nonzero exactly for an open handle");
  }

  // `key` may be null, and may hold bytes after a zero, which do not count.
  void SetKey(bool privateKey, std::int32_t handle, const char* key, bool mayFail = false) {
    ++m_calls;
    const std::int32_t result =
        privateKey ? m_fn.InitialisePrivateKey(handle, key) : m_fn.InitialiseSessionKey(handle, key);
    if (result == 0 && mayFail) return;  // the old key stays
    if (!Check((result != 0) == IsOpen(handle), "a key is set exactly on an open handle")) return;
    if (privateKey && IsOpen(handle)) m_open[handle] = key == nullptr ? std::string() : std::string(key);
  }

  void Data(const DataCall& call) {
    ++m_calls;
    Bytes block(call.inputShift + call.input.size() + 1);
    std::copy(call.input.begin(), call.input.end(), block.begin() + static_cast<std::ptrdiff_t>(call.inputShift));
    const std::uint8_t* input = call.nullInput ? nullptr : block.data() + call.inputShift;
    const std::int32_t length = call.overrideLength ? call.length : static_cast<std::int32_t>(call.input.size());
    const bool valid = IsOpen(call.handle) && length >= 0 && length <= QOR_ENC1_MAX_DATA_LENGTH &&
                       (input != nullptr || length == 0) && !call.nullBufferSlot && !call.nullLengthSlot;

    SlotArea area(call.slotShift);
    std::memcpy(area.bytes + area.buffer, &kSentinelBuffer, sizeof kSentinelBuffer);
    std::memcpy(area.bytes + area.length, &kSentinelLength, sizeof kSentinelLength);
    const SlotArea before = area;
    auto* bufferSlot = call.nullBufferSlot ? nullptr : reinterpret_cast<std::uint8_t**>(area.bytes + area.buffer);
    auto* lengthSlot = call.nullLengthSlot ? nullptr : reinterpret_cast<std::int32_t*>(area.bytes + area.length);
    const std::int32_t result =
        (call.encrypt ? m_fn.EncryptData : m_fn.DecryptData)(call.handle, input, length, bufferSlot, lengthSlot);
    if (result == 0) {
      Check(!valid || call.mayFail, "refuses exactly an invalid call or a closed handle");
      Check(area == before, "a refused call leaves its slots untouched");
      return;
    }
    if (!Check(valid, "refuses an invalid call or a closed handle")) return;
    std::uint8_t* out = nullptr;
    std::int32_t reported = 0;
    std::memcpy(&out, area.bytes + area.buffer, sizeof out);
    std::memcpy(&reported, area.bytes + area.length, sizeof reported);
    if (!Check(out != nullptr && out != kSentinelBuffer, "a buffer is handed out")) return;
    if (!Check(Live(out) == m_buffers.end(), "a buffer out is not handed out again")) return;
    const std::string& key = m_open[call.handle];
    OutBuffer buffer{out, {}};
    if (call.encrypt) {
      buffer.contents = m_answers.Encrypted(key, call.input);
      Check(reported == static_cast<std::int32_t>(EncryptedBufferSize(call.input.size())),
            "EncryptData reports the length rounded up to whole blocks");
    } else {
      buffer.contents = m_answers.Decrypted(key, call.input);
      buffer.contents.resize(DecryptedBufferSize(call.input.size()), 0);
      Check(reported == (length & ~3), "DecryptData reports the length with its two low bits cleared");
    }
    if (!Check(Holds(out, buffer.contents), "every output byte equals the oracle's")) {
      return;
    }
    m_buffers.push_back(std::move(buffer));
    if (m_buffers.size() > kMaxBuffersOut) Free(call.handle, m_buffers.front().address);
  }

  void Free(std::int32_t handle, void* address) {
    ++m_calls;
    // A released address may have been handed out again since: then it is live.
    const auto live = Live(address);
    if (live != m_buffers.end()) {
      Check(Holds(live->address, live->contents), "a buffer still holds its bytes when it is given back");
    }
    const bool releases = IsOpen(handle) && live != m_buffers.end();
    if (!Check(m_fn.FreeBuffer(handle, address) == (releases ? 1 : 0),
               "FreeBuffer gives back exactly a buffer out, through an open handle")) {
      return;
    }
    if (releases) {
      m_buffers.erase(live);
      m_released.push_back(static_cast<std::uint8_t*>(address));
      if (m_released.size() > kMaxReleased) m_released.erase(m_released.begin());
    }
  }

  // The four calls with an empty result: GenerateSessionKey (kind 0),
  // GetPublicKey (1), EncryptSessionKey (2) and DecryptSessionKey (3).
  // Nonzero exactly for an open handle; each slot given gets a null pointer
  // and 0, except GenerateSessionKey's on a handle not open.
  void KeyMaterial(unsigned kind, std::int32_t handle, const Bytes& input, std::int32_t length, bool nullInput,
                   bool nullBufferSlot, bool nullLengthSlot, std::size_t slotShift) {
    ++m_calls;
    SlotArea area(slotShift);
    SlotArea expected = area;
    auto* bufferSlot = nullBufferSlot ? nullptr : reinterpret_cast<std::uint8_t**>(area.bytes + area.buffer);
    auto* lengthSlot = nullLengthSlot ? nullptr : reinterpret_cast<std::int32_t*>(area.bytes + area.length);
    const std::uint8_t* in = nullInput ? nullptr : input.data();
    std::int32_t result = 0;
    switch (kind % 4) {
      case 0:
        result = m_fn.GenerateSessionKey(handle, bufferSlot, lengthSlot);
        break;
      case 1:
        result = m_fn.GetPublicKey(handle, bufferSlot, lengthSlot);
        break;
      case 2:
        result = m_fn.EncryptSessionKey(handle, in, length, bufferSlot, lengthSlot);
        break;
      default:
        result = m_fn.DecryptSessionKey(handle, in, length, bufferSlot, lengthSlot);
        break;
    }
    const bool open = IsOpen(handle);
    Check((result != 0) == open, "nonzero exactly for an open handle");
    if (kind % 4 != 0 || open) {
      if (!nullBufferSlot) std::memset(expected.bytes + expected.buffer, 0, sizeof(void*));
      if (!nullLengthSlot) std::memset(expected.bytes + expected.length, 0, sizeof(std::int32_t));
    }
    Check(area == expected, "slots get a null pointer and 0 exactly when the call writes them, nothing else");
  }

  void EncryptedSize(std::int32_t length) {
    ++m_calls;
    const auto expected = static_cast<std::int32_t>(RoundUpToBlock(length));
    Check(m_fn.GetEncryptedSize(length) == expected, "the length rounded up on its unsigned 32-bit pattern");
  }

  // The name at `nameShift` (0 ... 3) in an area of marker bytes, the version
  // and the class at odd addresses behind it; `size` up to 127.
  void AlgorithmInfo(std::int32_t size, std::size_t nameShift, bool nullName, bool nullVersion, bool nullClass) {
    ++m_calls;
    constexpr std::size_t kVersionAt = 133;
    constexpr std::size_t kClassAt = 147;
    std::uint8_t area[160];
    std::memset(area, 0xCC, sizeof area);
    size = std::min<std::int32_t>(size, 127);
    char* name = nullName ? nullptr : reinterpret_cast<char*>(area + nameShift % 4);
    auto* version = nullVersion ? nullptr : reinterpret_cast<double*>(area + kVersionAt);
    auto* classCode = nullClass ? nullptr : reinterpret_cast<std::int32_t*>(area + kClassAt);
    Check(m_fn.GetAlgorithmInfo(name, size, version, classCode) == name, "returns the name pointer as given");
    std::uint8_t expected[sizeof area];
    std::memset(expected, 0xCC, sizeof expected);
    if (name != nullptr && size > 0) {
      // "Blowfish" cut to size - 1 characters, then zeros up to `size` bytes.
      static const char kName[] = "Blowfish";
      for (std::size_t i = 0; i < static_cast<std::size_t>(size); ++i) {
        expected[nameShift % 4 + i] =
            i < 8 && i + 1 < static_cast<std::size_t>(size) ? static_cast<std::uint8_t>(kName[i]) : 0;
      }
    }
    if (version != nullptr) {
      const double one = 1.0;
      std::memcpy(expected + kVersionAt, &one, sizeof one);
    }
    if (classCode != nullptr) {
      const std::int32_t two = 2;
      std::memcpy(expected + kClassAt, &two, sizeof two);
    }
    Check(std::memcmp(area, expected, sizeof area) == 0, "name, version and class written exactly, nothing else");
  }

  // Every buffer out still holds what it was handed out with.
  void CheckBuffers() {
    for (const OutBuffer& buffer : m_buffers) {
      if (!Check(Holds(buffer.address, buffer.contents), "an output buffer changed while it was the host's")) {
        return;
      }
    }
  }

  // Gives every buffer back and closes every session, so that the module
  // holds nothing; handles closed before stay known.
  void Finish() {
    Name("the end");
    CheckBuffers();
    if (!m_buffers.empty() && m_open.empty()) Open();  // any open handle gives any buffer back
    while (!m_buffers.empty() && !m_failed) Free(m_open.begin()->first, m_buffers.back().address);
    Final();
    m_released.clear();
    if (m_gone.size() > kMaxGone) m_gone.erase(m_gone.begin(), m_gone.end() - kMaxGone);
  }

 private:
  struct OutBuffer {
    std::uint8_t* address;
    Bytes contents;  // the whole buffer
  };

  // Both output slots of a call at one offset from an 8-byte boundary, in an
  // area of marker bytes.
  struct SlotArea {
    explicit SlotArea(std::size_t shift) : buffer(shift % 8), length(16 + shift % 8) {
      std::memset(bytes, 0xCC, sizeof bytes);
    }
    bool operator==(const SlotArea& other) const { return std::memcmp(bytes, other.bytes, sizeof bytes) == 0; }
    alignas(8) std::uint8_t bytes[32];
    std::size_t buffer;
    std::size_t length;
  };

  static constexpr std::size_t kMaxBuffersOut = 64;
  static constexpr std::size_t kMaxReleased = 256;
  static constexpr std::size_t kMaxGone = 256;
  static inline std::uint8_t* const kSentinelBuffer =
      reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(0x5EC7E7A5u));
  static constexpr std::int32_t kSentinelLength = 0x5A5A5A5A;

  static constexpr std::uint32_t RoundUpToBlock(std::int32_t length) {
    return (static_cast<std::uint32_t>(length) + QOR_ENC1_BLOCK_SIZE - 1) & ~std::uint32_t{QOR_ENC1_BLOCK_SIZE - 1};
  }

  bool IsOpen(std::int32_t handle) const { return m_open.count(handle) != 0; }

  // Whether the buffer at `address` holds `contents` (an empty buffer of an
  // empty encipherment holds anything).
  static bool Holds(const std::uint8_t* address, const Bytes& contents) {
    return contents.empty() || std::memcmp(address, contents.data(), contents.size()) == 0;
  }

  std::vector<OutBuffer>::iterator Live(const void* address) {
    for (auto it = m_buffers.begin(); it != m_buffers.end(); ++it) {
      if (it->address == address) return it;
    }
    return m_buffers.end();
  }

  bool Check(bool ok, const char* what) {
    if (!ok && !m_failed) {
      m_failed = true;
      m_fail("call " + std::to_string(m_calls) + " (" + m_operation + "): " + what);
    }
    return ok;
  }

  const host::EntryPoints& m_fn;
  CipherAnswers& m_answers;
  Failure m_fail;
  bool m_failed = false;
  unsigned long long m_calls = 0;
  const char* m_operation = "";
  std::int32_t m_nextHandle = 1;
  std::map<std::int32_t, std::string> m_open;  // handle: the key it holds
  std::vector<std::int32_t> m_gone;            // closed or cleared by Final
  std::vector<OutBuffer> m_buffers;
  std::vector<std::uint8_t*> m_released;
  std::uint8_t m_hostBytes[32] = {};
};

}  // namespace qor::test
