// Every entry point passes through this gate. When the module's state is torn
// down, at unload or at process exit, the gate closes first and the teardown
// waits for the calls already inside to leave; calls that arrive later (a
// host thread still running while exit() runs the module's destructors)
// return their failure result without touching released state.
#pragma once

#include <atomic>
#include <cstdint>

namespace qor {

class CEntryGate {
 public:
  // False when the gate has closed; the call must then return at once.
  bool Enter() noexcept {
    // Checked once before counting, so that calls arriving after the close
    // never touch the count the teardown is waiting on; and once after, for
    // a call that counted itself just as the gate closed.
    if (m_closed.load(std::memory_order_relaxed)) return false;
    m_inside.fetch_add(1, std::memory_order_seq_cst);
    if (m_closed.load(std::memory_order_seq_cst)) {
      Leave();
      return false;
    }
    return true;
  }

  void Leave() noexcept { m_inside.fetch_sub(1, std::memory_order_release); }

  // Closes the gate for good and waits until no call is inside.
  void CloseAndDrain() noexcept;

  // In a forked child the calls that were inside belong to threads the child
  // does not have; none of them will ever leave.
  void ForgetCallsInsideAfterFork() noexcept { m_inside.store(0, std::memory_order_relaxed); }

 private:
  std::atomic<std::int64_t> m_inside{0};
  std::atomic<bool> m_closed{false};
};

// Constant-initialised, never destroyed: valid before the module's other
// state is built and after it is gone.
extern constinit CEntryGate g_entryGate;

// RAII pass through the gate for one call.
class CEntryPass {
 public:
  CEntryPass() noexcept : m_entered(g_entryGate.Enter()) {}
  CEntryPass(const CEntryPass&) = delete;
  CEntryPass& operator=(const CEntryPass&) = delete;
  ~CEntryPass() {
    if (m_entered) g_entryGate.Leave();
  }
  explicit operator bool() const noexcept { return m_entered; }

 private:
  bool m_entered;
};

}  // namespace qor
