// The module's C interface, the whole of it. Each entry point passes the
// entry gate, checks its C arguments, makes one call into the session layer
// inside a try, and turns anything thrown (only std::bad_alloc is) into its
// failure result: no C++ exception ever reaches a C host.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "qor_enc1.h"
#include "session/cipher_key.h"
#include "session/data_calls.h"
#include "session/session_map.h"
#include "support/block_rounding.h"
#include "support/entry_gate.h"
#include "support/output_slot.h"

namespace qor {
namespace {

// Runs `body` inside the gate; `onFailure` when the module is being torn
// down or memory ran out.
template <class Result, class Body>
Result Guarded(Result onFailure, Body&& body) noexcept {
  const CEntryPass pass;
  if (!pass) return onFailure;
  try {
    return body();
  } catch (...) {
    return onFailure;
  }
}

// Lengths a data call accepts: a 0 .. 2^31-8 byte count whose rounded length
// still fits a signed 32-bit result, readable input, given slots.
bool ValidDataArguments(const std::uint8_t* input, std::int32_t length, std::uint8_t** output,
                        std::int32_t* outLength) noexcept {
  if (length < 0 || length > QOR_ENC1_MAX_DATA_LENGTH) return false;
  if (input == nullptr && length > 0) return false;
  return output != nullptr && outLength != nullptr;
}

// The key-material entry points have nothing to hand out; they report an
// empty buffer, skipping slots the host did not give.
void ClearKeyOutput(std::uint8_t** buffer, std::int32_t* length) noexcept {
  if (buffer != nullptr) WriteOutputSlot<std::uint8_t*>(buffer, nullptr);
  if (length != nullptr) WriteOutputSlot<std::int32_t>(length, 0);
}

using DataCall = std::int32_t (*)(const CCipherKey&, const std::uint8_t*, std::int32_t,
                                  std::uint8_t**, std::int32_t*);

// Data is always enciphered with the private key; the session key is never
// selected from outside.
std::int32_t RunDataCall(DataCall call, std::int32_t handle, const std::uint8_t* input,
                         std::int32_t length, std::uint8_t** output,
                         std::int32_t* outLength) noexcept {
  return Guarded(0, [&] {
    if (!ValidDataArguments(input, length, output, outLength)) return 0;
    const KeyInUsePtr keyInUse = g_sessionMap.KeyForCall(handle, false, g_cipherKeys);
    return keyInUse ? call(*keyInUse->key, input, length, output, outLength) : 0;
  });
}

bool IsOpen(std::int32_t handle) noexcept {
  return Guarded(false, [&] { return g_sessionMap.Contains(handle); });
}

constexpr char kAlgorithmName[] = "Blowfish";
constexpr std::size_t kAlgorithmNameLength = sizeof(kAlgorithmName) - 1;
constexpr double kAlgorithmVersion = 1.0;
constexpr std::int32_t kAlgorithmClassCode = 2;

}  // namespace
}  // namespace qor

using namespace qor;

extern "C" {

QOR_API int32_t QOR_CALL sCRYPT_Open(void) {
  return Guarded(0, [] { return g_sessionMap.Open(g_cipherKeys.Acquire(nullptr)); });
}

QOR_API int32_t QOR_CALL sCRYPT_Initialise(int32_t handle) { return IsOpen(handle) ? 1 : 0; }

QOR_API int32_t QOR_CALL sCRYPT_Close(int32_t handle) {
  return Guarded(0, [=] { return g_sessionMap.Close(handle) ? 1 : 0; });
}

QOR_API int32_t QOR_CALL sCRYPT_Final(void) {
  return Guarded(0, [] {
    g_sessionMap.CloseAll();
    return 0;
  });
}

QOR_API int32_t QOR_CALL sCRYPT_GetEncryptedSize(int32_t length) {
  return static_cast<int32_t>(RoundUpToBlock(length));
}

// The name is cut to fit and always terminated inside the buffer; every byte
// after it up to the end of the buffer is zeroed, so no stale byte can be
// read as part of the name.
QOR_API char* QOR_CALL sCRYPT_GetAlgorithmInfo(char* name, int32_t nameSize, double* version,
                                               int32_t* classCode) {
  if (name != nullptr && nameSize > 0) {
    const auto size = static_cast<std::size_t>(nameSize);
    const std::size_t letters = std::min(kAlgorithmNameLength, size - 1);
    std::memcpy(name, kAlgorithmName, letters);
    std::memset(name + letters, 0, size - letters);
  }
  if (version != nullptr) WriteOutputSlot(version, kAlgorithmVersion);
  if (classCode != nullptr) WriteOutputSlot(classCode, kAlgorithmClassCode);
  return name;
}

// The schedule is derived before the session is touched, and only for an
// open handle; a session closed meanwhile takes no key.
QOR_API int32_t QOR_CALL sCRYPT_InitialisePrivateKey(int32_t handle, const char* key) {
  return Guarded(0, [=] {
    if (!g_sessionMap.Contains(handle)) return 0;
    return g_sessionMap.SetPrivateKey(handle, g_cipherKeys.Acquire(key)) ? 1 : 0;
  });
}

QOR_API int32_t QOR_CALL sCRYPT_InitialiseSessionKey(int32_t handle, const char* key) {
  return Guarded(0, [=] {
    if (!g_sessionMap.Contains(handle)) return 0;
    CKeyString copy;
    copy.Assign(key);
    return g_sessionMap.SetSessionKey(handle, std::move(copy)) ? 1 : 0;
  });
}

// Nothing is generated, and an invalid handle leaves the slots untouched.
QOR_API int32_t QOR_CALL sCRYPT_GenerateSessionKey(int32_t handle, uint8_t** keyBuffer,
                                                   int32_t* keyLength) {
  if (!IsOpen(handle)) return 0;
  ClearKeyOutput(keyBuffer, keyLength);
  return 1;
}

// A symmetric module has no public key; the slots are cleared whatever the
// handle, before it is looked up.
QOR_API int32_t QOR_CALL sCRYPT_GetPublicKey(int32_t handle, uint8_t** keyBuffer,
                                             int32_t* keyLength) {
  ClearKeyOutput(keyBuffer, keyLength);
  return IsOpen(handle) ? 1 : 0;
}

// Session keys are not enciphered by this module: the input is never read
// and the output slots are cleared whatever the handle, before it is looked
// up. Exported under two names that share this one address.
QOR_API int32_t QOR_CALL sCRYPT_EncryptSessionKey(int32_t handle, const uint8_t*, int32_t,
                                                  uint8_t** outBuffer, int32_t* outLength) {
  ClearKeyOutput(outBuffer, outLength);
  return IsOpen(handle) ? 1 : 0;
}

#if !defined(_WIN32)
// On Windows the module-definition file gives the second name the same
// address.
QOR_API int32_t QOR_CALL sCRYPT_DecryptSessionKey(int32_t, const uint8_t*, int32_t, uint8_t**,
                                                  int32_t*)
    __attribute__((alias("sCRYPT_EncryptSessionKey")));
#endif

QOR_API int32_t QOR_CALL sCRYPT_EncryptData(int32_t handle, const uint8_t* input, int32_t length,
                                            uint8_t** output, int32_t* outLength) {
  return RunDataCall(EncryptData, handle, input, length, output, outLength);
}

QOR_API int32_t QOR_CALL sCRYPT_DecryptData(int32_t handle, const uint8_t* input, int32_t length,
                                            uint8_t** output, int32_t* outLength) {
  return RunDataCall(DecryptData, handle, input, length, output, outLength);
}

QOR_API int32_t QOR_CALL sCRYPT_FreeBuffer(int32_t handle, void* buffer) {
  return Guarded(0, [=] { return g_sessionMap.Contains(handle) ? FreeBuffer(buffer) : 0; });
}

}  // extern "C"
