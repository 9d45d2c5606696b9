/*
 * Forwards reads and writes to the local store once ExpectVersion has let them through. Puts
 * happen within the call, so nothing is left to flush.
 */
#include "tarn/store/batch_store_adaptor.h"

#include "absl/strings/str_format.h"
#include "tarn/base/error.h"

namespace tarn {

void BatchStoreAdaptor::ExpectVersion() {
  // Concurrent first callers wait here until both fields are set, so reading them below needs no
  // lock. If Version() throws, the next call asks again.
  std::call_once(once_, [this] {
    std::string v = cs_->Version();
    if (v != kTarnVersion) {
      mismatched_version_ = std::move(v);
      mismatch_ = true;
    }
  });
  if (mismatch_) {
    throw VersionMismatchError(absl::StrFormat(
        "SDK version %s incompatible with data of version %s", kTarnVersion, mismatched_version_));
  }
}

Chunk BatchStoreAdaptor::Get(const Hash& h) {
  ExpectVersion();
  return cs_->Get(h);
}

std::vector<Chunk> BatchStoreAdaptor::GetMany(std::span<const Hash> hs) {
  ExpectVersion();
  return cs_->GetMany(hs);
}

void BatchStoreAdaptor::SchedulePut(const Chunk& c, uint64_t, const Hints&) {
  ExpectVersion();
  cs_->Put(c);
}

void BatchStoreAdaptor::SchedulePutMany(const std::vector<Chunk>& chunks, uint64_t, const Hints&) {
  ExpectVersion();
  cs_->PutMany(chunks);
}

}  // namespace tarn
