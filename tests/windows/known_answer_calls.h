// Known-answer calls through the loaded module for the Windows checks, from
// the OpenSSL-computed rows of tests/reference/known_answers.h. ECB enciphers
// every block alone, so a buffer of any whole number of blocks made by
// repeating a row's (zero-filled) plaintext blocks has the row's ciphertext
// blocks, repeated the same way, as its known answer: 1 KiB or 16 MiB of
// known answers from a row of 8 to 64 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mini_check.h"
#include "qor_module.h"
#include "reference/known_answers.h"

namespace qor::windows_check {

inline const test::CipherKnownAnswer& KnownAnswerRow(const char* name) {
  for (const test::CipherKnownAnswer& row : test::kCipherKnownAnswers) {
    if (std::strcmp(row.name, name) == 0) return row;
  }
  std::printf("no known-answer row named \"%s\"\n", name);
  std::exit(2);
}

// A row's key and its blocks, repeated to any length.
class BlockPattern {
 public:
  explicit BlockPattern(const test::CipherKnownAnswer& row) : m_row(row) {}

  const char* Key() const { return reinterpret_cast<const char*>(m_row.key); }
  std::uint8_t Plain(std::size_t i) const {
    const std::size_t at = Offset(i);
    return at < static_cast<std::size_t>(m_row.plaintextLength) ? m_row.plaintext[at] : 0;
  }
  std::uint8_t Cipher(std::size_t i) const { return m_row.ciphertext[Offset(i)]; }

  void FillPlain(std::uint8_t* out, std::size_t length) const {
    for (std::size_t i = 0; i < length; ++i) out[i] = Plain(i);
  }
  void FillCipher(std::uint8_t* out, std::size_t length) const {
    for (std::size_t i = 0; i < length; ++i) out[i] = Cipher(i);
  }
  bool IsPlain(const std::uint8_t* data, std::size_t length) const {
    for (std::size_t i = 0; i < length; ++i) {
      if (data[i] != Plain(i)) return false;
    }
    return true;
  }
  bool IsCipher(const std::uint8_t* data, std::size_t length) const {
    for (std::size_t i = 0; i < length; ++i) {
      if (data[i] != Cipher(i)) return false;
    }
    return true;
  }

 private:
  std::size_t Offset(std::size_t i) const {
    const std::size_t blocks = static_cast<std::size_t>(m_row.ciphertextLength) / 8;
    return i / 8 % blocks * 8 + i % 8;
  }
  const test::CipherKnownAnswer& m_row;
};

// Enciphers `length` bytes (a multiple of 8) of the pattern under the key
// `handle` holds now, deciphers them back and gives both buffers back, every
// byte, length and result checked (mini_check.h records what fails in the
// running case).
inline void CheckCiphering(const host::EntryPoints& fn, std::int32_t handle, const BlockPattern& pattern,
                           std::size_t length) {
  std::vector<std::uint8_t> input(length);
  pattern.FillPlain(input.data(), length);
  const auto length32 = static_cast<std::int32_t>(length);
  std::uint8_t* out = nullptr;
  std::int32_t outLength = -1;
  if (check::Expect(fn.EncryptData(handle, input.data(), length32, &out, &outLength) != 0, "EncryptData succeeds")) {
    check::Expect(outLength == length32, "EncryptData reports the length");
    check::Expect(out != nullptr && pattern.IsCipher(out, length), "ciphertext equals the known answer");
    check::Expect(fn.FreeBuffer(handle, out) == 1, "FreeBuffer gives the ciphertext back");
  }
  pattern.FillCipher(input.data(), length);
  out = nullptr;
  outLength = -1;
  if (check::Expect(fn.DecryptData(handle, input.data(), length32, &out, &outLength) != 0, "DecryptData succeeds")) {
    check::Expect(outLength == length32, "DecryptData reports the length");
    bool exact = out != nullptr && pattern.IsPlain(out, length);
    for (std::size_t i = 0; exact && i < 8; ++i) exact = out[length + i] == 0;
    check::Expect(exact, "plaintext (and 8 zero bytes after it) equals the known answer");
    check::Expect(fn.FreeBuffer(handle, out) == 1, "FreeBuffer gives the plaintext back");
  }
}

// A whole session's life with the pattern's key: open, key, 1 KiB each way, close.
inline void CheckSessionRoundTrip(const host::EntryPoints& fn, const BlockPattern& pattern) {
  const std::int32_t handle = fn.Open();
  if (!check::Expect(handle > 0, "Open gives a handle")) return;
  check::Expect(fn.InitialisePrivateKey(handle, pattern.Key()) != 0, "InitialisePrivateKey succeeds");
  CheckCiphering(fn, handle, pattern, 1024);
  check::Expect(fn.Close(handle) == 1, "Close closes the session");
}

}  // namespace qor::windows_check
