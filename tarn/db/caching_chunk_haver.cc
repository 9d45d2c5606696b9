/*
 * Answers presence queries from a sharded map of remembered answers and asks the backing store
 * only for hashes it has no answer for. Single lookups go through CheckCache and SetCache; the
 * batch calls first group their hashes by shard, so that each shard lock is taken once per pass.
 * Only one shard lock is held at a time, and none during a call to the store.
 */
#include "tarn/db/caching_chunk_haver.h"

#include <algorithm>

namespace tarn {

bool CachingChunkHaver::Has(const Hash& h) {
  if (std::optional<bool> known = CheckCache(h)) return *known;
  bool has = backing_->Has(h);
  SetCache(h, has);
  return has;
}

std::optional<bool> CachingChunkHaver::CheckCache(const Hash& h) {
  Shard& s = shards_[ShardOf(h)];
  ReaderLock l(s.mu);
  auto it = s.answers.find(h);
  if (it == s.answers.end()) return std::nullopt;
  return it->second;
}

void CachingChunkHaver::SetCache(const Hash& h, bool has) {
  Shard& s = shards_[ShardOf(h)];
  WriterLock l(s.mu);
  s.answers.insert_or_assign(h, has);
}

// A counting sort that keeps input order within a shard. For hashes in shards 2, 0, 2, start
// begins 0, 1, 1, 3 and order becomes 1, 0, 2.
void CachingChunkHaver::GroupByShard(std::span<const Hash> hs, std::vector<size_t>* order,
                                     std::array<size_t, kShards + 1>* start) {
  start->fill(0);
  // Counting one slot up lets the running sum turn counts into start offsets in place.
  for (const Hash& h : hs) (*start)[ShardOf(h) + 1]++;
  for (size_t s = 0; s < kShards; ++s) (*start)[s + 1] += (*start)[s];
  std::array<size_t, kShards> next;
  std::copy_n(start->begin(), kShards, next.begin());
  order->resize(hs.size());
  for (size_t i = 0; i < hs.size(); ++i) (*order)[next[ShardOf(hs[i])]++] = i;
}

std::vector<bool> CachingChunkHaver::HasMany(std::span<const Hash> hs) {
  std::vector<bool> out(hs.size());
  std::vector<size_t> order;
  std::array<size_t, kShards + 1> start;
  GroupByShard(hs, &order, &start);
  std::vector<Hash> ask;
  std::vector<size_t> where;
  for (size_t s = 0; s < kShards; ++s) {
    if (start[s] == start[s + 1]) continue;
    ReaderLock l(shards_[s].mu);
    for (size_t k = start[s]; k < start[s + 1]; ++k) {
      const size_t i = order[k];
      auto it = shards_[s].answers.find(hs[i]);
      if (it != shards_[s].answers.end()) {
        out[i] = it->second;
      } else {
        // A hash that occurs twice in hs and is unknown is asked twice; where keeps a result
        // position for each.
        ask.push_back(hs[i]);
        where.push_back(i);
      }
    }
  }
  if (ask.empty()) return out;
  const std::vector<bool> got = backing_->HasMany(ask);
  for (size_t k = 0; k < ask.size(); ++k) out[where[k]] = got[k];
  // ask is grouped by shard already, in the order of the lookups.
  for (size_t k = 0; k < ask.size();) {
    Shard& s = shards_[ShardOf(ask[k])];
    WriterLock l(s.mu);
    // The run ends where the shard changes, releasing this lock before the next is taken.
    for (; k < ask.size() && &shards_[ShardOf(ask[k])] == &s; ++k) {
      s.answers.insert_or_assign(ask[k], got[k]);
    }
  }
  return out;
}

void CachingChunkHaver::SetCacheMany(std::span<const Hash> hs, bool has) {
  std::vector<size_t> order;
  std::array<size_t, kShards + 1> start;
  GroupByShard(hs, &order, &start);
  for (size_t s = 0; s < kShards; ++s) {
    if (start[s] == start[s + 1]) continue;
    WriterLock l(shards_[s].mu);
    for (size_t k = start[s]; k < start[s + 1]; ++k) {
      shards_[s].answers.insert_or_assign(hs[order[k]], has);
    }
  }
}

}  // namespace tarn
