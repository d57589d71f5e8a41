/*
 * Implements the sharded session table declared in session_map.h. Open takes a handle from an
 * atomic counter and files the session in the shard that the handle picks. The key setters prepare
 * or copy the new key before taking that shard's session lock exclusively, and let go of the old
 * key only after releasing the lock. A CDataCall holds its shard's session lock shared for the
 * whole call, takes output buffers from the shard's spares or the heap, and records them under the
 * buffer lock. Close, CloseAll and Teardown unlink records under the locks and destroy them only
 * after the locks are released.
 */
#include "session/session_map.h"

#include <cstdint>
#include <limits>
#include <new>

#include "session/module_state.h"

namespace qor {

constinit CSessionMap g_sessionMap;

namespace {

// Handles are positive int32 values, so the last is 2^31 - 1.
constexpr std::uint32_t kLastHandle = std::numeric_limits<std::int32_t>::max();

std::size_t HashOf(std::int32_t nHandle) noexcept { return SpreadHash(static_cast<std::uint32_t>(nHandle)); }

auto HasHandle(std::int32_t nHandle) noexcept {
  return [nHandle](const CChainLink& link) { return static_cast<const CCryptSession&>(link).m_nHandle == nHandle; };
}

}  // namespace

CCryptSession* CSessionMap::FindLocked(CShard& shard, std::int32_t nHandle) noexcept {
  // After the teardown the tables are emptied and their storage freed, so a lookup must not walk
  // them.
  if (ModuleTornDown()) return nullptr;
  return static_cast<CCryptSession*>(shard.sessions.Find(HashOf(nHandle), HasHandle(nHandle)));
}

void CSessionMap::Destroy(CCryptSession* session) noexcept {
  // The key hold is given back while the session's fields are still intact, before the destructor
  // runs.
  g_keyRegistry.Release(session->m_pPrivateKey);
  session->~CCryptSession();  // wipes the session key
  ModuleReleaseAligned(session);
}

void CSessionMap::DestroySessions(CChainLink* sessions) noexcept {
  ForEachTaken(sessions, [](CChainLink* link) { Destroy(static_cast<CCryptSession*>(link)); });
}

std::int32_t CSessionMap::Open() noexcept {
  void* storage = ModuleAllocateAligned(sizeof(CCryptSession), alignof(CCryptSession));
  // Memory is taken before a handle is claimed, so a failed allocation uses up no handle.
  if (storage == nullptr) return 0;

  // The counter moves only while it is at most kLastHandle. At 2^31 - 1 it issues that handle and
  // stores 2^31, and every later Open sees 2^31, frees its storage and returns 0, so the counter
  // never wraps.
  std::uint32_t nHandle = m_nNextHandle.load(std::memory_order_relaxed);
  do {
    if (nHandle > kLastHandle) {
      ModuleReleaseAligned(storage);
      return 0;
    }
  } while (!m_nNextHandle.compare_exchange_weak(nHandle, nHandle + 1, std::memory_order_relaxed));

  const auto handle = static_cast<std::int32_t>(nHandle);
  auto* session = ::new (storage) CCryptSession(handle, &g_keyRegistry.EmptyKey());
  CShard& shard = ShardOf(handle);
  {
    const CExclusiveHold hold(shard.sessionsLock);
    // Teardown takes this same lock, so either the session goes in before the shard is emptied or
    // it is destroyed here instead.
    if (!ModuleTornDown()) {
      shard.sessions.Insert(session, HashOf(handle));
      return handle;
    }
  }
  Destroy(session);
  return 0;
}

bool CSessionMap::Contains(std::int32_t nHandle) noexcept {
  CShard& shard = ShardOf(nHandle);
  const CSharedHold hold(shard.sessionsLock);
  return FindLocked(shard, nHandle) != nullptr;
}

bool CSessionMap::SetPrivateKey(std::int32_t nHandle, const char* key) noexcept {
  // Prepared before the session lock is taken, as the lock order requires.
  const CPreparedKey* replaced = g_keyRegistry.Acquire(key);
  if (replaced == nullptr) return false;
  bool found = false;
  {
    CShard& shard = ShardOf(nHandle);
    const CExclusiveHold hold(shard.sessionsLock);
    if (CCryptSession* session = FindLocked(shard, nHandle)) {
      const CPreparedKey* old = session->m_pPrivateKey;
      session->m_pPrivateKey = replaced;
      // After the swap `replaced` holds whichever key is now unused: the old key when the session
      // was found, and the new one when it was not. One Release outside the lock covers both
      // cases.
      replaced = old;
      found = true;
    }
  }
  g_keyRegistry.Release(replaced);  // the old key, or the unused new one
  return found;
}

bool CSessionMap::SetSessionKey(std::int32_t nHandle, const char* key) noexcept {
  // The copy is made before the lock is taken, so the lock is never held while memory is
  // allocated.
  CKeyString replaced;
  if (!replaced.Assign(key)) return false;
  CShard& shard = ShardOf(nHandle);
  const CExclusiveHold hold(shard.sessionsLock);
  CCryptSession* session = FindLocked(shard, nHandle);
  if (session == nullptr) return false;
  session->m_strSessionKey.Swap(replaced);
  return true;  // the old key is wiped as `replaced` goes
}

bool CSessionMap::Close(std::int32_t nHandle) noexcept {
  CChainLink* closing = nullptr;
  {
    CShard& shard = ShardOf(nHandle);
    const CExclusiveHold hold(shard.sessionsLock);
    if (ModuleTornDown()) return false;
    closing = shard.sessions.Remove(HashOf(nHandle), HasHandle(nHandle));
  }
  if (closing == nullptr) return false;
  Destroy(static_cast<CCryptSession*>(closing));
  return true;
}

void CSessionMap::CloseAll() noexcept {
  for (CShard& shard : m_shards) {
    CChainLink* closing = nullptr;
    {
      const CExclusiveHold hold(shard.sessionsLock);
      // After the teardown the shard's records belong to Teardown, so nothing is taken here.
      if (!ModuleTornDown()) closing = shard.sessions.TakeAll();
    }
    DestroySessions(closing);
  }
}

CSessionMap::CDataCall::CDataCall(CSessionMap& map, std::int32_t nHandle) noexcept : m_shard(map.ShardOf(nHandle)) {
  // The lock is held even when no session is found, because the destructor always unlocks.
  m_shard.sessionsLock.LockShared();
  m_pSession = FindLocked(m_shard, nHandle);
}

CSessionMap::CDataCall::~CDataCall() { m_shard.sessionsLock.UnlockShared(); }

COutputBuffer* CSessionMap::CDataCall::NewBuffer(std::size_t bytes) noexcept {
  // Capacities outside the spare classes always come from the heap. The exchange empties the slot,
  // so two calls on one shard never receive the same spare.
  const std::size_t spareClass = COutputBuffer::SpareClassOf(COutputBuffer::CapacityFor(bytes));
  if (spareClass < COutputBuffer::kSpareClasses) {
    if (COutputBuffer* buffer = m_shard.spares[spareClass].exchange(nullptr, std::memory_order_acquire)) {
      buffer->Reuse(bytes);
      return buffer;
    }
  }
  return COutputBuffer::Allocate(bytes);
}

void CSessionMap::CDataCall::Record(COutputBuffer* buffer) noexcept {
  const CExclusiveHold hold(m_shard.buffersLock);
  // The buffer lock is taken inside the shared session lock, following the lock order.
  m_shard.buffers.Insert(buffer, COutputBuffer::HashOf(buffer->Bytes()));
}

COutputBuffer* CSessionMap::TakeBuffer(CShard& shard, const void* bytes) noexcept {
  const CExclusiveHold hold(shard.buffersLock);
  return static_cast<COutputBuffer*>(shard.buffers.Remove(COutputBuffer::HashOf(bytes), [=](CChainLink& link) {
    return static_cast<COutputBuffer&>(link).Bytes() == bytes;
  }));
}

bool CSessionMap::ReleaseBuffer(std::int32_t nHandle, const void* bytes) noexcept {
  if (bytes == nullptr) return false;
  CShard& own = ShardOf(nHandle);
  const CSharedHold hold(own.sessionsLock);
  if (FindLocked(own, nHandle) == nullptr) return false;
  // Hosts mostly give a buffer back through the session that made it; any
  // open session may give back any buffer.
  COutputBuffer* buffer = TakeBuffer(own, bytes);
  // The caller's shard was searched first and is skipped here. Each other shard's buffer lock is
  // taken and released in turn.
  for (std::size_t i = 0; buffer == nullptr && i < kShards; ++i) {
    if (&m_shards[i] != &own) buffer = TakeBuffer(m_shards[i], bytes);
  }
  if (buffer == nullptr) return false;
  // The spare goes to the caller's shard, which need not be the shard that recorded the buffer.
  SpareOrRelease(own, buffer);
  return true;
}

void CSessionMap::SpareOrRelease(CShard& shard, COutputBuffer* buffer) noexcept {
  buffer->Wipe();
  const std::size_t spareClass = COutputBuffer::SpareClassOf(buffer->Capacity());
  COutputBuffer* empty = nullptr;
  // The shard is open while its session lock is held, so the teardown has
  // not emptied these slots yet.
  if (spareClass < COutputBuffer::kSpareClasses &&
      shard.spares[spareClass].compare_exchange_strong(empty, buffer, std::memory_order_release)) {
    return;
  }
  // A full slot or a large capacity sends the buffer back to the heap.
  buffer->WipeAndRelease();
}

#ifdef QOR_TEST_SEAMS
std::size_t CSessionMap::Count() noexcept {
  std::size_t count = 0;
  for (CShard& shard : m_shards) {
    const CSharedHold hold(shard.sessionsLock);
    count += shard.sessions.Count();
  }
  return count;
}

std::size_t CSessionMap::BufferCount() noexcept {
  std::size_t count = 0;
  for (CShard& shard : m_shards) {
    const CExclusiveHold hold(shard.buffersLock);
    count += shard.buffers.Count();
  }
  return count;
}
#endif

void CSessionMap::Teardown() noexcept {
  for (CShard& shard : m_shards) {
    CChainLink* sessions = nullptr;
    CChainLink* buffers = nullptr;
    {
      const CExclusiveHold hold(shard.sessionsLock);
      sessions = shard.sessions.TakeAll();
      shard.sessions.ReleaseStorage();
      // The buffer lock is nested inside the session lock, as the lock order requires.
      const CExclusiveHold buffersHold(shard.buffersLock);
      buffers = shard.buffers.TakeAll();
      shard.buffers.ReleaseStorage();
      // Spare buffers, wiped already, go with the ones still out.
      for (std::atomic<COutputBuffer*>& spare : shard.spares) {
        if (COutputBuffer* buffer = spare.exchange(nullptr, std::memory_order_acquire)) {
          // Spares are linked through their own pNext onto the list of buffers still out.
          buffer->pNext = buffers;
          buffers = buffer;
        }
      }
    }
    // Destroyed after both locks are released, because key release takes the registry's lock.
    DestroySessions(sessions);
    ForEachTaken(buffers, [](CChainLink* link) { static_cast<COutputBuffer*>(link)->WipeAndRelease(); });
  }
}

#if !defined(_WIN32)
void CSessionMap::LockForFork() noexcept {
  // All session locks are taken before any buffer lock, matching the lock order; UnlockInParent
  // releases them in reverse.
  for (CShard& shard : m_shards) shard.sessionsLock.LockForFork();
  for (CShard& shard : m_shards) shard.buffersLock.LockForFork();
}

void CSessionMap::UnlockInParent() noexcept {
  for (CShard& shard : m_shards) shard.buffersLock.UnlockInParent();
  for (CShard& shard : m_shards) shard.sessionsLock.UnlockInParent();
}

void CSessionMap::ResetInChild() noexcept {
  for (CShard& shard : m_shards) {
    shard.buffersLock.ResetInChild();
    shard.sessionsLock.ResetInChild();
  }
}
#endif

}  // namespace qor
