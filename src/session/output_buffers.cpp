#include "session/output_buffers.h"

#include <mutex>

#include "support/secure_wipe.h"

namespace qor {

void WipeAndRelease(void* block, std::size_t size) noexcept {
  SecureWipe(block, size);
  HeapRelease(block);
}

COutputBuffers::~COutputBuffers() {
  for (const auto& [buffer, size] : m_buffers) WipeAndRelease(buffer, size);
}

void COutputBuffers::Record(void* buffer, std::size_t size) {
  std::lock_guard lock(m_mutex);
  m_buffers.emplace(buffer, size);
}

bool COutputBuffers::Release(void* buffer) noexcept {
  std::size_t size = 0;
  {
    std::lock_guard lock(m_mutex);
    const auto found = m_buffers.find(buffer);
    if (found == m_buffers.end()) return false;
    size = found->second;
    m_buffers.erase(found);
  }
  WipeAndRelease(buffer, size);
  return true;
}

std::size_t COutputBuffers::Count() const {
  std::lock_guard lock(m_mutex);
  return m_buffers.size();
}

}  // namespace qor
