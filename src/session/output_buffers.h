// The output buffers handed to hosts and not yet given back, with their
// sizes. Keeping the record lets the module refuse to release an address it
// never handed out (or released already), and wipe every buffer, the one a
// host gives back and the ones it forgot at unload, before the memory goes
// back to the heap: deciphered plaintext must not linger in freed memory.
// The record is cut into shards by address region, each with its own lock,
// so that threads handing out and taking back buffers at the same time
// seldom meet on one lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "support/module_heap.h"
#include "support/module_mutex.h"

namespace qor {

class COutputBuffers {
 public:
  COutputBuffers() = default;
  COutputBuffers(const COutputBuffers&) = delete;
  COutputBuffers& operator=(const COutputBuffers&) = delete;
  ~COutputBuffers();  // wipes and releases every buffer still out

  // Records a buffer of `size` bytes from HeapAllocate as handed out. On
  // std::bad_alloc the buffer is not recorded and still belongs to the
  // caller.
  void Record(void* buffer, std::size_t size);

  // Wipes and releases a recorded buffer; false, releasing nothing, for any
  // other address.
  bool Release(void* buffer) noexcept;

  std::size_t Count() const;

  void LockForFork();
  void UnlockAfterFork() noexcept;

 private:
  using Table = std::unordered_map<void*, std::size_t, std::hash<void*>, std::equal_to<void*>,
                                   HeapAllocator<std::pair<void* const, std::size_t>>>;

  struct alignas(64) Shard {
    mutable CModuleMutex mutex;
    Table buffers;
  };
  // The fork handler holds every module lock at once, these among them;
  // ThreadSanitizer follows at most 64 locks held by one thread.
  static constexpr std::size_t kShards = 32;

  Shard& ShardOf(const void* buffer) noexcept;

  std::array<Shard, kShards> m_shards;
};

// Wipes `size` bytes of a block from HeapAllocate and releases it.
void WipeAndRelease(void* block, std::size_t size) noexcept;

// The module's one instance, built at load and torn down at unload.
extern COutputBuffers& g_outputBuffers;

}  // namespace qor
