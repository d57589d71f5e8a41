/* A host of the MSVC ABI with no C runtime at all: compiled by clang for
 * *-pc-windows-msvc and linked by lld-link against the kit's Qor_enc1.lib and
 * an import library of the three kernel32 functions it uses (the script that
 * builds it makes that one too), so nothing of mingw or a Windows SDK takes
 * part. It links the module's entry points directly, enciphers a fixed
 * message under a fixed key, prints the ciphertext as hex, deciphers it, and
 * prints "round trip OK" when the message came back.
 *
 * tests/windows/windows_msvc_kit.sh builds and runs it under wine. */
#include <stddef.h>
#include <stdint.h>

#include "qor_enc1.h"

#define QOR_WINAPI __stdcall
__declspec(dllimport) void* QOR_WINAPI GetStdHandle(unsigned long which);
__declspec(dllimport) int QOR_WINAPI
    WriteFile(void* file, const void* data, unsigned long size, unsigned long* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void QOR_WINAPI ExitProcess(unsigned int status);

/* The linker wants this symbol in any object that uses floating point
 * (GetAlgorithmInfo's version); the C runtime would define it. */
int _fltused = 0;

static const char kKey[] = "msvc kit key";
static const char kMessage[] = "a message from a host with no C runtime";

static void Write(const char* text, unsigned long size) {
  unsigned long written = 0;
  WriteFile(GetStdHandle((unsigned long)-11 /* STD_OUTPUT_HANDLE */), text, size, &written, NULL);
}

static unsigned long Length(const char* text) {
  unsigned long length = 0;
  while (text[length] != 0) ++length;
  return length;
}

static void Fail(const char* why) {
  Write(why, Length(why));
  Write("\n", 1);
  ExitProcess(1);
}

void start(void) {
  const int32_t length = (int32_t)(sizeof kMessage - 1);
  const int32_t handle = sCRYPT_Open();
  if (handle == 0) Fail("sCRYPT_Open failed");
  if (!sCRYPT_InitialisePrivateKey(handle, kKey)) Fail("sCRYPT_InitialisePrivateKey failed");

  uint8_t* cipher = NULL;
  int32_t cipherLength = 0;
  if (!sCRYPT_EncryptData(handle, (const uint8_t*)kMessage, length, &cipher, &cipherLength)) Fail("encrypt failed");
  static const char kDigits[] = "0123456789abcdef";
  char hex[2 * 64 + 1];
  if (cipherLength > 64) Fail("unexpected ciphertext length");
  for (int32_t i = 0; i < cipherLength; ++i) {
    hex[2 * i] = kDigits[cipher[i] >> 4];
    hex[2 * i + 1] = kDigits[cipher[i] & 15];
  }
  hex[2 * cipherLength] = '\n';
  Write(hex, (unsigned long)(2 * cipherLength + 1));

  uint8_t* plain = NULL;
  int32_t plainLength = 0;
  if (!sCRYPT_DecryptData(handle, cipher, cipherLength, &plain, &plainLength)) Fail("decrypt failed");
  for (int32_t i = 0; i < length; ++i) {
    if (plain[i] != (uint8_t)kMessage[i]) Fail("the message did not come back");
  }
  char name[16];
  double version = 0.0;
  int32_t classCode = 0;
  sCRYPT_GetAlgorithmInfo(name, (int32_t)sizeof name, &version, &classCode);
  if (version != 1.0 || classCode != 2) Fail("unexpected algorithm info");
  if (!sCRYPT_FreeBuffer(handle, cipher) || !sCRYPT_FreeBuffer(handle, plain)) Fail("FreeBuffer failed");
  if (!sCRYPT_Close(handle)) Fail("sCRYPT_Close failed");
  Write("round trip OK\n", 14);
  ExitProcess(0);
}
