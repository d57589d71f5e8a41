// Fuzzes the loaded module through its entry points, resolved by name as a
// host resolves them. Each input decodes into a sequence of calls, valid and
// invalid; a model of what the module must hold (the next handle, the open
// sessions and their keys, the output buffers out with their contents)
// predicts every result, every output slot, and every output byte. The bytes
// come from the OpenSSL-based oracle, never from the module's cipher. Any
// difference prints what was expected and aborts, which libFuzzer reports as
// a crash with the input that caused it.
//
// Input: operations one after another, each an opcode byte (its value modulo
// the number of operations) and then its operands; see Run(). Operands past
// the end of the input read as zeros, data bytes past it as a fixed pattern,
// so short inputs still make long data calls. tests/fuzz/make_corpus.py
// writes the seed corpus in this format.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "oracle_data_calls.h"
#include "qor_module.h"
#include "common/data_call_output.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using qor::host::EntryPoints;

constexpr std::size_t kMaxOperations = 256;
constexpr std::size_t kMaxBuffersOut = 32;
constexpr std::size_t kMaxDataLength = 2048;
constexpr std::size_t kMaxKeyLength = 90;  // past the 72 bytes that count

std::uint8_t* const kUntouched = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(0x5A5A5A5A));
constexpr std::int32_t kUntouchedLength = 0x7777;

const EntryPoints* g_fn = nullptr;
unsigned long long g_moduleCalls = 0;
unsigned long long g_inputs = 0;

const char* g_operation = "";  // named in failure messages
std::size_t g_step = 0;

[[noreturn]] void Fail(const char* file, int line, const char* expression) {
  std::fprintf(stderr, "%s:%d: model mismatch at operation %zu (%s): %s\n", file, line, g_step, g_operation,
               expression);
  std::abort();
}

#define FUZZ_CHECK(expression) ((expression) ? (void)0 : Fail(__FILE__, __LINE__, #expression))

// Every call into the module goes through here, so the calls can be counted.
template <class Fn, class... Args>
auto Call(Fn fn, Args... args) {
  ++g_moduleCalls;
  return fn(args...);
}

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  bool AtEnd() const { return m_at >= m_size; }
  std::uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
  std::uint16_t U16() {
    const std::uint8_t low = Byte();
    return static_cast<std::uint16_t>(low | Byte() << 8);
  }
  std::int32_t I32() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(Byte()) << (8 * i);
    return static_cast<std::int32_t>(value);
  }
  Bytes Take(std::size_t count) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
      bytes[i] = m_at < m_size ? m_data[m_at++] : static_cast<std::uint8_t>(i * 37 + 11);
    }
    return bytes;
  }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_at = 0;
};

struct Session {
  std::string key;  // the bytes before the first zero
  BF_KEY schedule;
};

struct OutBuffer {
  std::uint8_t* address;
  Bytes contents;
};

// What the module holds. Everything but the next handle is emptied at the
// end of each input, so inputs do not depend on each other.
struct Model {
  std::int32_t nextHandle = 1;
  std::map<std::int32_t, Session> open;
  std::vector<std::int32_t> gone;  // closed or cleared by Final
  std::vector<OutBuffer> buffers;
  std::vector<std::uint8_t*> released;

  bool IsOpen(std::int32_t handle) const { return open.count(handle) != 0; }
  std::vector<OutBuffer>::iterator Live(const void* address) {
    for (auto it = buffers.begin(); it != buffers.end(); ++it) {
      if (it->address == address) return it;
    }
    return buffers.end();
  }
};

Model g_model;

const BF_KEY& EmptyKeySchedule() {
  static const BF_KEY schedule = qor::test::OracleKeyFor("");
  return schedule;
}

// A handle of every kind: open, closed, never issued, zero, negative.
std::int32_t PickHandle(Reader& in) {
  const std::uint8_t b = in.Byte();
  const std::size_t pick = b >> 3;
  switch (b % 8) {
    case 0: case 1: case 2: case 3:
      if (g_model.open.empty()) return g_model.nextHandle;
      return std::next(g_model.open.begin(), static_cast<long>(pick % g_model.open.size()))->first;
    case 4:
      return g_model.gone.empty() ? 0 : g_model.gone[pick % g_model.gone.size()];
    case 5:
      return g_model.nextHandle + static_cast<std::int32_t>(pick % 3);
    case 6:
      return 0;
    default:
      return (b & 0x80) != 0 ? INT32_MIN : -static_cast<std::int32_t>(pick % 16) - 1;
  }
}

struct KeyArgument {
  bool null;
  std::string bytes;  // zero-terminated by std::string, may hold zeros inside
  std::string Held() const { return null ? std::string() : std::string(bytes.c_str()); }
  const char* Pointer() const { return null ? nullptr : bytes.c_str(); }
};

KeyArgument PickKey(Reader& in) {
  const std::uint8_t length = in.Byte();
  if (length == 0xFF) return {true, {}};
  const Bytes bytes = in.Take(length % (kMaxKeyLength + 1));
  return {false, std::string(bytes.begin(), bytes.end())};
}

void CheckBuffersUnchanged() {
  for (const OutBuffer& buffer : g_model.buffers) {
    FUZZ_CHECK(buffer.contents.empty() ||
               std::memcmp(buffer.address, buffer.contents.data(), buffer.contents.size()) == 0);
  }
}

void Free(std::int32_t handle, std::vector<OutBuffer>::iterator live) {
  std::uint8_t* const address = live->address;
  FUZZ_CHECK(Call(g_fn->FreeBuffer, handle, static_cast<void*>(address)) == 1);
  g_model.buffers.erase(live);
  g_model.released.push_back(address);
}

void Open() {
  const std::int32_t handle = Call(g_fn->Open);
  FUZZ_CHECK(handle == g_model.nextHandle);
  g_model.open[handle] = Session{"", EmptyKeySchedule()};
  ++g_model.nextHandle;
}

void Close(Reader& in) {
  const std::int32_t handle = PickHandle(in);
  const bool open = g_model.IsOpen(handle);
  FUZZ_CHECK(Call(g_fn->Close, handle) == (open ? 1 : 0));
  if (open) {
    g_model.open.erase(handle);
    g_model.gone.push_back(handle);
  }
}

void Final() {
  FUZZ_CHECK(Call(g_fn->Final) == 0);
  for (const auto& entry : g_model.open) g_model.gone.push_back(entry.first);
  g_model.open.clear();
}

void Initialise(Reader& in) {
  const std::int32_t handle = PickHandle(in);
  FUZZ_CHECK((Call(g_fn->Initialise, handle) != 0) == g_model.IsOpen(handle));
}

void SetKey(Reader& in, bool privateKey) {
  const std::int32_t handle = PickHandle(in);
  const KeyArgument key = PickKey(in);
  const auto call = privateKey ? g_fn->InitialisePrivateKey : g_fn->InitialiseSessionKey;
  FUZZ_CHECK((Call(call, handle, key.Pointer()) != 0) == g_model.IsOpen(handle));
  if (privateKey && g_model.IsOpen(handle)) {
    Session& session = g_model.open[handle];
    session.key = key.Held();
    session.schedule = qor::test::OracleKeyFor(session.key);
  }
}

void Data(Reader& in, bool encrypt) {
  const std::int32_t handle = PickHandle(in);
  const std::size_t length = in.U16() % (kMaxDataLength + 1);
  const Bytes input = in.Take(length);
  std::uint8_t* buffer = kUntouched;
  std::int32_t reported = kUntouchedLength;
  const auto call = encrypt ? g_fn->EncryptData : g_fn->DecryptData;
  const std::int32_t result = Call(call, handle, input.data(), static_cast<std::int32_t>(length), &buffer, &reported);
  if (!g_model.IsOpen(handle)) {
    FUZZ_CHECK(result == 0);
    FUZZ_CHECK(buffer == kUntouched && reported == kUntouchedLength);
    return;
  }
  FUZZ_CHECK(result != 0);
  FUZZ_CHECK(buffer != nullptr && buffer != kUntouched);
  const BF_KEY& schedule = g_model.open[handle].schedule;
  Bytes expected = encrypt ? qor::test::ExpectedEncryptBuffer(schedule, input.data(), length)
                           : qor::test::ExpectedDecryptBuffer(schedule, input.data(), length);
  const auto expectedLength = static_cast<std::int32_t>(encrypt ? qor::test::EncryptedBufferSize(length) : length & ~std::size_t{3});
  FUZZ_CHECK(reported == expectedLength);
  FUZZ_CHECK(expected.empty() || std::memcmp(buffer, expected.data(), expected.size()) == 0);
  FUZZ_CHECK(g_model.Live(buffer) == g_model.buffers.end());  // a new address
  g_model.buffers.push_back({buffer, std::move(expected)});
  if (g_model.buffers.size() > kMaxBuffersOut) Free(handle, g_model.buffers.begin());
}

// Arguments the module must refuse whatever the handle: the result is 0 and
// both slots are left as they were.
void BadData(Reader& in) {
  const std::int32_t handle = PickHandle(in);
  const std::uint8_t kind = in.Byte();
  const bool encrypt = (kind & 0x80) != 0;
  static const std::uint8_t input[16] = {};
  const std::uint8_t* pointer = input;
  std::int32_t length = 16;
  std::uint8_t* buffer = kUntouched;
  std::int32_t reported = kUntouchedLength;
  std::uint8_t** bufferSlot = &buffer;
  std::int32_t* lengthSlot = &reported;
  switch (kind % 5) {
    case 0: length = -static_cast<std::int32_t>(kind >> 3) - 1; break;  // negative
    case 1: length = INT32_MAX - static_cast<std::int32_t>((kind >> 3) % 7); break;  // above 2^31 - 8
    case 2: pointer = nullptr; length = 1 + (kind >> 3); break;  // null input with a length
    case 3: bufferSlot = nullptr; break;
    default: lengthSlot = nullptr; break;
  }
  const auto call = encrypt ? g_fn->EncryptData : g_fn->DecryptData;
  FUZZ_CHECK(Call(call, handle, pointer, length, bufferSlot, lengthSlot) == 0);
  FUZZ_CHECK(buffer == kUntouched && reported == kUntouchedLength);
}

void FreeBuffer(Reader& in) {
  const std::int32_t handle = PickHandle(in);
  const std::uint8_t pick = in.Byte();
  std::uint8_t hostByte = 0;
  void* address = nullptr;
  switch (pick % 6) {
    case 0: case 1: case 2:
      if (!g_model.buffers.empty()) address = g_model.buffers[(pick >> 3) % g_model.buffers.size()].address;
      break;
    case 3:
      if (!g_model.released.empty()) address = g_model.released[(pick >> 3) % g_model.released.size()];
      break;
    case 4:
      if (!g_model.buffers.empty()) address = g_model.buffers[(pick >> 3) % g_model.buffers.size()].address + 1 + (pick >> 6);
      break;
    default: address = &hostByte; break;
  }
  // A released address may have been handed out again since: then it is live.
  const auto live = g_model.Live(address);
  const bool releases = g_model.IsOpen(handle) && live != g_model.buffers.end();
  FUZZ_CHECK(Call(g_fn->FreeBuffer, handle, address) == (releases ? 1 : 0));
  if (releases) {
    g_model.buffers.erase(live);
    g_model.released.push_back(static_cast<std::uint8_t*>(address));
  }
}

void KeyMaterial(Reader& in) {
  const std::int32_t handle = PickHandle(in);
  const std::uint8_t kind = in.Byte();
  const bool open = g_model.IsOpen(handle);
  std::uint8_t* slot = kUntouched;
  std::int32_t length = kUntouchedLength;
  const bool nullSlots = (kind & 0x80) != 0;
  std::uint8_t** slotPointer = nullSlots ? nullptr : &slot;
  std::int32_t* lengthPointer = nullSlots ? nullptr : &length;
  std::int32_t result = 0;
  switch (kind % 4) {
    case 0:
      // Writes its slots for an open handle only.
      result = Call(g_fn->GenerateSessionKey, handle, slotPointer, lengthPointer);
      FUZZ_CHECK((result != 0) == open);
      if (!open) {
        FUZZ_CHECK(slot == kUntouched && length == kUntouchedLength);
        return;
      }
      break;
    case 1: result = Call(g_fn->GetPublicKey, handle, slotPointer, lengthPointer); break;
    case 2: {
      const Bytes input = in.Take(in.Byte() % 16);
      result = Call(g_fn->EncryptSessionKey, handle, input.data(), in.I32(), slotPointer, lengthPointer);
      break;
    }
    default:
      result = Call(g_fn->DecryptSessionKey, handle, static_cast<const std::uint8_t*>(nullptr), in.I32(), slotPointer,
                    lengthPointer);
      break;
  }
  FUZZ_CHECK((result != 0) == open);
  if (!nullSlots) FUZZ_CHECK(slot == nullptr && length == 0);
}

void EncryptedSize(Reader& in) {
  const std::int32_t length = in.I32();
  const std::uint32_t expected = (static_cast<std::uint32_t>(length) + 7u) & ~7u;
  FUZZ_CHECK(static_cast<std::uint32_t>(Call(g_fn->GetEncryptedSize, length)) == expected);
}

void AlgorithmInfo(Reader& in) {
  const auto size = static_cast<std::int32_t>(static_cast<std::int8_t>(in.Byte()));
  const std::uint8_t nulls = in.Byte();
  char name[128];
  std::memset(name, '\xAA', sizeof name);
  double version = 0;
  std::int32_t classCode = 0;
  char* const namePointer = (nulls & 1) != 0 ? nullptr : name;
  double* const versionPointer = (nulls & 2) != 0 ? nullptr : &version;
  std::int32_t* const classPointer = (nulls & 4) != 0 ? nullptr : &classCode;
  FUZZ_CHECK(Call(g_fn->GetAlgorithmInfo, namePointer, size, versionPointer, classPointer) == namePointer);
  const std::size_t written = namePointer != nullptr && size > 0 ? static_cast<std::size_t>(size) : 0;
  static const char kName[] = "Blowfish";
  for (std::size_t i = 0; i < sizeof name; ++i) {
    const char expected = i >= written ? '\xAA' : (i + 1 < written && i < 8) ? kName[i] : '\0';
    FUZZ_CHECK(name[i] == expected);
  }
  FUZZ_CHECK(version == (versionPointer != nullptr ? 1.0 : 0.0));
  FUZZ_CHECK(classCode == (classPointer != nullptr ? 2 : 0));
}

// Gives every buffer back and closes every session, so that the next input
// finds the module holding nothing.
void EndOfInput() {
  g_operation = "end of input";
  CheckBuffersUnchanged();
  if (!g_model.buffers.empty()) {
    if (g_model.open.empty()) Open();  // any open handle gives any buffer back
    const std::int32_t handle = g_model.open.begin()->first;
    while (!g_model.buffers.empty()) Free(handle, g_model.buffers.end() - 1);
  }
  Final();
  g_model.gone.clear();
  g_model.released.clear();
}

void Run(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  for (g_step = 0; g_step < kMaxOperations && !in.AtEnd(); ++g_step) {
    switch (in.Byte() % 15) {
      case 0: g_operation = "Open"; Open(); break;
      case 1: g_operation = "Close"; Close(in); break;
      case 2: g_operation = "Final"; Final(); break;
      case 3: g_operation = "Initialise"; Initialise(in); break;
      case 4: g_operation = "InitialisePrivateKey"; SetKey(in, true); break;
      case 5: g_operation = "InitialiseSessionKey"; SetKey(in, false); break;
      case 6: g_operation = "EncryptData"; Data(in, true); break;
      case 7: g_operation = "DecryptData"; Data(in, false); break;
      case 8: g_operation = "FreeBuffer"; FreeBuffer(in); break;
      case 9: g_operation = "refused data call"; BadData(in); break;
      case 10: g_operation = "session-key and public-key calls"; KeyMaterial(in); break;
      case 11: g_operation = "GetEncryptedSize"; EncryptedSize(in); break;
      case 12: g_operation = "GetAlgorithmInfo"; AlgorithmInfo(in); break;
      default: g_operation = "buffers unchanged"; CheckBuffersUnchanged(); break;
    }
  }
  EndOfInput();
}

void ReportCalls() {
  std::fprintf(stderr, "module fuzzer: %llu inputs, %llu module calls\n", g_inputs, g_moduleCalls);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Loaded once and never unloaded: libFuzzer keeps reading the module's
  // coverage counters until the process ends.
  auto* module = new qor::host::LoadedModule();
  if (!module->Load(QOR_MODULE_PATH)) {
    std::fprintf(stderr, "%s\n", module->Error().c_str());
    std::exit(2);
  }
  g_fn = &module->Fn();
  std::atexit(ReportCalls);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ++g_inputs;
  Run(data, size);
  return 0;
}
