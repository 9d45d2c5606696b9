#include "tarn/db/caching_chunk_haver.h"

namespace tarn::datas {

bool cachingChunkHaver::Has(const hash::Hash& h) {
  if (auto [has, found] = checkCache(h); found) return has;
  bool has = backing->Has(h);
  setCache(h, has);
  return has;
}

std::pair<bool, bool> cachingChunkHaver::checkCache(const hash::Hash& h) {
  sync::ReaderLock l(mu);
  auto it = hasCache.find(h);
  if (it == hasCache.end()) return {false, false};
  return {it->second, true};
}

void cachingChunkHaver::setCache(const hash::Hash& h, bool has) {
  sync::WriterLock l(mu);
  hasCache.insert_or_assign(h, has);
}

}  // namespace tarn::datas
