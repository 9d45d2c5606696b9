#include "tarn/db/caching_chunk_haver.h"

namespace tarn {

bool CachingChunkHaver::Has(const Hash& h) {
  if (std::optional<bool> known = CheckCache(h)) return *known;
  bool has = backing_->Has(h);
  SetCache(h, has);
  return has;
}

std::optional<bool> CachingChunkHaver::CheckCache(const Hash& h) {
  ReaderLock l(mu_);
  auto it = has_cache_.find(h);
  if (it == has_cache_.end()) return std::nullopt;
  return it->second;
}

void CachingChunkHaver::SetCache(const Hash& h, bool has) {
  WriterLock l(mu_);
  has_cache_.insert_or_assign(h, has);
}

std::vector<bool> CachingChunkHaver::HasMany(std::span<const Hash> hs) {
  std::vector<bool> out(hs.size());
  std::vector<Hash> ask;
  std::vector<size_t> where;
  {
    ReaderLock l(mu_);
    for (size_t i = 0; i < hs.size(); ++i) {
      auto it = has_cache_.find(hs[i]);
      if (it != has_cache_.end()) {
        out[i] = it->second;
      } else {
        ask.push_back(hs[i]);
        where.push_back(i);
      }
    }
  }
  if (ask.empty()) return out;
  const std::vector<bool> got = backing_->HasMany(ask);
  WriterLock l(mu_);
  for (size_t k = 0; k < ask.size(); ++k) {
    out[where[k]] = got[k];
    has_cache_.insert_or_assign(ask[k], got[k]);
  }
  return out;
}

void CachingChunkHaver::SetCacheMany(std::span<const Hash> hs, bool has) {
  WriterLock l(mu_);
  for (const Hash& h : hs) has_cache_.insert_or_assign(h, has);
}

}  // namespace tarn
