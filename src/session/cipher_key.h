// A key as the data calls use it: the key's bytes and its prepared schedule,
// derived once when the key is set and then only read. Sessions holding
// equal keys share one (a host with 100,000 sessions under one key keeps one
// schedule), calls in flight hold a reference of their own, and the last
// holder to let go wipes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "cipher/blowfish.h"
#include "session/key_string.h"
#include "support/module_heap.h"
#include "support/module_mutex.h"

namespace qor {

class CCipherKey {
 public:
  // Derives the schedule; throws std::bad_alloc with nothing held.
  CCipherKey(const char* key, std::uint64_t digest);
  CCipherKey(const CCipherKey&) = delete;
  CCipherKey& operator=(const CCipherKey&) = delete;
  ~CCipherKey();  // wipes the schedule; the key string wipes itself

  const CKeyString& Key() const noexcept { return m_strKey; }
  const BlowfishPreparedKey& Prepared() const noexcept { return m_prepared; }
  std::uint64_t Digest() const noexcept { return m_nDigest; }

  // Kept on a cache-line boundary so the vector kernels' table reads never
  // straddle two lines.
  static constexpr std::size_t kAlignment = 64;

 private:
  alignas(kAlignment) BlowfishPreparedKey m_prepared;
  CKeyString m_strKey;
  std::uint64_t m_nDigest;
};

using CipherKeyPtr = std::shared_ptr<const CCipherKey>;

// The module's record of the keys in use, so that setting a key that some
// session already holds shares its schedule instead of deriving another.
class CCipherKeyRegistry {
 public:
  CCipherKeyRegistry() = default;
  CCipherKeyRegistry(const CCipherKeyRegistry&) = delete;
  CCipherKeyRegistry& operator=(const CCipherKeyRegistry&) = delete;
  ~CCipherKeyRegistry() = default;

  // The key for the zero-terminated `key` (null: the empty key). Shares the
  // schedule of an equal key still held anywhere; otherwise derives one,
  // outside every lock. Throws std::bad_alloc with nothing changed. The
  // empty key's schedule, which every new session starts with, is kept until
  // unload once it exists.
  CipherKeyPtr Acquire(const char* key);

  // Keys with a live schedule.
  std::size_t Count() const;

  void LockForFork() { m_mutex.LockForFork(); }
  void UnlockAfterFork() noexcept { m_mutex.UnlockAfterFork(); }

 private:
  struct Release {
    CCipherKeyRegistry* registry;
    void operator()(CCipherKey* key) const noexcept;
  };
  struct Entry {
    const CCipherKey* key;  // valid while the entry exists: see Release
    std::weak_ptr<const CCipherKey> weak;
  };
  using Table = std::unordered_multimap<std::uint64_t, Entry, std::hash<std::uint64_t>,
                                        std::equal_to<std::uint64_t>,
                                        HeapAllocator<std::pair<const std::uint64_t, Entry>>>;

  CipherKeyPtr FindLocked(std::uint64_t digest, const std::uint8_t* bytes,
                          std::size_t length) const;
  void Forget(const CCipherKey* key) noexcept;

  mutable CModuleMutex m_mutex;
  Table m_entries;
  CipherKeyPtr m_emptyKey;
};

// The module's one instance, built at load and torn down at unload.
extern CCipherKeyRegistry& g_cipherKeys;

}  // namespace qor
