#include "tarn/db/caching_chunk_haver.h"

namespace tarn {

bool CachingChunkHaver::Has(const Hash& h) {
  if (auto [has, found] = CheckCache(h); found) return has;
  bool has = backing_->Has(h);
  SetCache(h, has);
  return has;
}

std::pair<bool, bool> CachingChunkHaver::CheckCache(const Hash& h) {
  ReaderLock l(mu_);
  auto it = has_cache_.find(h);
  if (it == has_cache_.end()) return {false, false};
  return {it->second, true};
}

void CachingChunkHaver::SetCache(const Hash& h, bool has) {
  WriterLock l(mu_);
  has_cache_.insert_or_assign(h, has);
}

}  // namespace tarn
