// The end of the module's state, in one place. At unload, or when exit()
// runs the module's static destructors, the teardown first sets one flag
// (ModuleTornDown()) that every later call reads under the lock it takes, and
// returns its failure result on; then it takes each shard of the session
// table in turn, which waits for the calls inside, and destroys its sessions
// and the output buffers the host never gave back, wiping both. Then the key
// registry and the heap's cached large blocks go. The state itself lives in
// constant-initialised storage that is never destroyed, so a host thread that
// calls in after the teardown meets valid locks and the flag.
//
// When a Windows process ends, the DLL's entry point runs none of this: the
// other threads are gone, with whatever locks they held, and the system
// reclaims everything (support/windows_dll_entry.cpp).
#if !defined(_WIN32)
#include <pthread.h>
#endif

#include <atomic>

#include "session/module_state.h"
#include "session/prepared_key.h"
#include "session/session_map.h"
#include "support/module_heap.h"

namespace qor {

constinit std::atomic<bool> g_moduleTornDown{false};

namespace {

struct CModuleTeardown {
  CModuleTeardown() = default;
  CModuleTeardown(const CModuleTeardown&) = delete;
  CModuleTeardown& operator=(const CModuleTeardown&) = delete;
  ~CModuleTeardown() {
    g_moduleTornDown.store(true, std::memory_order_release);
    g_sessionMap.Teardown();
    g_keyRegistry.Teardown();
    ReleaseCachedBlocks();
  }
};

CModuleTeardown g_teardown;

#if !defined(_WIN32)
// A host may fork while other threads are inside the module. The child has
// only the forking thread, so a lock another thread held at that moment
// would stay locked in the child for ever. Taking every module lock around
// fork() waits for the calls inside to finish and hands the child free locks
// over consistent state; the forking thread itself passes through them
// meanwhile, for fork handlers of the host's that call the module. The
// handlers stay registered until the unload has finished, and may run after
// the teardown: the locks outlive it, and a child then finds the module torn
// down as the parent left it.
void PrepareFork() noexcept {
  g_sessionMap.LockForFork();
  g_keyRegistry.Lock().LockForFork();
  BeginFork();
}

void ResumeInParent() noexcept {
  EndFork();
  g_keyRegistry.Lock().UnlockInParent();
  g_sessionMap.UnlockInParent();
}

void ResumeInChild() noexcept {
  EndFork();
  g_keyRegistry.Lock().ResetInChild();
  g_sessionMap.ResetInChild();
}

[[maybe_unused]] const int g_forkHandlers = pthread_atfork(PrepareFork, ResumeInParent, ResumeInChild);
#endif

}  // namespace
}  // namespace qor
