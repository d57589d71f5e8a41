#include "support/entry_gate.h"

#include <functional>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#endif

namespace qor {

constinit CEntryGate g_entryGate;

std::size_t CEntryGate::SlotOfThisThread() noexcept {
  // The processor the thread runs on, where the system says so cheaply:
  // threads running at the same moment are on different processors, so they
  // never share a slot (a thread that moves before it leaves still leaves
  // the slot it entered). Hashed thread ids, used where no processor number
  // is to be had, let two threads share a slot one time in sixteen.
#if defined(_WIN32)
  return static_cast<std::size_t>(GetCurrentProcessorNumber()) % kSlots;
#elif defined(__linux__)
  const int cpu = sched_getcpu();
  if (cpu >= 0) return static_cast<std::size_t>(cpu) % kSlots;
#endif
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
