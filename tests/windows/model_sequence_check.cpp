// A seeded random sequence of calls over all fifteen entry points, checked
// call by call against a model of the module: which handles are open, the
// key each session holds, the output buffers handed out and not yet given
// back. Valid calls are mixed with invalid and foreign arguments: handles
// never issued, closed or cleared by Final, 0 and negative; null and
// misaligned output slots; negative and oversized lengths, a null input;
// buffers given back twice, host addresses and addresses inside a module
// buffer. Every result, every slot and every output byte is checked, the
// output bytes against known answers that OpenSSL computed on Linux
// (tests/cipher/kat/gen_oracle_pool.cpp), read from a file; every buffer is
// checked again when it is given back, so a stray write into it shows.
//
// Usage: model_sequence_check PATH-TO-DLL PATH-TO-ORACLE-POOL [CALLS [SEED]]
// (10 million calls unless CALLS says otherwise: about 25 seconds under wine)
#include <windows.h>

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "known_answer_calls.h"
#include "qor_module.h"

namespace {

using qor::windows_check::Tally;

// --- The known answers ------------------------------------------------------------

struct OraclePool {
  std::vector<std::vector<std::uint8_t>> keys;      // without the terminator
  std::vector<std::vector<std::uint8_t>> messages;  // messages[L] has L bytes
  // answers[key][L]: enciphered then deciphered, (L + 7) & ~7 bytes each.
  std::vector<std::vector<std::vector<std::uint8_t>>> answers;

  std::size_t Longest() const { return messages.size() - 1; }
  const std::uint8_t* Enciphered(std::size_t key, std::size_t length) const { return answers[key][length].data(); }
  const std::uint8_t* Deciphered(std::size_t key, std::size_t length) const {
    return answers[key][length].data() + Rounded(length);
  }
  static std::size_t Rounded(std::size_t length) { return (length + 7) & ~std::size_t{7}; }
};

bool ReadPool(const char* path, OraclePool& pool) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.insert(bytes.end(), chunk, chunk + got);
  std::fclose(file);
  std::size_t at = 0;
  auto take = [&](std::size_t count) -> const std::uint8_t* {
    if (bytes.size() - at < count) return nullptr;
    at += count;
    return bytes.data() + at - count;
  };
  auto takeU32 = [&](std::uint32_t& value) {
    const std::uint8_t* p = take(4);
    if (p == nullptr) return false;
    value = static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24);
    return true;
  };
  const std::uint8_t* magic = take(8);
  std::uint32_t keyCount = 0;
  std::uint32_t longest = 0;
  if (magic == nullptr || std::memcmp(magic, "QORPOOL1", 8) != 0 || !takeU32(keyCount) || !takeU32(longest)) return false;
  for (std::uint32_t k = 0; k < keyCount; ++k) {
    std::uint32_t length = 0;
    if (!takeU32(length)) return false;
    const std::uint8_t* key = take(length);
    if (key == nullptr) return false;
    pool.keys.emplace_back(key, key + length);
  }
  for (std::uint32_t length = 0; length <= longest; ++length) {
    const std::uint8_t* message = take(length);
    if (message == nullptr) return false;
    pool.messages.emplace_back(message, message + length);
  }
  pool.answers.resize(keyCount);
  for (std::uint32_t k = 0; k < keyCount; ++k) {
    for (std::uint32_t length = 0; length <= longest; ++length) {
      const std::size_t size = 2 * OraclePool::Rounded(length);
      const std::uint8_t* answer = take(size);
      if (answer == nullptr) return false;
      pool.answers[k].emplace_back(answer, answer + size);
    }
  }
  return at == bytes.size() && keyCount > 0;
}

// --- The model --------------------------------------------------------------------

class Random {
 public:
  explicit Random(std::uint64_t seed) : m_state(seed | 1) {}
  std::uint64_t Next() {
    m_state ^= m_state << 13;
    m_state ^= m_state >> 7;
    m_state ^= m_state << 17;
    return m_state;
  }
  std::size_t Below(std::size_t bound) { return static_cast<std::size_t>(Next() % bound); }
  bool Percent(unsigned chance) { return Next() % 100 < chance; }

 private:
  std::uint64_t m_state;
};

struct OutputBuffer {
  std::uint8_t* address;
  std::vector<std::uint8_t> expected;  // its whole allocated length
};

enum Entry {
  kOpen, kInitialise, kClose, kFinal, kGetEncryptedSize, kGetAlgorithmInfo, kInitialisePrivateKey,
  kInitialiseSessionKey, kGenerateSessionKey, kGetPublicKey, kEncryptSessionKey, kDecryptSessionKey,
  kEncryptData, kDecryptData, kFreeBuffer, kEntryCount
};
constexpr const char* kEntryNames[kEntryCount] = {
    "Open", "Initialise", "Close", "Final", "GetEncryptedSize", "GetAlgorithmInfo", "InitialisePrivateKey",
    "InitialiseSessionKey", "GenerateSessionKey", "GetPublicKey", "EncryptSessionKey", "DecryptSessionKey",
    "EncryptData", "DecryptData", "FreeBuffer"};
// How often each entry point is drawn, out of the sum.
constexpr unsigned kWeights[kEntryCount] = {60, 40, 40, 1, 40, 30, 90, 30, 30, 30, 20, 20, 200, 160, 200};

constexpr std::size_t kMaxOpenSessions = 48;
constexpr std::size_t kMaxOutstanding = 96;
constexpr std::int32_t kMaxDataLength = INT32_MAX - 7;
std::uint8_t* const kSentinelBuffer = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(0x5EC7E7A5u));
constexpr std::int32_t kSentinelLength = 0x5A5A5A5A;

class Model {
 public:
  Model(const qor::host::EntryPoints& fn, const OraclePool& pool, std::uint64_t seed)
      : m_fn(fn), m_pool(pool), m_random(seed), m_hostBlock(512) {
    for (std::size_t k = 0; k < pool.keys.size(); ++k) {
      std::vector<char> key(pool.keys[k].begin(), pool.keys[k].end());
      key.push_back('\0');
      m_keyStrings.push_back(key);
    }
  }

  void Step() {
    unsigned total = 0;
    for (const unsigned w : kWeights) total += w;
    unsigned pick = static_cast<unsigned>(m_random.Below(total));
    int entry = 0;
    while (pick >= kWeights[entry]) pick -= kWeights[entry++];
    ++m_calls[entry];
    m_current = kEntryNames[entry];
    switch (entry) {
      case kOpen: Open(); break;
      case kInitialise: Expect((m_fn.Initialise(PickHandle()) != 0) == m_lastPickOpen, "result says whether the handle is open"); break;
      case kClose: Close(); break;
      case kFinal: Final(); break;
      case kGetEncryptedSize: GetEncryptedSize(); break;
      case kGetAlgorithmInfo: GetAlgorithmInfo(); break;
      case kInitialisePrivateKey: SetKey(true); break;
      case kInitialiseSessionKey: SetKey(false); break;
      case kGenerateSessionKey: EmptyResult(entry); break;
      case kGetPublicKey: EmptyResult(entry); break;
      case kEncryptSessionKey: EmptyResult(entry); break;
      case kDecryptSessionKey: EmptyResult(entry); break;
      case kEncryptData: Data(true); break;
      case kDecryptData: Data(false); break;
      case kFreeBuffer: FreeBuffer(); break;
    }
  }

  // Gives back every buffer still out, checking its bytes once more.
  void Finish() {
    m_current = "the end";
    const std::int32_t handle = m_fn.Open();
    Expect(handle == m_nextHandle, "Open at the end gives the next handle");
    if (handle == m_nextHandle) ++m_nextHandle;
    for (const OutputBuffer& buffer : m_outstanding) {
      Expect(std::memcmp(buffer.address, buffer.expected.data(), buffer.expected.size()) == 0,
             "a buffer still out holds its bytes");
      Expect(m_fn.FreeBuffer(handle, buffer.address) == 1, "FreeBuffer gives it back");
    }
    m_outstanding.clear();
    Expect(m_fn.Final() == 0, "Final returns 0");
  }

  void Print() const {
    long calls = 0;
    for (int e = 0; e < kEntryCount; ++e) {
      std::printf("  %-21s %9ld calls\n", kEntryNames[e], m_calls[e]);
      calls += m_calls[e];
    }
    std::printf("model sequence: %ld calls (%ld with invalid or foreign arguments), %ld output bytes compared with "
                "OpenSSL's answers, %" PRId32 " handles issued; %ld checks, %ld failed\n",
                calls, m_invalidCalls, m_bytesCompared, m_nextHandle - 1, m_tally.checks, m_tally.failures);
  }

  long Failures() const { return m_tally.failures; }

 private:
  void Expect(bool ok, const char* what) {
    if (ok) {
      ++m_tally.checks;
      return;
    }
    if (m_tally.failures < 20) {
      char line[256];
      std::snprintf(line, sizeof line, "call %ld (%s): %s", Calls(), m_current, what);
      m_tally.Expect(false, line);
    } else {
      ++m_tally.checks;
      ++m_tally.failures;
    }
  }

  long Calls() const {
    long calls = 0;
    for (const long c : m_calls) calls += c;
    return calls;
  }

  // A drawn call that the model's limits turn into another one.
  void Redirect(int drawn, int made) {
    --m_calls[drawn];
    ++m_calls[made];
    m_current = kEntryNames[made];
  }

  bool IsOpen(std::int32_t handle) const {
    return handle > 0 && handle < m_nextHandle && m_sessions[static_cast<std::size_t>(handle - 1)].open;
  }

  // An open handle most of the time; otherwise one that is not.
  std::int32_t PickHandle() {
    std::int32_t handle = 0;
    if (!m_open.empty() && m_random.Percent(75)) {
      handle = m_open[m_random.Below(m_open.size())];
    } else {
      ++m_invalidCalls;
      switch (m_random.Below(6)) {
        case 0: handle = 0; break;
        case 1: handle = -1 - static_cast<std::int32_t>(m_random.Below(1000)); break;
        case 2: handle = INT32_MIN; break;
        case 3: handle = m_nextHandle + static_cast<std::int32_t>(m_random.Below(3)); break;  // never issued
        case 4: handle = INT32_MAX; break;
        default:  // closed, or cleared by Final
          handle = m_nextHandle > 1 ? 1 + static_cast<std::int32_t>(m_random.Below(static_cast<std::size_t>(m_nextHandle - 1))) : 0;
          break;
      }
    }
    m_lastPickOpen = IsOpen(handle);
    return handle;
  }

  void MarkClosed(std::int32_t handle) {
    m_sessions[static_cast<std::size_t>(handle - 1)].open = false;
    for (std::size_t i = 0; i < m_open.size(); ++i) {
      if (m_open[i] == handle) {
        m_open[i] = m_open.back();
        m_open.pop_back();
        return;
      }
    }
  }

  void Open() {
    if (m_open.size() >= kMaxOpenSessions) {
      Redirect(kOpen, kClose);
      Close();
      return;
    }
    const std::int32_t handle = m_fn.Open();
    Expect(handle == m_nextHandle, "handles are issued 1, 2, 3, ...");
    if (handle != m_nextHandle) return;
    ++m_nextHandle;
    m_sessions.push_back({true, 0});
    m_open.push_back(handle);
  }

  void Close() {
    const std::int32_t handle = PickHandle();
    const bool open = m_lastPickOpen;
    Expect(m_fn.Close(handle) == (open ? 1 : 0), "Close returns 1 exactly for an open handle");
    if (open) MarkClosed(handle);
  }

  void Final() {
    Expect(m_fn.Final() == 0, "Final returns 0");
    while (!m_open.empty()) MarkClosed(m_open.back());
  }

  void GetEncryptedSize() {
    static constexpr std::int32_t kEdges[] = {0, 1, 7, 8, 9, 300, kMaxDataLength, INT32_MAX - 6, INT32_MAX, -1, -7, -8, -9, INT32_MIN};
    const std::int32_t length = m_random.Percent(50) ? kEdges[m_random.Below(std::size(kEdges))]
                                                     : static_cast<std::int32_t>(static_cast<std::uint32_t>(m_random.Next()));
    const auto expected = static_cast<std::int32_t>((static_cast<std::uint32_t>(length) + 7u) & ~7u);
    Expect(m_fn.GetEncryptedSize(length) == expected, "the length rounded up to 8 on the unsigned 32-bit pattern");
  }

  void GetAlgorithmInfo() {
    // Slots at odd addresses inside host blocks filled with a marker.
    std::uint8_t area[64];
    std::memset(area, 0xCC, sizeof area);
    const std::size_t nameAt = m_random.Below(4);
    const auto size = static_cast<std::int32_t>(m_random.Below(16)) - 2;
    char* name = m_random.Percent(10) ? nullptr : reinterpret_cast<char*>(area + nameAt);
    auto* version = m_random.Percent(20) ? nullptr : reinterpret_cast<double*>(area + 33);
    auto* classCode = m_random.Percent(20) ? nullptr : reinterpret_cast<std::int32_t*>(area + 51);
    if (name == nullptr || size <= 0) ++m_invalidCalls;
    Expect(m_fn.GetAlgorithmInfo(name, size, version, classCode) == name, "returns name as given");
    std::uint8_t expected[64];
    std::memset(expected, 0xCC, sizeof expected);
    if (name != nullptr && size > 0) {
      static const char kName[] = "Blowfish";
      for (std::int32_t i = 0; i < size; ++i) {
        expected[nameAt + static_cast<std::size_t>(i)] = i < 8 && i < size - 1 ? static_cast<std::uint8_t>(kName[i]) : 0;
      }
    }
    if (version != nullptr) {
      const double one = 1.0;
      std::memcpy(expected + 33, &one, sizeof one);
    }
    if (classCode != nullptr) {
      const std::int32_t two = 2;
      std::memcpy(expected + 51, &two, sizeof two);
    }
    Expect(std::memcmp(area, expected, sizeof area) == 0, "name, version and class written exactly, nothing else");
  }

  void SetKey(bool privateKey) {
    const std::int32_t handle = PickHandle();
    const bool open = m_lastPickOpen;
    const bool null = m_random.Percent(5);
    const std::size_t key = null ? 0 : m_random.Below(m_pool.keys.size());
    const char* text = null ? nullptr : m_keyStrings[key].data();
    const std::int32_t result = privateKey ? m_fn.InitialisePrivateKey(handle, text) : m_fn.InitialiseSessionKey(handle, text);
    Expect((result != 0) == open, "a key is set exactly on an open handle");
    // A null key is the empty key, pool key 0.
    if (privateKey && open) m_sessions[static_cast<std::size_t>(handle - 1)].key = key;
  }

  // The four entry points with an empty result: slots maybe null, maybe at odd addresses.
  void EmptyResult(int entry) {
    const std::int32_t handle = PickHandle();
    const bool open = m_lastPickOpen;
    std::uint8_t area[32];
    std::memset(area, 0xCC, sizeof area);
    auto* bufferSlot = m_random.Percent(10) ? nullptr : reinterpret_cast<std::uint8_t**>(area + 1 + m_random.Below(4));
    auto* lengthSlot = m_random.Percent(10) ? nullptr : reinterpret_cast<std::int32_t*>(area + 17 + m_random.Below(4));
    if (bufferSlot == nullptr || lengthSlot == nullptr) ++m_invalidCalls;
    std::int32_t result = 0;
    bool writes = true;
    switch (entry) {
      case kGenerateSessionKey:
        result = m_fn.GenerateSessionKey(handle, bufferSlot, lengthSlot);
        writes = open;
        break;
      case kGetPublicKey: result = m_fn.GetPublicKey(handle, bufferSlot, lengthSlot); break;
      default: {
        const std::uint8_t* input = m_random.Percent(50) ? nullptr : m_hostBlock.data();
        const auto length = static_cast<std::int32_t>(m_random.Below(64)) - 8;
        result = entry == kEncryptSessionKey ? m_fn.EncryptSessionKey(handle, input, length, bufferSlot, lengthSlot)
                                             : m_fn.DecryptSessionKey(handle, input, length, bufferSlot, lengthSlot);
        break;
      }
    }
    Expect((result != 0) == open, "nonzero exactly for an open handle");
    std::uint8_t expected[32];
    std::memset(expected, 0xCC, sizeof expected);
    if (writes && bufferSlot != nullptr) {
      std::memset(expected + (reinterpret_cast<std::uint8_t*>(bufferSlot) - area), 0, sizeof(void*));
    }
    if (writes && lengthSlot != nullptr) {
      std::memset(expected + (reinterpret_cast<std::uint8_t*>(lengthSlot) - area), 0, sizeof(std::int32_t));
    }
    Expect(std::memcmp(area, expected, sizeof area) == 0,
           "slots get a null pointer and 0 exactly when the call writes them, nothing else");
  }

  void Data(bool encrypt) {
    if (m_outstanding.size() >= kMaxOutstanding) {
      Redirect(encrypt ? kEncryptData : kDecryptData, kFreeBuffer);
      FreeBuffer();
      return;
    }
    const std::int32_t handle = PickHandle();
    bool valid = m_lastPickOpen;
    const std::size_t length = m_random.Below(m_pool.Longest() + 1);
    // The input at any alignment, in a block of its own.
    std::vector<std::uint8_t> block(length + 8);
    const std::size_t inputAt = m_random.Below(8);
    std::memcpy(block.data() + inputAt, m_pool.messages[length].data(), length);
    const std::uint8_t* input = block.data() + inputAt;
    auto length32 = static_cast<std::int32_t>(length);
    std::uint8_t area[32];
    std::memset(area, 0xCC, sizeof area);
    auto* bufferSlot = reinterpret_cast<std::uint8_t**>(area + 1 + m_random.Below(4));
    auto* lengthSlot = reinterpret_cast<std::int32_t*>(area + 17 + m_random.Below(4));
    std::memcpy(bufferSlot, &kSentinelBuffer, sizeof kSentinelBuffer);
    std::memcpy(lengthSlot, &kSentinelLength, sizeof kSentinelLength);
    if (m_random.Percent(12)) {
      ++m_invalidCalls;
      valid = false;
      switch (m_random.Below(6)) {
        case 0: length32 = -1 - static_cast<std::int32_t>(m_random.Below(100)); break;
        case 1: length32 = INT32_MIN; break;
        case 2: length32 = kMaxDataLength + 1 + static_cast<std::int32_t>(m_random.Below(7)); break;
        case 3: input = nullptr; length32 = length32 == 0 ? 1 : length32; break;
        case 4: bufferSlot = nullptr; break;
        default: lengthSlot = nullptr; break;
      }
    } else if (length == 0 && m_random.Percent(50)) {
      input = nullptr;  // allowed for length 0
    }
    std::uint8_t before[32];
    std::memcpy(before, area, sizeof area);
    const std::int32_t result = encrypt ? m_fn.EncryptData(handle, input, length32, bufferSlot, lengthSlot)
                                        : m_fn.DecryptData(handle, input, length32, bufferSlot, lengthSlot);
    Expect((result != 0) == valid, "succeeds exactly for an open handle and valid arguments");
    if (result == 0) {
      Expect(std::memcmp(area, before, sizeof area) == 0, "a failed call leaves its slots untouched");
      return;
    }
    std::uint8_t* out = nullptr;
    std::int32_t outLength = 0;
    std::memcpy(&out, bufferSlot, sizeof out);
    std::memcpy(&outLength, lengthSlot, sizeof outLength);
    const std::size_t key = m_sessions[static_cast<std::size_t>(handle - 1)].key;
    const std::size_t rounded = OraclePool::Rounded(length);
    OutputBuffer buffer{out, {}};
    if (encrypt) {
      Expect(outLength == static_cast<std::int32_t>(rounded), "EncryptData reports the length rounded up to 8");
      buffer.expected.assign(m_pool.Enciphered(key, length), m_pool.Enciphered(key, length) + rounded);
    } else {
      Expect(outLength == static_cast<std::int32_t>(length & ~std::size_t{3}), "DecryptData reports the length with its two low bits cleared");
      buffer.expected.assign(m_pool.Deciphered(key, length), m_pool.Deciphered(key, length) + rounded);
      buffer.expected.resize(length + 8, 0);
    }
    if (!Expect2(out != nullptr && out != kSentinelBuffer, "a buffer is handed out")) return;
    Expect(std::memcmp(out, buffer.expected.data(), buffer.expected.size()) == 0, "every output byte equals OpenSSL's answer");
    m_bytesCompared += static_cast<long>(buffer.expected.size());
    m_outstanding.push_back(std::move(buffer));
  }

  bool Expect2(bool ok, const char* what) {
    Expect(ok, what);
    return ok;
  }

  void FreeBuffer() {
    const std::int32_t handle = PickHandle();
    const bool open = m_lastPickOpen;
    const std::size_t kind = m_random.Below(10);
    if (kind < 6 && !m_outstanding.empty()) {
      // One that is out: given back exactly when the handle is open.
      const std::size_t index = m_random.Below(m_outstanding.size());
      OutputBuffer& buffer = m_outstanding[index];
      Expect(std::memcmp(buffer.address, buffer.expected.data(), buffer.expected.size()) == 0,
             "a buffer still holds its bytes when it is given back");
      Expect(m_fn.FreeBuffer(handle, buffer.address) == (open ? 1 : 0), "FreeBuffer of a buffer that is out");
      if (open) {
        m_released.push_back(buffer.address);
        if (m_released.size() > 256) m_released.erase(m_released.begin());
        buffer = std::move(m_outstanding.back());
        m_outstanding.pop_back();
      }
      return;
    }
    ++m_invalidCalls;
    const std::uint8_t* foreign = nullptr;
    switch (kind) {
      case 6: foreign = nullptr; break;
      case 7: foreign = m_released.empty() ? nullptr : m_released[m_random.Below(m_released.size())]; break;
      case 8: foreign = m_hostBlock.data() + m_random.Below(m_hostBlock.size()); break;
      default: {
        const OutputBuffer* inside = nullptr;
        for (const OutputBuffer& b : m_outstanding) {
          if (b.expected.size() > 1) inside = &b;
        }
        foreign = inside == nullptr ? nullptr : inside->address + 1 + m_random.Below(inside->expected.size() - 1);
        break;
      }
    }
    // A released address may have been handed out again since: then it is
    // valid, and null stands in for it.
    for (const OutputBuffer& b : m_outstanding) {
      if (b.address == foreign) foreign = nullptr;
    }
    Expect(m_fn.FreeBuffer(handle, const_cast<std::uint8_t*>(foreign)) == 0,
           "FreeBuffer refuses null, released, host and interior addresses");
  }

  struct Session {
    bool open;
    std::size_t key;
  };

  const qor::host::EntryPoints& m_fn;
  const OraclePool& m_pool;
  Random m_random;
  std::vector<std::uint8_t> m_hostBlock;
  std::vector<std::vector<char>> m_keyStrings;
  std::vector<Session> m_sessions;  // by handle - 1
  std::vector<std::int32_t> m_open;
  std::int32_t m_nextHandle = 1;
  bool m_lastPickOpen = false;
  std::vector<OutputBuffer> m_outstanding;
  std::vector<std::uint8_t*> m_released;
  long m_calls[kEntryCount] = {};
  long m_invalidCalls = 0;
  long m_bytesCompared = 0;
  const char* m_current = "";
  Tally m_tally;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: %s PATH-TO-DLL PATH-TO-ORACLE-POOL [CALLS [SEED]]\n", argv[0]);
    return 2;
  }
  OraclePool pool;
  if (!ReadPool(argv[2], pool)) {
    std::printf("cannot read the oracle pool %s\n", argv[2]);
    return 2;
  }
  const long calls = argc >= 4 ? std::atol(argv[3]) : 10000000;
  const std::uint64_t seed = argc >= 5 ? std::strtoull(argv[4], nullptr, 0) : 0x51EDC0DEull;
  qor::host::LoadedModule module;
  if (!module.Load(argv[1])) {
    std::printf("%s\n", module.Error().c_str());
    return 2;
  }
  std::printf("model sequence: %ld calls, seed %#llx, %zu keys x %zu messages (0 ... %zu bytes) of known answers\n", calls,
              static_cast<unsigned long long>(seed), pool.keys.size(), pool.messages.size(), pool.Longest());
  Model model(module.Fn(), pool, seed);
  for (long i = 0; i < calls; ++i) model.Step();
  model.Finish();
  model.Print();
  const bool passed = model.Failures() == 0;
  std::printf("[%s] model-based random call sequence\n", passed ? "  OK  " : " FAIL ");
  return passed ? 0 : 1;
}
