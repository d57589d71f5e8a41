// Every entry point passes through this gate. When the module's state is torn
// down, at unload or at process exit, the gate closes first and the teardown
// waits for the calls already inside to leave; calls that arrive later (a
// host thread still running while exit() runs the module's destructors)
// return their failure result without touching released state.
//
// The calls inside are counted in one of several slots, each on a cache line
// of its own and picked by the processor the calling thread runs on, so that
// threads calling at the same time do not pass one counter's cache line back
// and forth.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qor {

class CEntryGate {
 public:
  static constexpr std::size_t kClosed = static_cast<std::size_t>(-1);

  // The slot the call counted itself in, or kClosed when the gate has closed
  // and the call must return at once.
  std::size_t Enter() noexcept {
    // Checked once before counting, so that calls arriving after the close
    // never touch the counts the teardown is waiting on; and once after, for
    // a call that counted itself just as the gate closed.
    if (m_closed.load(std::memory_order_relaxed)) return kClosed;
    const std::size_t slot = SlotOfThisThread();
    m_slots[slot].inside.fetch_add(1, std::memory_order_seq_cst);
    if (m_closed.load(std::memory_order_seq_cst)) {
      Leave(slot);
      return kClosed;
    }
    return slot;
  }

  void Leave(std::size_t slot) noexcept {
    m_slots[slot].inside.fetch_sub(1, std::memory_order_release);
  }

  // Closes the gate for good and waits until no call is inside.
  void CloseAndDrain() noexcept;

  // In a forked child the calls that were inside belong to threads the child
  // does not have; none of them will ever leave.
  void ForgetCallsInsideAfterFork() noexcept;

 private:
  static constexpr std::size_t kSlots = 16;
  static std::size_t SlotOfThisThread() noexcept;

  struct alignas(64) Slot {
    std::atomic<std::int64_t> inside{0};
  };
  std::array<Slot, kSlots> m_slots{};
  std::atomic<bool> m_closed{false};
};

// Constant-initialised, never destroyed: valid before the module's other
// state is built and after it is gone.
extern constinit CEntryGate g_entryGate;

// RAII pass through the gate for one call.
class CEntryPass {
 public:
  CEntryPass() noexcept : m_slot(g_entryGate.Enter()) {}
  CEntryPass(const CEntryPass&) = delete;
  CEntryPass& operator=(const CEntryPass&) = delete;
  ~CEntryPass() {
    if (m_slot != CEntryGate::kClosed) g_entryGate.Leave(m_slot);
  }
  explicit operator bool() const noexcept { return m_slot != CEntryGate::kClosed; }

 private:
  std::size_t m_slot;
};

}  // namespace qor
