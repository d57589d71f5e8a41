// A hash table of objects that carry their own link (CChainLink), for the
// module's records: sessions by handle, output buffers by address, prepared
// keys by their bytes. Inserting never allocates a node and never fails, so a
// record is never half made: the bucket array grows when memory allows and
// otherwise the chains get longer. The caller guards a table with a lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/module_heap.h"

namespace qor {

struct CChainLink {
  CChainLink* pNext = nullptr;
  std::size_t nHash = 0;
};

class CChainTable {
 public:
  constexpr CChainTable() noexcept = default;
  CChainTable(const CChainTable&) = delete;
  CChainTable& operator=(const CChainTable&) = delete;
  // Never destroyed by itself: the owner empties it and calls ReleaseStorage.

  std::size_t Count() const noexcept { return m_nCount; }

  // The first link with this hash that `matches` accepts, or null.
  template <class Match>
  CChainLink* Find(std::size_t hash, Match matches) const noexcept {
    for (CChainLink* link = Head(hash); link != nullptr; link = link->pNext) {
      if (link->nHash == hash && matches(*link)) return link;
    }
    return nullptr;
  }

  void Insert(CChainLink* link, std::size_t hash) noexcept {
    if (m_nCount >= 2 * BucketCount()) Grow();
    link->nHash = hash;
    CChainLink*& head = Head(hash);
    link->pNext = head;
    head = link;
    ++m_nCount;
  }

  // Unlinks and returns the first link with this hash that `matches`
  // accepts, or null.
  template <class Match>
  CChainLink* Remove(std::size_t hash, Match matches) noexcept {
    for (CChainLink** at = &Head(hash); *at != nullptr; at = &(*at)->pNext) {
      CChainLink* link = *at;
      if (link->nHash == hash && matches(*link)) {
        *at = link->pNext;
        link->pNext = nullptr;
        --m_nCount;
        return link;
      }
    }
    return nullptr;
  }

  // Empties the table and returns its links as one list through pNext; the
  // bucket array is kept for reuse.
  CChainLink* TakeAll() noexcept {
    CChainLink* all = nullptr;
    const std::size_t buckets = BucketCount();
    for (std::size_t i = 0; i < buckets; ++i) {
      CChainLink*& head = m_pBuckets != nullptr ? m_pBuckets[i] : m_pSingle;
      while (head != nullptr) {
        CChainLink* link = head;
        head = link->pNext;
        link->pNext = all;
        all = link;
      }
    }
    m_nCount = 0;
    return all;
  }

  // Frees the bucket array of an empty table.
  void ReleaseStorage() noexcept {
    ModuleReleaseAligned(m_pBuckets);
    m_pBuckets = nullptr;
    m_nBuckets = 0;
  }

 private:
  std::size_t BucketCount() const noexcept { return m_pBuckets != nullptr ? m_nBuckets : 1; }

  CChainLink*& Head(std::size_t hash) const noexcept {
    return m_pBuckets != nullptr ? m_pBuckets[hash & (m_nBuckets - 1)] : m_pSingle;
  }

  void Grow() noexcept {
    const std::size_t buckets = m_pBuckets != nullptr ? m_nBuckets * 2 : 16;
    if (buckets > static_cast<std::size_t>(-1) / sizeof(CChainLink*)) return;
    // Whole cache lines: lookups on every call read the array, and a block
    // another thread writes must not share a line with it.
    auto** grown = static_cast<CChainLink**>(ModuleAllocateAligned(buckets * sizeof(CChainLink*), kCacheLine));
    if (grown == nullptr) return;  // longer chains, still correct
    for (std::size_t i = 0; i < buckets; ++i) grown[i] = nullptr;
    const std::size_t count = m_nCount;
    CChainLink* all = TakeAll();
    ReleaseStorage();
    m_pBuckets = grown;
    m_nBuckets = buckets;
    while (all != nullptr) {
      CChainLink* link = all;
      all = link->pNext;
      CChainLink*& head = m_pBuckets[link->nHash & (m_nBuckets - 1)];
      link->pNext = head;
      head = link;
    }
    m_nCount = count;
  }

  static constexpr std::size_t kCacheLine = 64;
  static_assert(16 * sizeof(CChainLink*) % kCacheLine == 0, "bucket arrays fill whole lines");

  // Until the first bucket array can be had, every link hangs off m_pSingle.
  mutable CChainLink* m_pSingle = nullptr;
  CChainLink** m_pBuckets = nullptr;
  std::size_t m_nBuckets = 0;  // a power of two when m_pBuckets is set
  std::size_t m_nCount = 0;
};

// Calls `visit` on each link of a list that TakeAll returned, reading the next
// link first, so that `visit` may free the one it is given.
template <class Visit>
void ForEachTaken(CChainLink* list, Visit visit) noexcept {
  while (list != nullptr) {
    CChainLink* next = list->pNext;
    visit(list);
    list = next;
  }
}

// Spreads keys whose low bits are alike (handles in sequence, heap addresses)
// over the buckets.
constexpr std::size_t SpreadHash(std::uint64_t key) noexcept {
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> 32);
}

}  // namespace qor
