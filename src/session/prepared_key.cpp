#include "session/prepared_key.h"

#include <cstring>
#include <new>

#include "session/key_string.h"
#include "session/module_state.h"
#include "support/declassify.h"
#include "support/secure_wipe.h"
#include "support/siphash.h"
#include "support/system_random.h"

namespace qor {

constinit CKeyRegistry g_keyRegistry;

namespace {

// Whether two keys of one length are equal, reading every byte whatever
// the first difference: the result is all that may steer the code.
bool SameKeyBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t length) noexcept {
  std::uint8_t difference = 0;
  for (std::size_t i = 0; i < length; ++i) difference |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  // Public: two keys are equal only when their keyed hashes are, which the
  // table already compared in the open.
  return Declassify(difference == 0);
}

// Prepared at load, so that opening a session prepares no schedule and a
// session can never be without one.
class CEmptyKey {
 public:
  CEmptyKey() noexcept {
    constexpr std::uint8_t kNone = 0;
    ::new (static_cast<void*>(m_storage)) CPreparedKey(&kNone, 0);
  }
  const CPreparedKey& Get() const noexcept { return *std::launder(reinterpret_cast<const CPreparedKey*>(m_storage)); }

 private:
  alignas(CPreparedKey::kAlignment) unsigned char m_storage[CPreparedKey::StorageSize(0)];
};

const CEmptyKey g_emptyKey;

}  // namespace

CPreparedKey::CPreparedKey(const std::uint8_t* key, std::size_t length) noexcept : m_nLength(length) {
  auto* bytes = reinterpret_cast<std::uint8_t*>(this + 1);
  std::memcpy(bytes, key, length);
  // The schedule reads key[0] even for an empty key: the copy's terminator.
  bytes[length] = 0;
  BlowfishPrepareKey(&m_prepared, bytes, ScheduleKeyLength(length));
}

const CPreparedKey& CKeyRegistry::EmptyKey() const noexcept { return g_emptyKey.Get(); }

void CKeyRegistry::Destroy(CPreparedKey* key) noexcept {
  SecureWipe(key, CPreparedKey::StorageSize(key->Length()));
  ModuleReleaseAligned(key);
}

std::size_t CKeyRegistry::HashOf(const std::uint8_t* bytes, std::size_t length) noexcept {
  if (!m_bHashKeySet) {
    // Once per process, under the lock. Should the system give no random
    // bytes, the hash still files keys correctly; only its key is then
    // less secret.
    (void)FillWithSystemRandom(m_hashKey, sizeof m_hashKey);
    m_bHashKeySet = true;
  }
  // Public: the bucket and the comparisons in the table follow from this
  // value, which without the process's random hash key says nothing about
  // the key's bytes.
  return Declassify(SpreadHash(SipHash24(m_hashKey, bytes, length)));
}

const CPreparedKey* CKeyRegistry::Acquire(const char* text) noexcept {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text != nullptr ? text : "");
  const std::size_t length = PublicKeyLength(reinterpret_cast<const char*>(bytes));
  if (length == 0) return &EmptyKey();
  std::size_t hash = 0;
  const auto sameBytes = [&](const CChainLink& link) {
    const auto& key = static_cast<const CPreparedKey&>(link);
    return key.Length() == length && SameKeyBytes(key.Bytes(), bytes, length);
  };
  const auto holdRecorded = [&]() -> CPreparedKey* {
    auto* found = static_cast<CPreparedKey*>(m_keys.Find(hash, sameBytes));
    if (found != nullptr) ++found->m_nHolders;
    return found;
  };

  {
    const CExclusiveHold hold(m_lock);
    if (ModuleTornDown()) return nullptr;
    hash = HashOf(bytes, length);
    if (CPreparedKey* shared = holdRecorded()) return shared;
  }

  // Prepared with no lock held: 521 block encipherments that other calls
  // need not wait for.
  void* storage = ModuleAllocateAligned(CPreparedKey::StorageSize(length), CPreparedKey::kAlignment);
  if (storage == nullptr) return nullptr;
  auto* prepared = ::new (storage) CPreparedKey(bytes, length);

  CPreparedKey* result = prepared;
  {
    const CExclusiveHold hold(m_lock);
    if (ModuleTornDown()) {
      result = nullptr;
    } else if (CPreparedKey* shared = holdRecorded()) {
      result = shared;  // another thread set the same key meanwhile
    } else {
      m_keys.Insert(prepared, hash);
    }
  }
  if (result != prepared) Destroy(prepared);
  return result;
}

void CKeyRegistry::Release(const CPreparedKey* held) noexcept {
  if (held == nullptr || held == &EmptyKey()) return;
  auto* key = const_cast<CPreparedKey*>(held);
  {
    const CExclusiveHold hold(m_lock);
    // Once the teardown has begun, CKeyRegistry::Teardown frees every key.
    if (ModuleTornDown() || --key->m_nHolders > 0) return;
    m_keys.Remove(key->nHash, [key](const CChainLink& link) { return &link == key; });
  }
  Destroy(key);
}

#ifdef QOR_TEST_SEAMS
std::size_t CKeyRegistry::Count() noexcept {
  const CExclusiveHold hold(m_lock);
  return m_keys.Count();
}
#endif

void CKeyRegistry::Teardown() noexcept {
  const CExclusiveHold hold(m_lock);
  ForEachTaken(m_keys.TakeAll(), [](CChainLink* link) { Destroy(static_cast<CPreparedKey*>(link)); });
  m_keys.ReleaseStorage();
}

}  // namespace qor
