// Fuzzes the loaded module through its entry points, resolved by name as a
// host resolves them. Each input decodes into a sequence of calls, valid and
// invalid, that the call model (tests/common/call_model.h) makes and checks:
// every result, every output slot, every output byte, the bytes from the
// OpenSSL-based oracle, never from the module's cipher. Any difference prints
// what was expected and aborts, which libFuzzer reports as a crash with the
// input that caused it.
//
// Input: operations one after another, each an opcode byte (its value modulo
// the number of operations) and then its operands; see Run(). Operands past
// the end of the input read as zeros, data bytes past it as a fixed pattern,
// so short inputs still make long data calls. tests/fuzz/make_corpus.py
// writes the seed corpus in this format.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/call_model.h"
#include "qor_module.h"
#include "reference/oracle_answers.h"

namespace {

using qor::test::Bytes;
using qor::test::CallModel;

constexpr std::size_t kMaxOperations = 256;
constexpr std::size_t kMaxDataLength = 2048;
constexpr std::size_t kMaxKeyLength = 90;  // past the 72 bytes that count

unsigned long long g_inputs = 0;
CallModel* g_model = nullptr;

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

// A key argument: null (length byte 0xFF), or bytes that may hold zeros.
struct KeyArgument {
  bool null;
  std::string bytes;  // zero-terminated by std::string
  const char* Pointer() const { return null ? nullptr : bytes.c_str(); }
};

KeyArgument PickKey(Reader& in) {
  const std::uint8_t length = in.Byte();
  if (length == 0xFF) return {true, {}};
  const Bytes bytes = in.Take(length % (kMaxKeyLength + 1));
  return {false, std::string(bytes.begin(), bytes.end())};
}

void Data(CallModel& model, Reader& in, bool encrypt, std::size_t step) {
  qor::test::DataCall call;
  call.encrypt = encrypt;
  call.handle = model.PickHandle(in.Byte());
  call.input = in.Take(in.U16() % (kMaxDataLength + 1));
  call.inputShift = call.input.size() % 8;
  call.slotShift = step % 8;
  model.Data(call);
}

// Arguments the module must refuse whatever the handle.
void RefusedData(CallModel& model, Reader& in) {
  qor::test::DataCall call;
  call.handle = model.PickHandle(in.Byte());
  const std::uint8_t kind = in.Byte();
  call.encrypt = (kind & 0x80) != 0;
  call.input = Bytes(16);
  switch (kind % 5) {
    case 0:
      call.overrideLength = true;
      call.length = -static_cast<std::int32_t>(kind >> 3) - 1;
      break;
    case 1:
      call.overrideLength = true;
      call.length = INT32_MAX - static_cast<std::int32_t>((kind >> 3) % 7);
      break;
    case 2:
      call.nullInput = true;
      call.input.resize(1u + (kind >> 3));
      break;
    case 3:
      call.nullBufferSlot = true;
      break;
    default:
      call.nullLengthSlot = true;
      break;
  }
  model.Data(call);
}

void KeyMaterial(CallModel& model, Reader& in) {
  const std::int32_t handle = model.PickHandle(in.Byte());
  const std::uint8_t kind = in.Byte();
  const bool nullSlots = (kind & 0x80) != 0;
  Bytes input;
  if (kind % 4 == 2) input = in.Take(in.Byte() % 16);
  const std::int32_t length = kind % 4 >= 2 ? in.I32() : 0;
  model.KeyMaterial(kind % 4, handle, input, length, kind % 4 == 3, nullSlots, nullSlots, kind >> 5);
}

void AlgorithmInfo(CallModel& model, Reader& in) {
  const auto size = static_cast<std::int32_t>(static_cast<std::int8_t>(in.Byte()));
  const std::uint8_t nulls = in.Byte();
  model.AlgorithmInfo(size, nulls >> 3, (nulls & 1) != 0, (nulls & 2) != 0, (nulls & 4) != 0);
}

void Run(CallModel& model, const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  for (std::size_t step = 0; step < kMaxOperations && !in.AtEnd(); ++step) {
    const unsigned operation = in.Byte() % 15u;
    switch (operation) {
      case 0:
        model.Name("Open");
        model.Open();
        break;
      case 1:
        model.Name("Close");
        model.Close(model.PickHandle(in.Byte()));
        break;
      case 2:
        model.Name("Final");
        model.Final();
        break;
      case 3:
        model.Name("Initialise");
        model.Initialise(model.PickHandle(in.Byte()));
        break;
      case 4:
      case 5: {
        model.Name(operation == 4 ? "InitialisePrivateKey" : "InitialiseSessionKey");
        const std::int32_t handle = model.PickHandle(in.Byte());
        const KeyArgument key = PickKey(in);
        model.SetKey(operation == 4, handle, key.Pointer());
        break;
      }
      case 6:
        model.Name("EncryptData");
        Data(model, in, true, step);
        break;
      case 7:
        model.Name("DecryptData");
        Data(model, in, false, step);
        break;
      case 8: {
        model.Name("FreeBuffer");
        const std::int32_t handle = model.PickHandle(in.Byte());
        model.Free(handle, model.PickAddress(in.Byte()));
        break;
      }
      case 9:
        model.Name("refused data call");
        RefusedData(model, in);
        break;
      case 10:
        model.Name("session-key and public-key calls");
        KeyMaterial(model, in);
        break;
      case 11:
        model.Name("GetEncryptedSize");
        model.EncryptedSize(in.I32());
        break;
      case 12:
        model.Name("GetAlgorithmInfo");
        AlgorithmInfo(model, in);
        break;
      default:
        model.Name("buffers unchanged");
        model.CheckBuffers();
        break;
    }
  }
  model.Finish();
}

void ReportCalls() {
  std::fprintf(stderr, "module fuzzer: %llu inputs, %llu module calls\n", g_inputs, g_model->Calls());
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
  g_model = new CallModel(module->Fn(), *new qor::test::OracleAnswers(), [](const std::string& message) {
    std::fprintf(stderr, "model mismatch: %s\n", message.c_str());
    std::abort();
  });
  std::atexit(ReportCalls);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ++g_inputs;
  Run(*g_model, data, size);
  return 0;
}
