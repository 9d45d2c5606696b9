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

}  // namespace tarn
