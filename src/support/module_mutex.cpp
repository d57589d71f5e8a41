#include "support/module_mutex.h"

#include <atomic>

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace qor {
namespace {

#if !defined(_WIN32)
// Set only between BeginFork and EndFork. Another thread that reads the flag
// set finds a different thread recorded and waits on the mutex as usual;
// only the forking thread, which holds every lock already, matches.
constinit std::atomic<bool> g_forkInProgress{false};
constinit std::atomic<pthread_t> g_forkingThread{};

bool HeldForThisThread() noexcept {
  return g_forkInProgress.load(std::memory_order_acquire) &&
         pthread_equal(g_forkingThread.load(std::memory_order_relaxed), pthread_self()) != 0;
}
#else
constexpr bool HeldForThisThread() noexcept { return false; }
#endif

}  // namespace

void CModuleMutex::lock() {
  if (!HeldForThisThread()) m_mutex.lock();
}

void CModuleMutex::unlock() noexcept {
  if (!HeldForThisThread()) m_mutex.unlock();
}

#if !defined(_WIN32)
void BeginFork() noexcept {
  g_forkingThread.store(pthread_self(), std::memory_order_relaxed);
  g_forkInProgress.store(true, std::memory_order_release);
}

void EndFork() noexcept { g_forkInProgress.store(false, std::memory_order_release); }
#else
void BeginFork() noexcept {}
void EndFork() noexcept {}
#endif

}  // namespace qor
