// A private key as the data calls use it: the key's bytes and its schedule,
// prepared once when the key is set and never changed after. Sessions that
// hold equal keys share one (a host with 100,000 sessions under one key keeps
// one schedule); the registry counts the holders and the last one to let go
// wipes it. Data calls count nothing: a session's key is only replaced under
// the lock that the calls on it hold shared.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cipher/blowfish.h"
#include "support/chain_table.h"
#include "support/module_lock.h"
#include "support/siphash.h"

namespace qor {

class CPreparedKey : public CChainLink {
 public:
  // A cache-line boundary, from the prepared key's type: the vector
  // kernels' table reads never straddle two lines.
  static constexpr std::size_t kAlignment = alignof(BlowfishPreparedKey);

  const BlowfishPreparedKey& Prepared() const noexcept { return m_prepared; }
  std::size_t Length() const noexcept { return m_nLength; }
  // The key's bytes, kept to tell equal keys apart from equal hashes.
  const std::uint8_t* Bytes() const noexcept { return reinterpret_cast<const std::uint8_t*>(this + 1); }

  // Prepares the schedule of the `length` bytes at `key` in storage of
  // StorageSize(length) bytes, on kAlignment: the bytes are copied behind
  // the object, with a zero after them.
  CPreparedKey(const std::uint8_t* key, std::size_t length) noexcept;
  static constexpr std::size_t StorageSize(std::size_t length) noexcept { return sizeof(CPreparedKey) + length + 1; }

 private:
  friend class CKeyRegistry;

  BlowfishPreparedKey m_prepared;
  std::size_t m_nLength;
  std::size_t m_nHolders = 1;  // guarded by the registry's lock
  // followed by the key's m_nLength bytes
};

// The module's record of the keys in use.
class CKeyRegistry {
 public:
  constexpr CKeyRegistry() noexcept = default;
  CKeyRegistry(const CKeyRegistry&) = delete;
  CKeyRegistry& operator=(const CKeyRegistry&) = delete;

  // The key for the zero-terminated `key` (null or "" give the empty key,
  // which every new session holds and which is never released). Shares the
  // schedule of an equal key still held anywhere; otherwise prepares one,
  // outside the lock. Null when memory ran out or the module is torn down.
  const CPreparedKey* Acquire(const char* key) noexcept;

  // Lets go of one hold taken by Acquire; the last one wipes the key.
  void Release(const CPreparedKey* key) noexcept;

  const CPreparedKey& EmptyKey() const noexcept;

#ifdef QOR_TEST_SEAMS
  // Keys held, besides the empty key: for the tests that check no key
  // outlives its holders; the module itself never counts them.
  std::size_t Count() noexcept;
#endif

  // Frees whatever is still recorded. Runs after ModuleTornDown() is set,
  // from when on every Acquire is refused and a Release changes nothing.
  void Teardown() noexcept;

  CModuleMutex& Lock() noexcept { return m_lock; }

 private:
  static void Destroy(CPreparedKey* key) noexcept;
  // The key's place in m_keys: a keyed hash whose key is random per
  // process, so where a key is filed says nothing about its bytes. Called
  // with the lock held.
  std::size_t HashOf(const std::uint8_t* bytes, std::size_t length) noexcept;

  CModuleMutex m_lock;
  CChainTable m_keys;
  std::uint8_t m_hashKey[kSipHashKeyBytes] = {};  // guarded by m_lock
  bool m_bHashKeySet = false;                     // guarded by m_lock
};

// The module's one instance.
extern constinit CKeyRegistry g_keyRegistry;

}  // namespace qor
