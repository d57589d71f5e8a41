// The module's locks, built straight on the system's primitives and
// initialised statically, so nothing is created on first use and no thread
// runtime sits under them: CModuleLock, a reader-writer lock (an SRW lock on
// Windows, a POSIX rwlock elsewhere) that any number of threads may hold
// shared and one exclusively; and CModuleMutex, for state only ever held
// exclusively (an SRW lock held exclusively on Windows, a POSIX mutex
// elsewhere, whose lock and unlock are one atomic operation each where an
// rwlock's exclusive pair takes several; a data call takes one twice).
//
// Around fork() the module's fork handler holds every module lock on behalf
// of the forking thread, and that thread alone passes through them: a host
// that registered fork handlers of its own before it loaded the module, and
// calls the module from them, would otherwise wait for ever on a lock its own
// thread holds.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace qor {

class CModuleLock {
 public:
  constexpr CModuleLock() noexcept = default;
  CModuleLock(const CModuleLock&) = delete;
  CModuleLock& operator=(const CModuleLock&) = delete;
  // Never destroyed: locks live in static storage for the whole load.

  void Lock() noexcept;
  void Unlock() noexcept;
  void LockShared() noexcept;
  void UnlockShared() noexcept;

#if !defined(_WIN32)
  // Only the fork handlers call these.
  void LockForFork() noexcept { pthread_rwlock_wrlock(&m_lock); }
  void UnlockInParent() noexcept { pthread_rwlock_unlock(&m_lock); }
  // The child's thread has another thread id than the one that locked, and
  // an rwlock tells its writer by that id: it is made afresh instead.
  void ResetInChild() noexcept;
#endif

 private:
#if defined(_WIN32)
  SRWLOCK m_lock = SRWLOCK_INIT;
#elif defined(PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP)
  // Writers first: a thread closing a session must not wait for ever behind
  // threads that keep calling on its neighbours. No thread ever takes one of
  // these locks shared twice, which this kind does not allow.
  pthread_rwlock_t m_lock = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
#else
  pthread_rwlock_t m_lock = PTHREAD_RWLOCK_INITIALIZER;
#endif
};

class CModuleMutex {
 public:
  constexpr CModuleMutex() noexcept = default;
  CModuleMutex(const CModuleMutex&) = delete;
  CModuleMutex& operator=(const CModuleMutex&) = delete;

  void Lock() noexcept;
  void Unlock() noexcept;

#if !defined(_WIN32)
  // Only the fork handlers call these; the child makes it afresh, as it does
  // the rwlocks, rather than unlock what another thread id locked.
  void LockForFork() noexcept { pthread_mutex_lock(&m_lock); }
  void UnlockInParent() noexcept { pthread_mutex_unlock(&m_lock); }
  void ResetInChild() noexcept;
#endif

 private:
#if defined(_WIN32)
  SRWLOCK m_lock = SRWLOCK_INIT;
#else
  pthread_mutex_t m_lock = PTHREAD_MUTEX_INITIALIZER;
#endif
};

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
