// The process-wide table of open sessions, keyed by handle. The table is cut
// into shards by handle, each guarding its sessions' fields with a lock of
// its own, so that threads working on different sessions seldom meet on one
// lock; the handle counter has its own. A lock is held only while the
// sessions are read or changed: keys are derived before it is taken, and
// whatever a change replaces is wiped and released after it is given back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "session/cipher_key.h"
#include "session/crypt_session.h"
#include "support/module_heap.h"
#include "support/module_mutex.h"

namespace qor {

class CSessionMap {
 public:
  CSessionMap() = default;
  CSessionMap(const CSessionMap&) = delete;
  CSessionMap& operator=(const CSessionMap&) = delete;
  ~CSessionMap() = default;  // destroys the sessions still open, wiping their keys

  // Registers a new session holding `emptyKey` under the next handle and
  // returns the handle, or 0 when every handle up to 2^31 - 1 has been
  // issued. Throws std::bad_alloc with nothing registered and the counter
  // unchanged.
  std::int32_t Open(CipherKeyPtr emptyKey);

  bool Contains(std::int32_t nHandle) const;

  // The key a data call of this session runs with: the private key, or with
  // bUseSessionKey the session key (which no entry point asks for). Null for
  // a handle that names no open session. May derive a schedule (the session
  // key's), outside the lock.
  KeyInUsePtr KeyForCall(std::int32_t nHandle, bool bUseSessionKey,
                         CCipherKeyRegistry& registry) const;

  // Give the session a new key; false, changing nothing, when the handle
  // names no open session.
  bool SetPrivateKey(std::int32_t nHandle, CipherKeyPtr key);
  bool SetSessionKey(std::int32_t nHandle, CKeyString key);

  // Removes the session; false when the handle named none.
  bool Close(std::int32_t nHandle);

  // Removes every session open when it looks at its shard.
  void CloseAll();

  std::size_t Count() const;

  void LockForFork();
  void UnlockAfterFork() noexcept;

  // Test seam: the handle the next Open will issue.
  void SetNextHandleForTesting(std::int64_t nNextHandle);

 private:
  using Entry = std::pair<const std::int32_t, CCryptSession>;
  using Table = std::unordered_map<std::int32_t, CCryptSession, std::hash<std::int32_t>,
                                   std::equal_to<std::int32_t>, HeapAllocator<Entry>>;

  struct alignas(64) Shard {
    mutable CModuleMutex mutex;
    Table entries;
  };
  static constexpr std::size_t kShards = 16;

  // Consecutive handles fall in different shards.
  Shard& ShardOf(std::int32_t nHandle) noexcept {
    return m_shards[static_cast<std::uint32_t>(nHandle) % kShards];
  }
  const Shard& ShardOf(std::int32_t nHandle) const noexcept {
    return m_shards[static_cast<std::uint32_t>(nHandle) % kShards];
  }

  std::array<Shard, kShards> m_shards;
  CModuleMutex m_counterMutex;  // taken before a shard's, never after
  // The next handle to issue. Kept wider than a handle so that the end of
  // the range is a plain comparison, never a wrap into handles in use.
  std::int64_t m_nNextHandle = 1;
};

// The module's one instance, built at load and torn down at unload.
extern CSessionMap& g_sessionMap;

}  // namespace qor
