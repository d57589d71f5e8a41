#include "session/cipher_key.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string_view>

#include "support/secure_wipe.h"

namespace qor {
namespace {

std::uint64_t DigestOf(const std::uint8_t* bytes, std::size_t length) noexcept {
  // FNV-1a: only spreads equal-looking keys over the table's buckets; equal
  // digests are always confirmed byte for byte.
  std::uint64_t digest = 0xcbf29ce484222325u;
  for (std::size_t i = 0; i < length; ++i) {
    digest = (digest ^ bytes[i]) * 0x100000001b3u;
  }
  return digest;
}

bool SameBytes(const CKeyString& key, const std::uint8_t* bytes, std::size_t length) noexcept {
  return key.Length() == length && std::memcmp(key.Bytes(), bytes, length) == 0;
}

}  // namespace

CCipherKey::CCipherKey(const char* key, std::uint64_t digest) : m_nDigest(digest) {
  m_strKey.Assign(key);
  BlowfishPrepareKey(&m_prepared, m_strKey.Bytes(), ScheduleKeyLength(m_strKey.Length()));
}

CCipherKey::~CCipherKey() { SecureWipe(&m_prepared, sizeof m_prepared); }

void CCipherKeyRegistry::Release::operator()(CCipherKey* key) const noexcept {
  registry->Forget(key);
  key->~CCipherKey();
  HeapReleaseAligned(key);
}

CipherKeyPtr CCipherKeyRegistry::FindLocked(std::uint64_t digest, const std::uint8_t* bytes,
                                            std::size_t length) const {
  const auto [first, last] = m_entries.equal_range(digest);
  for (auto it = first; it != last; ++it) {
    // An entry leaves the table before its key is destroyed, and that takes
    // this lock, so the key behind an entry is still whole here. A key whose
    // last holder is letting go just now fails to lock and is passed over.
    if (!SameBytes(it->second.key->Key(), bytes, length)) continue;
    if (CipherKeyPtr live = it->second.weak.lock()) return live;
  }
  return nullptr;
}

CipherKeyPtr CCipherKeyRegistry::Acquire(const char* key) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(key != nullptr ? key : "");
  const std::size_t length = std::strlen(reinterpret_cast<const char*>(bytes));
  const std::uint64_t digest = DigestOf(bytes, length);
  {
    std::lock_guard lock(m_mutex);
    if (length == 0 && m_emptyKey) return m_emptyKey;
    if (CipherKeyPtr shared = FindLocked(digest, bytes, length)) return shared;
  }

  // Derived with no lock held: 521 block encipherments that other calls
  // need not wait for.
  void* storage = HeapAllocateAligned(sizeof(CCipherKey), CCipherKey::kAlignment);
  CCipherKey* derived;
  try {
    derived = new (storage) CCipherKey(reinterpret_cast<const char*>(bytes), digest);
  } catch (...) {
    HeapReleaseAligned(storage);
    throw;
  }
  // If the control block cannot be allocated, shared_ptr hands the key to
  // Release itself before it throws.
  CipherKeyPtr fresh(derived, Release{this}, HeapAllocator<CCipherKey>());

  // Declared before the lock so that a schedule that lost the race below is
  // released only after the lock is.
  CipherKeyPtr result;
  std::lock_guard lock(m_mutex);
  if (CipherKeyPtr shared = FindLocked(digest, bytes, length)) {
    result = std::move(shared);  // another thread set the same key meanwhile
  } else {
    m_entries.emplace(digest, Entry{derived, fresh});
    result = std::move(fresh);
  }
  if (length == 0) m_emptyKey = result;
  return result;
}

void CCipherKeyRegistry::Forget(const CCipherKey* key) noexcept {
  std::lock_guard lock(m_mutex);
  const auto [first, last] = m_entries.equal_range(key->Digest());
  for (auto it = first; it != last; ++it) {
    if (it->second.key == key) {
      m_entries.erase(it);
      return;
    }
  }
}

std::size_t CCipherKeyRegistry::Count() const {
  std::lock_guard lock(m_mutex);
  return m_entries.size();
}

}  // namespace qor
