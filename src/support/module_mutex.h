// The lock every piece of module state is guarded by. It is a plain mutex,
// except while the process forks: then the module's fork handler holds every
// module lock on behalf of the forking thread, and that thread alone passes
// through them. A host that registered its own fork handlers before it loaded
// the module, and calls the module from them, would otherwise wait for ever
// on a lock its own thread holds.
#pragma once

#include <mutex>

namespace qor {

class CModuleMutex {
 public:
  void lock();
  void unlock() noexcept;

  // Only the fork handlers call these: the lock is taken or given back for
  // real, whatever thread is forking.
  void LockForFork() { m_mutex.lock(); }
  void UnlockAfterFork() noexcept { m_mutex.unlock(); }

 private:
  std::mutex m_mutex;
};

// The fork handler calls BeginFork after taking every module lock, and
// EndFork (in parent and child) before giving them back. Between the two,
// CModuleMutex lets the forking thread through without locking.
void BeginFork() noexcept;
void EndFork() noexcept;

}  // namespace qor
