/*
 * Copies a host's zero-terminated key into module memory. The old copy is wiped only once the new
 * one exists, so a failed allocation keeps the old key.
 */
#include "session/key_string.h"

#include <cstring>
#include <utility>

#include "support/declassify.h"
#include "support/module_heap.h"
#include "support/secure_wipe.h"

namespace qor {

std::size_t PublicKeyLength(const char* text) noexcept {
  if (text == nullptr) return 0;
  std::size_t length = 0;
  // Public: only where the key ends.
  while (Declassify(text[length] != 0)) ++length;
  return length;
}

bool CKeyString::Assign(const char* text) noexcept {
  const std::size_t length = PublicKeyLength(text);
  std::uint8_t* copy = nullptr;
  // An empty key allocates nothing and leaves m_pBytes null.
  if (length > 0) {
    copy = static_cast<std::uint8_t*>(ModuleAllocate(length + 1));
    if (copy == nullptr) return false;
    // Takes the terminator too: "ab" fills three bytes.
    std::memcpy(copy, text, length + 1);
  }
  Clear();
  m_pBytes = copy;
  m_nLength = length;
  return true;
}

void CKeyString::Swap(CKeyString& other) noexcept {
  std::swap(m_pBytes, other.m_pBytes);
  std::swap(m_nLength, other.m_nLength);
}

void CKeyString::Clear() noexcept {
  if (m_pBytes != nullptr) {
    SecureWipe(m_pBytes, m_nLength);
    // Counts the terminator, matching Assign's length + 1.
    ModuleRelease(m_pBytes, m_nLength + 1);
  }
  m_pBytes = nullptr;
  m_nLength = 0;
}

}  // namespace qor
