// The module's locks, one template over the system's primitives, initialised
// statically, so nothing is created on first use and no thread runtime sits
// under them: CModuleLock, a reader-writer lock (an SRW lock on Windows, a
// POSIX rwlock elsewhere), and CModuleMutex, held only exclusively (an SRW
// lock on Windows, a POSIX mutex elsewhere).
//
// Around fork() the module's fork handler holds every module lock on behalf
// of the forking thread, and that thread alone passes through them: a host
// that registered fork handlers of its own before it loaded the module, and
// calls the module from them, would otherwise wait for ever on a lock its own
// thread holds.
#pragma once

#include <atomic>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace qor {

#if !defined(_WIN32)
// Set only between BeginFork and EndFork. Another thread that reads the flag
// set finds a different thread recorded and waits on the lock as usual; only
// the forking thread, which holds every lock already, matches.
extern std::atomic<bool> g_forkInProgress;
bool IsForkingThread() noexcept;

// True only in the forking thread, between BeginFork and EndFork, when it
// holds every module lock already and passes through them. Read on every
// lock and unlock: the flag inline, the thread only while a fork is on.
inline bool HeldForForkingThread() noexcept {
  return g_forkInProgress.load(std::memory_order_acquire) && IsForkingThread();
}
// For a lock the child makes afresh: tells ThreadSanitizer that the forking
// thread let go of the hold it took for the fork.
void ForgetForkHold(void* lock) noexcept;
#endif

// The system primitives under the module's locks.
#if defined(_WIN32)
struct CSystemRwLock {
  SRWLOCK lock = SRWLOCK_INIT;
  void Lock() noexcept { AcquireSRWLockExclusive(&lock); }
  void Unlock() noexcept { ReleaseSRWLockExclusive(&lock); }
  void LockShared() noexcept { AcquireSRWLockShared(&lock); }
  void UnlockShared() noexcept { ReleaseSRWLockShared(&lock); }
};
// An SRW lock held only exclusively is Windows' mutex.
struct CSystemMutex {
  SRWLOCK lock = SRWLOCK_INIT;
  void Lock() noexcept { AcquireSRWLockExclusive(&lock); }
  void Unlock() noexcept { ReleaseSRWLockExclusive(&lock); }
};
#else
struct CSystemRwLock {
#if defined(PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP)
  // Writers first: a thread closing a session must not wait for ever behind
  // threads that keep calling on its neighbours. No thread ever takes one of
  // these locks shared twice, which this kind does not allow.
  pthread_rwlock_t lock = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
#else
  pthread_rwlock_t lock = PTHREAD_RWLOCK_INITIALIZER;
#endif
  void Lock() noexcept { pthread_rwlock_wrlock(&lock); }
  void Unlock() noexcept { pthread_rwlock_unlock(&lock); }
  void LockShared() noexcept { pthread_rwlock_rdlock(&lock); }
  void UnlockShared() noexcept { pthread_rwlock_unlock(&lock); }
  void Reset() noexcept;
};
struct CSystemMutex {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  void Lock() noexcept { pthread_mutex_lock(&lock); }
  void Unlock() noexcept { pthread_mutex_unlock(&lock); }
  void Reset() noexcept { pthread_mutex_init(&lock, nullptr); }
};
#endif

// A module lock over one system primitive, which it initialises statically.
template <class TPrimitive>
class CModuleLockOver {
 public:
  constexpr CModuleLockOver() noexcept = default;
  CModuleLockOver(const CModuleLockOver&) = delete;
  CModuleLockOver& operator=(const CModuleLockOver&) = delete;
  // Never destroyed: locks live in static storage for the whole load.

  void Lock() noexcept {
    if (!ForkingThread()) m_primitive.Lock();
  }
  void Unlock() noexcept {
    if (!ForkingThread()) m_primitive.Unlock();
  }
  void LockShared() noexcept requires requires(TPrimitive& p) { p.LockShared(); }
  {
    if (!ForkingThread()) m_primitive.LockShared();
  }
  void UnlockShared() noexcept requires requires(TPrimitive& p) { p.UnlockShared(); }
  {
    if (!ForkingThread()) m_primitive.UnlockShared();
  }

#if !defined(_WIN32)
  // Only the fork handlers call these. The child's thread has another thread
  // id than the one that locked, and a lock may tell its holder by that id:
  // the child makes it afresh instead of unlocking it.
  void LockForFork() noexcept { m_primitive.Lock(); }
  void UnlockInParent() noexcept { m_primitive.Unlock(); }
  void ResetInChild() noexcept {
    ForgetForkHold(&m_primitive.lock);
    m_primitive.Reset();
  }
#endif

 private:
  static bool ForkingThread() noexcept {
#if defined(_WIN32)
    return false;
#else
    return HeldForForkingThread();
#endif
  }

  TPrimitive m_primitive{};
};

// Any number of threads may hold it shared, one exclusively.
using CModuleLock = CModuleLockOver<CSystemRwLock>;
// For state only ever held exclusively: a POSIX mutex's lock and unlock are
// one atomic operation each where an rwlock's exclusive pair takes several
// (a data call takes one twice).
using CModuleMutex = CModuleLockOver<CSystemMutex>;

// Scoped holds.
template <class TLock>
class CExclusiveHold {
 public:
  explicit CExclusiveHold(TLock& lock) noexcept : m_lock(lock) { m_lock.Lock(); }
  CExclusiveHold(const CExclusiveHold&) = delete;
  CExclusiveHold& operator=(const CExclusiveHold&) = delete;
  ~CExclusiveHold() { m_lock.Unlock(); }

 private:
  TLock& m_lock;
};

class CSharedHold {
 public:
  explicit CSharedHold(CModuleLock& lock) noexcept : m_lock(lock) { m_lock.LockShared(); }
  CSharedHold(const CSharedHold&) = delete;
  CSharedHold& operator=(const CSharedHold&) = delete;
  ~CSharedHold() { m_lock.UnlockShared(); }

 private:
  CModuleLock& m_lock;
};

#if !defined(_WIN32)
// The fork handler calls BeginFork after taking every module lock, and
// EndFork before giving them back (or making them afresh in the child).
void BeginFork() noexcept;
void EndFork() noexcept;
#endif

}  // namespace qor
