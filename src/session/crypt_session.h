// One open session: its handle, the private key its data calls run with, and
// the session key, which this module stores but never uses. The session table
// owns every session and links it into its shard by handle.
#pragma once

#include <cstdint>

#include "session/key_string.h"
#include "session/prepared_key.h"
#include "support/chain_table.h"

namespace qor {

class CCryptSession : public CChainLink {
 public:
  CCryptSession(std::int32_t nHandle, const CPreparedKey* privateKey) noexcept
      : m_nHandle(nHandle), m_pPrivateKey(privateKey) {}

  std::int32_t m_nHandle;
  // Held through the key registry; replaced only under the shard's lock
  // held exclusively, so a call holding it shared sees one key throughout.
  const CPreparedKey* m_pPrivateKey;
  CKeyString m_strSessionKey;
};

}  // namespace qor
