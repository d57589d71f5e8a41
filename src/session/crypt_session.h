// One open session: its handle, the private key its data calls run with, and
// the session key, which this module stores but never uses. The session table
// owns every session and links it into its shard by handle.
#pragma once

#include <cstdint>

#include "session/key_string.h"
#include "session/prepared_key.h"
#include "support/chain_table.h"

namespace qor {

// Every data call on the session reads it, so it fills cache lines of its
// own: a heap block written by another thread beside it (another call's
// output buffer) would pass the line back and forth between the two
// threads' cores at every call. Two threads on two sessions ran at 1.36x
// one thread with 64-byte calls when it shared a line, 1.9x without.
class alignas(64) CCryptSession : public CChainLink {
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
