// The module's C interface, the whole of it. Each entry point checks its C
// arguments and makes one call into the session layer. Nothing in the module
// throws: exhausted memory and every other failure come back as values and
// become the entry point's failure result.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cipher/blowfish_lengths.h"
#include "qor_enc1.h"
#include "session/data_call.h"
#include "session/session_map.h"
#include "support/output_slot.h"

namespace qor {
namespace {

static_assert(QOR_ENC1_BLOCK_SIZE == kBlockBytes, "the header's block size is the cipher's");
static_assert(QOR_ENC1_MAX_DATA_LENGTH == INT32_MAX - static_cast<std::int32_t>(kBlockBytes - 1),
              "the largest length whose rounded length is still a positive int32_t");

// The key-material entry points have nothing to hand out; they report an
// empty buffer, skipping slots the host did not give.
void ClearKeyOutput(std::uint8_t** buffer, std::int32_t* length) noexcept {
  if (buffer != nullptr) WriteOutputSlot<std::uint8_t*>(buffer, nullptr);
  if (length != nullptr) WriteOutputSlot<std::int32_t>(length, 0);
}

constexpr char kAlgorithmName[] = "Blowfish";
constexpr std::size_t kAlgorithmNameLength = sizeof(kAlgorithmName) - 1;
constexpr double kAlgorithmVersion = 1.0;
constexpr std::int32_t kAlgorithmClassCode = 2;

}  // namespace
}  // namespace qor

using namespace qor;

extern "C" {

QOR_API int32_t QOR_CALL sCRYPT_Open(void) { return g_sessionMap.Open(); }

QOR_API int32_t QOR_CALL sCRYPT_Initialise(int32_t handle) { return g_sessionMap.Contains(handle) ? 1 : 0; }

QOR_API int32_t QOR_CALL sCRYPT_Close(int32_t handle) { return g_sessionMap.Close(handle) ? 1 : 0; }

QOR_API int32_t QOR_CALL sCRYPT_Final(void) {
  g_sessionMap.CloseAll();
  return 0;
}

QOR_API int32_t QOR_CALL sCRYPT_GetEncryptedSize(int32_t length) {
  return static_cast<int32_t>(RoundUpToBlock(length));
}

// The name is cut to fit and always terminated inside the buffer; every byte
// after it up to the end of the buffer is zeroed, so no stale byte can be
// read as part of the name.
QOR_API char* QOR_CALL sCRYPT_GetAlgorithmInfo(char* name, int32_t nameSize, double* version, int32_t* classCode) {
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

QOR_API int32_t QOR_CALL sCRYPT_InitialisePrivateKey(int32_t handle, const char* key) {
  return g_sessionMap.SetPrivateKey(handle, key) ? 1 : 0;
}

QOR_API int32_t QOR_CALL sCRYPT_InitialiseSessionKey(int32_t handle, const char* key) {
  return g_sessionMap.SetSessionKey(handle, key) ? 1 : 0;
}

// Nothing is generated, and an invalid handle leaves the slots untouched.
QOR_API int32_t QOR_CALL sCRYPT_GenerateSessionKey(int32_t handle, uint8_t** keyBuffer, int32_t* keyLength) {
  if (!g_sessionMap.Contains(handle)) return 0;
  ClearKeyOutput(keyBuffer, keyLength);
  return 1;
}

// A symmetric module has no public key; the slots are cleared whatever the
// handle, before it is looked up.
QOR_API int32_t QOR_CALL sCRYPT_GetPublicKey(int32_t handle, uint8_t** keyBuffer, int32_t* keyLength) {
  ClearKeyOutput(keyBuffer, keyLength);
  return g_sessionMap.Contains(handle) ? 1 : 0;
}

// Session keys are not enciphered by this module: the input is never read
// and the output slots are cleared whatever the handle, before it is looked
// up. Exported under two names that share this one address.
QOR_API int32_t QOR_CALL sCRYPT_EncryptSessionKey(int32_t handle, const uint8_t*, int32_t, uint8_t** outBuffer,
                                                  int32_t* outLength) {
  ClearKeyOutput(outBuffer, outLength);
  return g_sessionMap.Contains(handle) ? 1 : 0;
}

#if !defined(_WIN32)
// On Windows the module-definition file gives the second name the same
// address.
QOR_API int32_t QOR_CALL sCRYPT_DecryptSessionKey(int32_t, const uint8_t*, int32_t, uint8_t**, int32_t*)
    __attribute__((alias("sCRYPT_EncryptSessionKey")));
#endif

QOR_API int32_t QOR_CALL sCRYPT_EncryptData(int32_t handle, const uint8_t* input, int32_t length, uint8_t** output,
                                            int32_t* outLength) {
  return EncryptData(handle, input, length, output, outLength);
}

QOR_API int32_t QOR_CALL sCRYPT_DecryptData(int32_t handle, const uint8_t* input, int32_t length, uint8_t** output,
                                            int32_t* outLength) {
  return DecryptData(handle, input, length, output, outLength);
}

QOR_API int32_t QOR_CALL sCRYPT_FreeBuffer(int32_t handle, void* buffer) {
  return g_sessionMap.ReleaseBuffer(handle, buffer) ? 1 : 0;
}

}  // extern "C"
