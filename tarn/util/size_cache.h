// SizeCache<K, V>: a least-recently-used cache bounded by a budget of bytes.
// Each entry is added with a size the caller states (the cache never
// measures values); whenever the sizes add up to more than the budget, the
// least recently used entries are dropped until they fit. Get and Add of a
// present key make it the most recently used; nothing else reorders.
//
// K needs == and std::hash; V is copied out by Get, so it should be a cheap
// handle. All operations are safe from any number of threads at once; each
// runs under the cache's one mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <span>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "tarn/base/assertions.h"
#include "tarn/util/sync/mutex.h"

namespace tarn {

template <class K, class V>
class SizeCache {
 public:
  // An empty cache whose entries may take up to max_size bytes in all.
  explicit SizeCache(uint64_t max_size) : max_size(max_size) {}
  SizeCache(const SizeCache&) = delete;
  SizeCache& operator=(const SizeCache&) = delete;

  // The value under key, which becomes the most recently used; nullopt when
  // absent (the order is then unchanged).
  std::optional<V> Get(const K& key) {
    MutexLock l(mu_);
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    lru_.splice(lru_.end(), lru_, it->second);
    return it->second->value;
  }

  // Get of each key in order, under one hold of the lock: calls
  // found(i, value) for each keys[i] present (which becomes the most
  // recently used). found must not use the cache.
  template <class Found>
  void GetMany(std::span<const K> keys, Found&& found) {
    MutexLock l(mu_);
    for (const K& key : keys) index_.prefetch(key);
    for (size_t i = 0; i < keys.size(); ++i) {
      auto it = index_.find(keys[i]);
      if (it == index_.end()) continue;
      lru_.splice(lru_.end(), lru_, it->second);
      found(i, std::as_const(it->second->value));
    }
  }

  // Caches value under key with the given size, then drops least recently
  // used entries until the total fits the budget. An entry larger than the
  // whole budget is not cached. When key is present it only becomes the most
  // recently used: its value and size stay as they were. Raises a Chk
  // failure ("SizeCache is missing expected value") if the cache's list and
  // table disagree, which would be a bug here.
  void Add(const K& key, uint64_t size, V value) {
    if (size > max_size) return;
    // One critical section for the presence test and the insertion, so two
    // Adds of one absent key leave one entry.
    MutexLock l(mu_);
    AddLocked(key, size, std::move(value));
  }

  // Add of each (keys[i], sizes[i], values[i]) in order, under one hold of
  // the lock. REQUIRES: the three spans have one length (checked).
  void AddMany(std::span<const K> keys, std::span<const uint64_t> sizes,
               std::span<const V> values) {
    Chk.True(keys.size() == sizes.size() && keys.size() == values.size(),
             "SizeCache::AddMany: spans of different lengths");
    MutexLock l(mu_);
    for (const K& key : keys) index_.prefetch(key);
    for (size_t i = 0; i < keys.size(); ++i) {
      if (sizes[i] <= max_size) AddLocked(keys[i], sizes[i], values[i]);
    }
  }

  // The number of entries and the sum of their sizes.
  size_t Len() const {
    MutexLock l(mu_);
    return index_.size();
  }
  uint64_t TotalSize() const {
    MutexLock l(mu_);
    return total_size_;
  }

 private:
  struct SizeCacheEntry {
    K key;
    uint64_t size;
    V value;
  };
  using EntryList = std::list<SizeCacheEntry>;

  // REQUIRES: size <= max_size.
  void AddLocked(const K& key, uint64_t size, V value) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    auto [it, added] = index_.try_emplace(key);
    if (!added) {
      lru_.splice(lru_.end(), lru_, it->second);
      return;
    }
    try {
      lru_.push_back(SizeCacheEntry{key, size, std::move(value)});
    } catch (...) {
      index_.erase(it);
      throw;
    }
    it->second = std::prev(lru_.end());
    total_size_ += size;
    EvictLocked();
  }

  // The newest entry is at the back and fits the budget by itself, so the
  // loop stops before reaching it.
  void EvictLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    while (!lru_.empty() && total_size_ > max_size) {
      auto node = lru_.begin();
      if (index_.erase(node->key) != 1) {
        Chk.True(false, "SizeCache is missing expected value");
      }
      total_size_ -= node->size;
      lru_.erase(node);
    }
  }

  uint64_t total_size_ ABSL_GUARDED_BY(mu_) = 0;  // the sum of the entries' sizes
  const uint64_t max_size;
  mutable Mutex mu_;
  // The entries, least recently used at the front. The index maps each key
  // to its entry. It is a flat table: a lookup costs a probe of its control
  // bytes and one slot rather than a walk along a chain of nodes, and an
  // entry costs one allocation (its list node).
  EntryList lru_ ABSL_GUARDED_BY(mu_);
  absl::flat_hash_map<K, typename EntryList::iterator, std::hash<K>> index_ ABSL_GUARDED_BY(mu_);
};

}  // namespace tarn
