/*
 * Forwards reads and writes to cs, each behind the same version gate. The version is fetched once,
 * but the recorded mismatch is tested on every call, so the calls after the first are stopped too
 * and no chunk passes between mismatched versions.
 */
#include "tarn/store/batch_store.h"

#include "tarn/base/check_error.h"

namespace tarn {

void BatchStoreAdaptor::expectVersion() {
  std::call_once(once, [this] {
    std::string v = cs->Version();
    if (v != kTarnVersion) {
      mismatchedVersion = std::move(v);
      mismatch = true;
    }
  });
  PanicIfTrue(mismatch, "SDK version %s incompatible with data of version %s",
                 kTarnVersion, mismatchedVersion);
}

Chunk BatchStoreAdaptor::Get(const Hash& h) {
  expectVersion();
  return cs->Get(h);
}

std::vector<Chunk> BatchStoreAdaptor::GetMany(std::span<const Hash> hs) {
  expectVersion();
  return cs->GetMany(hs);
}

void BatchStoreAdaptor::SchedulePut(const Chunk& c, uint64_t, const Hints&) {
  expectVersion();
  cs->Put(c);
}

void BatchStoreAdaptor::SchedulePutMany(const std::vector<Chunk>& chunks, uint64_t, const Hints&) {
  expectVersion();
  cs->PutMany(chunks);
}

}  // namespace tarn
