#include "tarn/store/batch_store.h"

#include "tarn/base/check_error.h"

namespace tarn::types {

void BatchStoreAdaptor::expectVersion() {
  std::call_once(once, [this] {
    std::string v = cs->Version();
    if (v != chunks::kTarnVersion) {
      mismatchedVersion = std::move(v);
      mismatch = true;
    }
  });
  d::PanicIfTrue(mismatch, "SDK version %s incompatible with data of version %s",
                 chunks::kTarnVersion, mismatchedVersion);
}

chunks::Chunk BatchStoreAdaptor::Get(const hash::Hash& h) {
  expectVersion();
  return cs->Get(h);
}

std::vector<chunks::Chunk> BatchStoreAdaptor::GetMany(std::span<const hash::Hash> hs) {
  expectVersion();
  return cs->GetMany(hs);
}

void BatchStoreAdaptor::SchedulePut(const chunks::Chunk& c, uint64_t, const Hints&) {
  expectVersion();
  cs->Put(c);
}

void BatchStoreAdaptor::SchedulePutMany(const std::vector<chunks::Chunk>& chunks, uint64_t, const Hints&) {
  expectVersion();
  cs->PutMany(chunks);
}

}  // namespace tarn::types
