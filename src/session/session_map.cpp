#include "session/session_map.h"

#include <limits>
#include <mutex>
#include <utility>

namespace qor {
namespace {

constexpr std::int64_t kLastHandle = std::numeric_limits<std::int32_t>::max();

}  // namespace

std::int32_t CSessionMap::Open(CipherKeyPtr emptyKey) {
  std::lock_guard lock(m_mutex);
  if (m_nNextHandle > kLastHandle) return 0;
  const auto nHandle = static_cast<std::int32_t>(m_nNextHandle);
  m_entries.try_emplace(nHandle, nHandle, std::move(emptyKey));
  ++m_nNextHandle;
  return nHandle;
}

bool CSessionMap::Contains(std::int32_t nHandle) const {
  std::lock_guard lock(m_mutex);
  return m_entries.find(nHandle) != m_entries.end();
}

CipherKeyPtr CSessionMap::KeyForCall(std::int32_t nHandle, bool bUseSessionKey,
                                     CCipherKeyRegistry& registry) const {
  CKeyString sessionKey;  // a copy, wiped on the way out
  {
    std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(nHandle);
    if (found == m_entries.end()) return nullptr;
    if (!bUseSessionKey) return found->second.PrivateKey();
    sessionKey = found->second.SessionKey();
  }
  return registry.Acquire(reinterpret_cast<const char*>(sessionKey.Bytes()));
}

bool CSessionMap::SetPrivateKey(std::int32_t nHandle, CipherKeyPtr key) {
  std::lock_guard lock(m_mutex);
  const auto found = m_entries.find(nHandle);
  if (found == m_entries.end()) return false;
  found->second.SwapPrivateKey(key);
  return true;  // `key`, now the old one, is let go after the lock
}

bool CSessionMap::SetSessionKey(std::int32_t nHandle, CKeyString key) {
  std::lock_guard lock(m_mutex);
  const auto found = m_entries.find(nHandle);
  if (found == m_entries.end()) return false;
  found->second.SwapSessionKey(key);
  return true;
}

bool CSessionMap::Close(std::int32_t nHandle) {
  Table::node_type closing;  // destroyed after the lock is released
  std::lock_guard lock(m_mutex);
  const auto found = m_entries.find(nHandle);
  if (found == m_entries.end()) return false;
  closing = m_entries.extract(found);
  return true;
}

void CSessionMap::CloseAll() {
  Table closing;  // destroyed after the lock is released
  std::lock_guard lock(m_mutex);
  closing.swap(m_entries);
}

std::size_t CSessionMap::Count() const {
  std::lock_guard lock(m_mutex);
  return m_entries.size();
}

void CSessionMap::SetNextHandleForTesting(std::int64_t nNextHandle) {
  std::lock_guard lock(m_mutex);
  m_nNextHandle = nNextHandle;
}

}  // namespace qor
