// One open session: its handle, the private key that data calls use, and
// the session key, which this module stores but never uses. The session
// table owns every session and guards its fields with the table's lock;
// a data call takes a reference to the private key and works outside it.
#pragma once

#include <cstdint>
#include <utility>

#include "session/cipher_key.h"
#include "session/key_string.h"

namespace qor {

class CCryptSession {
 public:
  CCryptSession(std::int32_t nHandle, CipherKeyPtr privateKey) noexcept
      : m_nHandle(nHandle), m_privateKey(std::move(privateKey)) {}

  std::int32_t Handle() const noexcept { return m_nHandle; }
  const CipherKeyPtr& PrivateKey() const noexcept { return m_privateKey; }
  const CKeyString& SessionKey() const noexcept { return m_strSessionKey; }

  // Both hand the replaced value back through their argument, so that the
  // caller wipes and releases it after the table's lock is given back.
  void SwapPrivateKey(CipherKeyPtr& key) noexcept { m_privateKey.swap(key); }
  void SwapSessionKey(CKeyString& key) noexcept { std::swap(m_strSessionKey, key); }

 private:
  std::int32_t m_nHandle;
  CipherKeyPtr m_privateKey;
  CKeyString m_strSessionKey;
};

}  // namespace qor
