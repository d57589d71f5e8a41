#include "session/output_buffers.h"

#include <mutex>

#include "support/secure_wipe.h"

namespace qor {

void WipeAndRelease(void* block, std::size_t size) noexcept {
  SecureWipe(block, size);
  HeapRelease(block);
}

COutputBuffers::~COutputBuffers() {
  for (const Shard& shard : m_shards) {
    for (const auto& [buffer, size] : shard.buffers) WipeAndRelease(buffer, size);
  }
}

COutputBuffers::Shard& COutputBuffers::ShardOf(const void* buffer) noexcept {
  // By the 64 MiB region the block lies in. A heap that gives each thread an
  // arena of its own (glibc's thread arenas are 64 MiB regions, usually side
  // by side) then keeps each thread's buffers in a shard of their own, so
  // threads calling at the same time seldom take the same lock. A hash of
  // the whole address spread every thread over every shard, and two threads
  // on two sessions met on nearly every call.
  const auto region = reinterpret_cast<std::uintptr_t>(buffer) >> 26;
  return m_shards[static_cast<std::size_t>(region % kShards)];
}

void COutputBuffers::Record(void* buffer, std::size_t size) {
  Shard& shard = ShardOf(buffer);
  std::lock_guard lock(shard.mutex);
  shard.buffers.emplace(buffer, size);
}

bool COutputBuffers::Release(void* buffer) noexcept {
  std::size_t size = 0;
  {
    Shard& shard = ShardOf(buffer);
    std::lock_guard lock(shard.mutex);
    const auto found = shard.buffers.find(buffer);
    if (found == shard.buffers.end()) return false;
    size = found->second;
    shard.buffers.erase(found);
  }
  WipeAndRelease(buffer, size);
  return true;
}

std::size_t COutputBuffers::Count() const {
  std::size_t count = 0;
  for (const Shard& shard : m_shards) {
    std::lock_guard lock(shard.mutex);
    count += shard.buffers.size();
  }
  return count;
}

void COutputBuffers::LockForFork() {
  for (Shard& shard : m_shards) shard.mutex.LockForFork();
}

void COutputBuffers::UnlockAfterFork() noexcept {
  for (Shard& shard : m_shards) shard.mutex.UnlockAfterFork();
}

}  // namespace qor
