#include "support/entry_gate.h"

#include <thread>

namespace qor {

constinit CEntryGate g_entryGate;

void CEntryGate::CloseAndDrain() noexcept {
  m_closed.store(true, std::memory_order_seq_cst);
  // The calls inside are bounded work (the longest enciphers one buffer);
  // none of them waits for anything the tearing-down thread holds.
  while (m_inside.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

}  // namespace qor
