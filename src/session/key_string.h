// The session key a host stores in a session: a zero-terminated byte string
// whose bytes are wiped whenever its storage is released or replaced.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qor {

// The length of the zero-terminated `text` (null counts as empty). A key's
// length is public, so the scan may stop at its zero; nothing else of the
// bytes steers it.
std::size_t PublicKeyLength(const char* text) noexcept;

class CKeyString {
 public:
  constexpr CKeyString() noexcept = default;
  CKeyString(const CKeyString&) = delete;
  CKeyString& operator=(const CKeyString&) = delete;
  ~CKeyString() { Clear(); }

  // Takes the bytes before the first zero byte; null gives the empty key.
  // False, with the old key kept, when memory ran out.
  [[nodiscard]] bool Assign(const char* text) noexcept;

  void Swap(CKeyString& other) noexcept;
  void Clear() noexcept;

  // Never null: the empty key is a single zero byte.
  const std::uint8_t* Bytes() const noexcept { return m_pBytes != nullptr ? m_pBytes : &kEmpty; }
  std::size_t Length() const noexcept { return m_nLength; }

 private:
  static constexpr std::uint8_t kEmpty = 0;
  std::uint8_t* m_pBytes = nullptr;  // m_nLength bytes and a zero, or null when empty
  std::size_t m_nLength = 0;
};

}  // namespace qor
