// The module's process-wide state, built at load in this order and torn down
// by one owner: first the entry gate closes and the calls still inside are
// waited for, then the sessions go (wiping their keys), then the output
// buffers the host never gave back (wiped), then the key record. A host
// thread that calls in while exit() runs this finds the gate closed and gets
// its failure result, never released state.
//
// The state objects live in storage the compiler does not destroy on its
// own, so that the teardown alone decides the order. (When a Windows process
// ends, the DLL's entry point runs none of this: the other threads are gone,
// with whatever locks they held, and the system reclaims everything.)
#include <mutex>
#include <new>

#if !defined(_WIN32)
#include <pthread.h>
#endif

#include "session/cipher_key.h"
#include "session/output_buffers.h"
#include "session/session_map.h"
#include "support/entry_gate.h"
#include "support/module_mutex.h"

namespace qor {
namespace {

template <class T>
class CModuleGlobal {
 public:
  CModuleGlobal() { ::new (static_cast<void*>(m_storage)) T(); }
  T& Get() noexcept { return *std::launder(reinterpret_cast<T*>(m_storage)); }
  void Destroy() noexcept { Get().~T(); }

 private:
  alignas(T) unsigned char m_storage[sizeof(T)];
};

CModuleGlobal<CCipherKeyRegistry> s_cipherKeys;
CModuleGlobal<COutputBuffers> s_outputBuffers;
CModuleGlobal<CSessionMap> s_sessionMap;

// Fork handlers stay registered until the unload has finished; after the
// teardown they must leave the released state alone.
constinit std::atomic<bool> g_stateReleased{false};

}  // namespace

CCipherKeyRegistry& g_cipherKeys = s_cipherKeys.Get();
COutputBuffers& g_outputBuffers = s_outputBuffers.Get();
CSessionMap& g_sessionMap = s_sessionMap.Get();

namespace {

struct CModuleTeardown {
  CModuleTeardown() = default;
  CModuleTeardown(const CModuleTeardown&) = delete;
  CModuleTeardown& operator=(const CModuleTeardown&) = delete;
  ~CModuleTeardown() {
    g_entryGate.CloseAndDrain();
    g_stateReleased.store(true, std::memory_order_release);
    s_sessionMap.Destroy();
    s_outputBuffers.Destroy();
    s_cipherKeys.Destroy();
  }
};

// Defined after the state, so destroyed before it.
CModuleTeardown g_teardown;

#if !defined(_WIN32)
// A host may fork while other threads are inside the module. The child has
// only the forking thread, so a lock another thread held at that moment
// would stay locked in the child for ever. Taking every module lock around
// fork() means the child inherits them free, with the state they guard
// consistent; the forking thread itself passes through them meanwhile, for
// fork handlers of the host's that call the module.
void PrepareFork() noexcept {
  if (g_stateReleased.load(std::memory_order_acquire)) return;
  g_cipherKeys.LockForFork();
  g_outputBuffers.LockForFork();
  g_sessionMap.LockForFork();
  BeginFork();
}

void ResumeInParent() noexcept {
  if (g_stateReleased.load(std::memory_order_acquire)) return;
  EndFork();
  g_sessionMap.UnlockAfterFork();
  g_outputBuffers.UnlockAfterFork();
  g_cipherKeys.UnlockAfterFork();
}

void ResumeInChild() noexcept {
  if (g_stateReleased.load(std::memory_order_acquire)) return;
  g_entryGate.ForgetCallsInsideAfterFork();
  ResumeInParent();
}

[[maybe_unused]] const int g_forkHandlers =
    pthread_atfork(PrepareFork, ResumeInParent, ResumeInChild);
#endif

}  // namespace
}  // namespace qor
