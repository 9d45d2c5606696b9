// ValidatingBatchingSink: takes chunks that come from outside the process
// (a stream of chunks sent to be stored), checks each before it may enter
// the chunk store, and writes the accepted ones kBatchSize at a time.
//
// A chunk is accepted when it decodes to a value, the value encoded again
// hashes to the chunk's hash (so its bytes are the one canonical encoding
// of the value), and every ref in the value points to a chunk that the
// store holds, that was accepted earlier in this stream, or that the
// hints given to Prepare made known, with the ref's target type. A chunk
// the sink already knows to be present is skipped. What the sink knows
// lives in a ValueStore of its own over the chunk store, so validation uses
// the presence records and reference checks of ordinary writes. Incoming
// types are interned in the sink's own TypeCache, not the static one.
//
// Calling order: Prepare once, Enqueue for each chunk in stream order,
// Flush once at the end. A chunk that fails validation raises (see
// Enqueue), and the sink is then spent: the batch waiting is dropped and
// nothing more is written; a later Enqueue or Flush raises a Chk failure.
// Chunks of batches written before the failure stay in the store.
//
// A sink belongs to one thread; the chunk store may be shared with others.
// Not copyable.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "tarn/chunks/backpressure_error.h"
#include "tarn/chunks/chunk.h"
#include "tarn/chunks/chunk_store.h"
#include "tarn/store/batch_store.h"
#include "tarn/store/value_store.h"
#include "tarn/value/type_cache.h"

namespace tarn {

class ValidatingBatchingSink {
 public:
  static constexpr size_t kBatchSize = 100;

  // A sink over cs, interning incoming types in tc.
  explicit ValidatingBatchingSink(std::shared_ptr<ChunkStore> cs,
                                  std::unique_ptr<TypeCache> tc = NewTypeCache());
  ValidatingBatchingSink(const ValidatingBatchingSink&) = delete;
  ValidatingBatchingSink& operator=(const ValidatingBatchingSink&) = delete;

  // Reads the value of every hinted hash (in no particular order), which
  // makes the chunks they refer to known. A hint the store does not hold is
  // passed over. Raises the decoder's failure for a hinted chunk that does
  // not decode.
  void Prepare(const Hints& hints);

  // Validates c and adds it to the batch, which is written when it reaches
  // kBatchSize chunks; returns what the store refused of that write (empty
  // when nothing was written or refused). A chunk known to be present
  // already returns at once. REQUIRES: c.Hash() is the hash of c.Data()
  // (as DeserializeChunk checks of every chunk it reads). Raises, writing
  // nothing more:
  //   - the decoder's CorruptDataError, naming the chunk, when c does not
  //     decode;
  //   - a CorruptDataError "Invalid hash found: ..." when the value encoded
  //     again does not hash to c's hash (a non-canonical encoding);
  //   - the MissingChunkError "Attempted to write Value containing Ref to
  //     non-existent object." when a ref's target is unknown, and the
  //     InvalidArgumentError of a ref to a value of another type.
  BackpressureError Enqueue(const Chunk& c);

  // Writes the batch (PutMany of the store, in arrival order, even when
  // empty) and returns the hashes the store refused. The batch is emptied
  // either way.
  BackpressureError Flush();

 private:
  // Raises the Chk failure of a sink used after it failed.
  void CheckUsable() const;

  // Declared before vs_, so it outlives the store's table, which holds
  // types of this cache.
  std::unique_ptr<TypeCache> tc_;
  std::shared_ptr<ChunkStore> cs_;
  ValueStorePtr vs_;
  std::vector<Chunk> batch_;
  bool failed_ = false;
};

}  // namespace tarn
