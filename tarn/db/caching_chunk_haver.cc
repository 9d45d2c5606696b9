#include "tarn/db/caching_chunk_haver.h"

namespace tarn {

bool cachingChunkHaver::Has(const Hash& h) {
  if (auto [has, found] = checkCache(h); found) return has;
  bool has = backing->Has(h);
  setCache(h, has);
  return has;
}

std::pair<bool, bool> cachingChunkHaver::checkCache(const Hash& h) {
  ReaderLock l(mu);
  auto it = hasCache.find(h);
  if (it == hasCache.end()) return {false, false};
  return {it->second, true};
}

void cachingChunkHaver::setCache(const Hash& h, bool has) {
  WriterLock l(mu);
  hasCache.insert_or_assign(h, has);
}

}  // namespace tarn
