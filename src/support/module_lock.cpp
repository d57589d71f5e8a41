#include "support/module_lock.h"

#include <atomic>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace qor {

#if !defined(_WIN32)

constinit std::atomic<bool> g_forkInProgress{false};

namespace {

constinit std::atomic<pthread_t> g_forkingThread{};

}  // namespace

bool IsForkingThread() noexcept {
  return pthread_equal(g_forkingThread.load(std::memory_order_relaxed), pthread_self()) != 0;
}

// ThreadSanitizer does not take a lock made afresh for unlocked.
void ForgetForkHold([[maybe_unused]] void* lock) noexcept {
#if defined(__SANITIZE_THREAD__)
  __tsan_mutex_pre_unlock(lock, 0);
  __tsan_mutex_post_unlock(lock, 0);
#endif
}

void CSystemRwLock::Reset() noexcept {
  pthread_rwlockattr_t attributes;
  pthread_rwlockattr_init(&attributes);
#if defined(PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP)
  pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
#endif
  pthread_rwlock_init(&lock, &attributes);
  pthread_rwlockattr_destroy(&attributes);
}

void BeginFork() noexcept {
  g_forkingThread.store(pthread_self(), std::memory_order_relaxed);
  g_forkInProgress.store(true, std::memory_order_release);
}

void EndFork() noexcept { g_forkInProgress.store(false, std::memory_order_release); }

#endif

}  // namespace qor
