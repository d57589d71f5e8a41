#include "session/session_map.h"

#include <limits>
#include <mutex>
#include <utility>

namespace qor {
namespace {

constexpr std::int64_t kLastHandle = std::numeric_limits<std::int32_t>::max();

}  // namespace

KeyInUsePtr MakeKeyInUse(CipherKeyPtr key) {
  return std::allocate_shared<const CKeyInUse>(CacheLineAllocator<CKeyInUse>(), std::move(key));
}

std::int32_t CSessionMap::Open(CipherKeyPtr emptyKey) {
  KeyInUsePtr keyInUse = MakeKeyInUse(std::move(emptyKey));
  std::lock_guard counterLock(m_counterMutex);
  if (m_nNextHandle > kLastHandle) return 0;
  const auto nHandle = static_cast<std::int32_t>(m_nNextHandle);
  Shard& shard = ShardOf(nHandle);
  {
    std::lock_guard lock(shard.mutex);
    shard.entries.try_emplace(nHandle, nHandle, std::move(keyInUse));
  }
  ++m_nNextHandle;
  return nHandle;
}

bool CSessionMap::Contains(std::int32_t nHandle) const {
  const Shard& shard = ShardOf(nHandle);
  std::lock_guard lock(shard.mutex);
  return shard.entries.find(nHandle) != shard.entries.end();
}

KeyInUsePtr CSessionMap::KeyForCall(std::int32_t nHandle, bool bUseSessionKey,
                                    CCipherKeyRegistry& registry) const {
  CKeyString sessionKey;  // a copy, wiped on the way out
  {
    const Shard& shard = ShardOf(nHandle);
    std::lock_guard lock(shard.mutex);
    const auto found = shard.entries.find(nHandle);
    if (found == shard.entries.end()) return nullptr;
    if (!bUseSessionKey) return found->second.PrivateKey();
    sessionKey = found->second.SessionKey();
  }
  return MakeKeyInUse(registry.Acquire(reinterpret_cast<const char*>(sessionKey.Bytes())));
}

bool CSessionMap::SetPrivateKey(std::int32_t nHandle, CipherKeyPtr privateKey) {
  KeyInUsePtr key = MakeKeyInUse(std::move(privateKey));
  Shard& shard = ShardOf(nHandle);
  std::lock_guard lock(shard.mutex);
  const auto found = shard.entries.find(nHandle);
  if (found == shard.entries.end()) return false;
  found->second.SwapPrivateKey(key);
  return true;  // `key`, now the old one, is let go after the lock
}

bool CSessionMap::SetSessionKey(std::int32_t nHandle, CKeyString key) {
  Shard& shard = ShardOf(nHandle);
  std::lock_guard lock(shard.mutex);
  const auto found = shard.entries.find(nHandle);
  if (found == shard.entries.end()) return false;
  found->second.SwapSessionKey(key);
  return true;
}

bool CSessionMap::Close(std::int32_t nHandle) {
  Table::node_type closing;  // destroyed after the lock is released
  Shard& shard = ShardOf(nHandle);
  std::lock_guard lock(shard.mutex);
  const auto found = shard.entries.find(nHandle);
  if (found == shard.entries.end()) return false;
  closing = shard.entries.extract(found);
  return true;
}

void CSessionMap::CloseAll() {
  for (Shard& shard : m_shards) {
    Table closing;  // destroyed after the lock is released
    std::lock_guard lock(shard.mutex);
    closing.swap(shard.entries);
  }
}

std::size_t CSessionMap::Count() const {
  std::size_t count = 0;
  for (const Shard& shard : m_shards) {
    std::lock_guard lock(shard.mutex);
    count += shard.entries.size();
  }
  return count;
}

void CSessionMap::LockForFork() {
  m_counterMutex.LockForFork();
  for (Shard& shard : m_shards) shard.mutex.LockForFork();
}

void CSessionMap::UnlockAfterFork() noexcept {
  for (Shard& shard : m_shards) shard.mutex.UnlockAfterFork();
  m_counterMutex.UnlockAfterFork();
}

void CSessionMap::SetNextHandleForTesting(std::int64_t nNextHandle) {
  std::lock_guard lock(m_counterMutex);
  m_nNextHandle = nNextHandle;
}

}  // namespace qor
