#include "support/entry_gate.h"

#include <functional>
#include <thread>

namespace qor {

constinit CEntryGate g_entryGate;

std::size_t CEntryGate::SlotOfThisThread() noexcept {
  // Thread ids are often addresses, alike in their low bits: a multiplicative
  // hash spreads them over the slots.
  const std::uint64_t id = std::hash<std::thread::id>{}(std::this_thread::get_id());
  return static_cast<std::size_t>((id * 0x9E3779B97F4A7C15u) >> 60) % kSlots;
}

void CEntryGate::CloseAndDrain() noexcept {
  m_closed.store(true, std::memory_order_seq_cst);
  // The calls inside are bounded work (the longest enciphers one buffer);
  // none of them waits for anything the tearing-down thread holds.
  for (const Slot& slot : m_slots) {
    while (slot.inside.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  }
}

void CEntryGate::ForgetCallsInsideAfterFork() noexcept {
  for (Slot& slot : m_slots) slot.inside.store(0, std::memory_order_relaxed);
}

}  // namespace qor
