/* The first program of the README: links the module, enciphers a message and
 * prints the ciphertext in hex. See CMakeLists.txt beside it. */
#include <qor_enc1.h>
#include <stdio.h>

int main(void) {
  int32_t session = sCRYPT_Open();
  if (!session || !sCRYPT_InitialisePrivateKey(session, "my key")) return 1;
  uint8_t *cipher;
  int32_t cipherLength;
  if (!sCRYPT_EncryptData(session, (const uint8_t *)"attack at dawn", 14, &cipher, &cipherLength)) return 1;
  for (int32_t i = 0; i < cipherLength; i++) printf("%02x", cipher[i]);
  printf("\n");
  sCRYPT_FreeBuffer(session, cipher); /* the module's buffer: never free() */
  sCRYPT_Close(session);
  return 0;
}
