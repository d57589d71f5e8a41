// One open session: its handle, the private key that data calls use, and
// the session key, which this module stores but never uses. The session
// table owns every session and guards its fields with the table's lock;
// a data call takes a reference to the private key and works outside it.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "session/cipher_key.h"
#include "session/key_string.h"

namespace qor {

// What a data call holds while it runs outside the table's lock: the
// session's own reference to its private key. Sessions under one key share
// the schedule but not this, so threads calling on different sessions never
// count themselves on a common reference count: counting on the shared
// schedule made two threads on two sessions under one key slower than one.
// It is allocated on cache lines of its own (MakeKeyInUse), since a count
// that shares a line with another thread's busy block is shared all the same.
struct CKeyInUse {
  explicit CKeyInUse(CipherKeyPtr inUse) noexcept : key(std::move(inUse)) {}
  CipherKeyPtr key;
};

using KeyInUsePtr = std::shared_ptr<const CKeyInUse>;

// Throws std::bad_alloc, letting go of `key`.
KeyInUsePtr MakeKeyInUse(CipherKeyPtr key);

class CCryptSession {
 public:
  CCryptSession(std::int32_t nHandle, KeyInUsePtr privateKey) noexcept
      : m_nHandle(nHandle), m_privateKey(std::move(privateKey)) {}

  std::int32_t Handle() const noexcept { return m_nHandle; }
  const KeyInUsePtr& PrivateKey() const noexcept { return m_privateKey; }
  const CKeyString& SessionKey() const noexcept { return m_strSessionKey; }

  // Both hand the replaced value back through their argument, so that the
  // caller wipes and releases it after the table's lock is given back.
  void SwapPrivateKey(KeyInUsePtr& key) noexcept { m_privateKey.swap(key); }
  void SwapSessionKey(CKeyString& key) noexcept { std::swap(m_strSessionKey, key); }

 private:
  std::int32_t m_nHandle;
  KeyInUsePtr m_privateKey;
  CKeyString m_strSessionKey;
};

}  // namespace qor
