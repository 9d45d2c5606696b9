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
#include <unordered_map>
#include <utility>

#include "d/assertions.h"
#include "util/sync/mutex.h"

namespace tarn::sizecache {

template <class K, class V>
class SizeCache {
 public:
  // An empty cache whose entries may take up to maxSize bytes in all.
  explicit SizeCache(uint64_t maxSize) : maxSize(maxSize) {}
  SizeCache(const SizeCache&) = delete;
  SizeCache& operator=(const SizeCache&) = delete;

  // The value under key, which becomes the most recently used; nullopt when
  // absent (the order is then unchanged).
  std::optional<V> Get(const K& key) {
    sync::MutexLock l(mu);
    const sizeCacheEntry* e = entry(key);
    if (e == nullptr) return std::nullopt;
    return e->value;
  }

  // Caches value under key with the given size, then drops least recently
  // used entries until the total fits the budget. An entry larger than the
  // whole budget is not cached. When key is present it only becomes the most
  // recently used: its value and size stay as they were. Raises a Chk
  // failure ("SizeCache is missing expected value") if the cache's list and
  // table disagree, which would be a bug here.
  void Add(const K& key, uint64_t size, V value) {
    if (size > maxSize) return;
    // One critical section for the presence test and the insertion, so two
    // Adds of one absent key leave one entry.
    sync::MutexLock l(mu);
    if (entry(key) != nullptr) return;
    lru.push_back(key);
    cache.emplace(key, sizeCacheEntry{size, std::prev(lru.end()), std::move(value)});
    totalSize += size;
    evict();
  }

  // The number of entries and the sum of their sizes.
  size_t Len() const {
    sync::MutexLock l(mu);
    return cache.size();
  }
  uint64_t TotalSize() const {
    sync::MutexLock l(mu);
    return totalSize;
  }

 private:
  struct sizeCacheEntry {
    uint64_t size;
    typename std::list<K>::iterator lruEntry;
    V value;
  };

  // REQUIRES: mu held. The entry under key, moved to the back of lru; null
  // when absent.
  sizeCacheEntry* entry(const K& key) {
    auto it = cache.find(key);
    if (it == cache.end()) return nullptr;
    lru.splice(lru.end(), lru, it->second.lruEntry);
    return &it->second;
  }

  // REQUIRES: mu held. The newest entry is at the back and fits the budget
  // by itself, so the loop stops before reaching it.
  void evict() {
    auto node = lru.begin();
    while (node != lru.end() && totalSize > maxSize) {
      auto it = cache.find(*node);
      if (it == cache.end()) {
        d::Chk.True(false, "SizeCache is missing expected value");
      }
      auto next = std::next(node);
      totalSize -= it->second.size;
      cache.erase(it);
      lru.erase(node);
      node = next;
    }
  }

  uint64_t totalSize = 0;  // guarded by mu; the sum of the entries' sizes
  const uint64_t maxSize;
  mutable sync::Mutex mu;
  std::list<K> lru;  // guarded by mu; least recently used at the front
  std::unordered_map<K, sizeCacheEntry> cache;  // guarded by mu
};

}  // namespace tarn::sizecache
