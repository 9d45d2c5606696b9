#include "tarn/store/validating_batching_sink.h"

#include <exception>
#include <utility>

#include "absl/strings/str_format.h"
#include "tarn/base/assertions.h"
#include "tarn/base/error.h"
#include "tarn/codec/decode.h"
#include "tarn/codec/encode.h"
#include "tarn/store/batch_store_adaptor.h"
#include "tarn/store/chunk_cache_entry.h"
#include "tarn/tree/blob_leaf_sequence.h"

namespace tarn {

ValidatingBatchingSink::ValidatingBatchingSink(std::shared_ptr<ChunkStore> cs,
                                               std::unique_ptr<TypeCache> tc)
    : tc_(std::move(tc)), cs_(cs), vs_(NewValueStore(NewBatchStoreAdaptor(std::move(cs)))) {
  Chk.True(tc_ != nullptr, "ValidatingBatchingSink needs a type cache");
  batch_.reserve(kBatchSize);
}

void ValidatingBatchingSink::CheckUsable() const {
  Chk.False(failed_, "ValidatingBatchingSink used after it refused a chunk");
}

void ValidatingBatchingSink::Prepare(const Hints& hints) {
  CheckUsable();
  for (const Hash& h : hints) vs_->ReadValue(h);
}

BackpressureError ValidatingBatchingSink::Enqueue(const Chunk& c) {
  CheckUsable();
  const Hash& h = c.Hash();
  if (vs_->IsPresent(h)) return BackpressureError();
  try {
    Value v;
    if (IsBlobLeafEncoding(c.Data())) {
      // The encoding of a blob leaf is canonical by its shape alone: the
      // leaf shares the chunk's bytes, and needs neither a type cache nor
      // a second encoding and digest of its bytes.
      v = DecodeValue(c, vs_->Reader());
    } else {
      try {
        v = DecodeFromBytes(c.Data(), vs_->Reader(), *tc_);
      } catch (const CorruptDataError& e) {
        throw CorruptDataError(absl::StrFormat("chunk %s: %s", h.ToString(), e.Message()));
      }
      if (v.IsNull()) {
        throw CorruptDataError(absl::StrFormat("chunk %s: decodes to no value", h.ToString()));
      }
      // The hash of the value's own encoding: equal to h only when the
      // chunk's bytes are that encoding.
      const Hash encoded = GetHash(v);
      if (encoded != h) {
        throw CorruptDataError(absl::StrFormat(
            "Invalid hash found: chunk %s decodes to a value whose encoding hashes to %s",
            h.ToString(), encoded.ToString()));
      }
    }
    vs_->EnsureChunksInCache(v);
    // Known from now on: later chunks of the stream may refer to it, and a
    // repeat of it is skipped.
    vs_->Set(h, ChunkCacheEntry::HintedChunk(v.Type(), h));
    batch_.push_back(c);
    if (batch_.size() >= kBatchSize) return Flush();
    return BackpressureError();
  } catch (...) {
    failed_ = true;
    batch_.clear();
    throw;
  }
}

BackpressureError ValidatingBatchingSink::Flush() {
  CheckUsable();
  std::vector<Chunk> batch = std::move(batch_);
  batch_.clear();
  batch_.reserve(kBatchSize);
  try {
    return cs_->PutMany(batch);
  } catch (...) {
    failed_ = true;
    throw;
  }
}

}  // namespace tarn
