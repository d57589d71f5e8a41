// The process-wide table of open sessions and of the output buffers handed
// out through them, cut into shards by handle. Each shard has one lock for
// its sessions, which every call on one of them holds shared from the lookup
// to its last step and every change holds exclusively, and one lock for the
// buffers handed out through its sessions. Threads working on different
// sessions thus share no lock and write no common cache line; a session's
// key is replaced only while no call on the session runs, so calls count
// nothing; and the teardown, by taking each shard's lock, waits for the calls
// inside, while ModuleTornDown() turns away those that come later.
//
// A shard also holds a spare small output buffer of each size given back
// through its sessions, wiped, for its next calls: a host's heap may serve every thread
// from one lock (wine's does), and two threads making 64-byte calls on two
// sessions then ran slower than one.
//
// Lock order: a shard's session lock, then any shard's buffer lock, then the
// key registry's. Keys are prepared before, and released after, a session
// lock is held.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "session/crypt_session.h"
#include "session/output_buffer.h"
#include "session/prepared_key.h"
#include "support/chain_table.h"
#include "support/module_lock.h"

namespace qor {

class CSessionMap {
  struct CShard;

 public:
  constexpr CSessionMap() noexcept = default;
  CSessionMap(const CSessionMap&) = delete;
  CSessionMap& operator=(const CSessionMap&) = delete;

  // A new session with the empty key under the next handle; 0 when memory
  // ran out (no handle is used up then), every handle up to 2^31 - 1 has
  // been issued, or the module is torn down.
  std::int32_t Open() noexcept;

  bool Contains(std::int32_t nHandle) noexcept;

  // Prepares the key and gives it to the session. False, changing nothing,
  // when the handle names no open session or memory ran out.
  bool SetPrivateKey(std::int32_t nHandle, const char* key) noexcept;
  bool SetSessionKey(std::int32_t nHandle, const char* key) noexcept;

  // Removes and destroys the session; false when the handle named none.
  bool Close(std::int32_t nHandle) noexcept;
  // Closes every session open when it looks at its shard.
  void CloseAll() noexcept;

  // One data call on an open session: holds the session's shard shared from
  // the lookup until it is destroyed.
  class CDataCall {
   public:
    CDataCall(CSessionMap& map, std::int32_t nHandle) noexcept;
    CDataCall(const CDataCall&) = delete;
    CDataCall& operator=(const CDataCall&) = delete;
    ~CDataCall();

    explicit operator bool() const noexcept { return m_pSession != nullptr; }
    const BlowfishPreparedKey& PrivateKey() const noexcept { return m_pSession->m_pPrivateKey->Prepared(); }
    // A buffer for `bytes` bytes, the shard's spare or new; null when memory
    // ran out.
    COutputBuffer* NewBuffer(std::size_t bytes) noexcept;
    // Records a filled buffer as handed out; never fails.
    void Record(COutputBuffer* buffer) noexcept;

   private:
    CShard& m_shard;
    const CCryptSession* m_pSession;
  };

  // Wipes and releases a buffer handed out through any session. False,
  // releasing nothing, when the handle names no open session or the address
  // is none the module has out (null, foreign, released already).
  bool ReleaseBuffer(std::int32_t nHandle, const void* bytes) noexcept;

  // Destroys every session and buffer (wiping them), shard by shard, each
  // once the calls inside it are done. Runs after ModuleTornDown() is set,
  // which turns away every later call.
  void Teardown() noexcept;

#if !defined(_WIN32)
  void LockForFork() noexcept;
  void UnlockInParent() noexcept;
  void ResetInChild() noexcept;
#endif

#ifdef QOR_TEST_SEAMS
  // How many sessions are open and how many buffers are out, for the tests
  // that check nothing is lost; the module itself never counts them.
  std::size_t Count() noexcept;
  std::size_t BufferCount() noexcept;

  // The handle the next Open will issue.
  void SetNextHandleForTesting(std::uint32_t nNextHandle) noexcept {
    m_nNextHandle.store(nNextHandle, std::memory_order_relaxed);
  }
#endif

 private:
  struct alignas(64) CShard {
    CModuleLock sessionsLock;
    CChainTable sessions;
    CModuleMutex buffersLock;
    CChainTable buffers;
    // One wiped spare buffer for each small capacity (64 .. 8192 bytes): at
    // most 16 KiB a shard, 256 KiB in all. Taken and given back with one
    // atomic exchange, no lock.
    std::array<std::atomic<COutputBuffer*>, COutputBuffer::kSpareClasses> spares{};
  };
  static constexpr std::size_t kShards = 16;

  // Consecutive handles fall in different shards.
  CShard& ShardOf(std::int32_t nHandle) noexcept { return m_shards[static_cast<std::uint32_t>(nHandle) % kShards]; }
  static CCryptSession* FindLocked(CShard& shard, std::int32_t nHandle) noexcept;
  static COutputBuffer* TakeBuffer(CShard& shard, const void* bytes) noexcept;
  static void Destroy(CCryptSession* session) noexcept;
  // Destroys a list of sessions that TakeAll returned.
  static void DestroySessions(CChainLink* sessions) noexcept;
  static void SpareOrRelease(CShard& shard, COutputBuffer* buffer) noexcept;
  static_assert(std::atomic<COutputBuffer*>::is_always_lock_free);

  std::array<CShard, kShards> m_shards{};
  // The next handle to issue; past 2^31 - 1 no handle is left, and the
  // counter never wraps into handles in use.
  std::atomic<std::uint32_t> m_nNextHandle{1};
  static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
};

// The module's one instance: constant-initialised and never destroyed, so
// its locks are valid before the module's first call and after its teardown.
extern constinit CSessionMap g_sessionMap;

}  // namespace qor
