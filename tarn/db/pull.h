// Pull: copies into a sink database every chunk reachable from a ref in a
// source database that the sink does not hold yet.
//
// The walk goes down the source graph from the ref and the sink graph from
// the sink's head together, tallest refs first (a chunk's refs are always
// lower than the ref to the chunk), so a chunk both hold is met on both
// sides at one height and recognised as common: it is not copied, the
// subtree below a common chunk that is not a commit is not walked, and
// below the sink's own head commit only the sink side goes on. Pulling a
// new commit on top of the sink's head so reads from the source only the
// chunks the sink lacks. Every chunk read from the source is checked
// against its hash and decoded before it is copied.
//
// A chunk in the sink always has its whole graph there (the walk relies on
// it): chunks that refer to nothing go into the sink as they are read, the
// others are held back and go in at the end, lowest first, so a pull that
// fails half-way leaves only chunks whose graph is complete. At the end the
// sink's batch store also gets hints: the sink chunks through which the
// copied chunks' refs to chunks the sink already held can be validated.
//
// Reading, checking and copying run on `concurrency` worker tasks, each
// handed a run of refs at a time: one presence question to the sink
// (Database::HasMany), one read of the source and one put into the sink per
// run. A pass with only a few refs to read is walked on the calling thread,
// and the workers start with the first pass worth handing to them. The
// planning and the bookkeeping stay on the calling thread. Every task has
// ended when Pull returns or raises. The databases' value stores, batch
// stores and presence caches are used from the workers concurrently (they
// are thread-safe); the database objects themselves are not changed.
// docs/chunk-stream.md says the same for people who do not read the code.
#pragma once

#include <cstdint>

#include "tarn/db/database.h"
#include "tarn/util/sync/channel.h"
#include "tarn/value/value.h"

namespace tarn {

// One progress report of a pull.
struct PullProgress {
  uint64_t done_count = 0;   // refs finished (source and common ones)
  uint64_t known_count = 0;  // refs known so far, those still queued included
  uint64_t done_bytes = 0;   // bytes of chunk data copied
};

// Copies what the sink lacks of the graph below source_ref in src. sink_head
// is the sink's current head commit ref, or the null Ref when it has none;
// when src does not hold it either, the sink's history takes no part.
// progress, when not null, receives a report after each pass is planned and
// after each finished source or common ref, with a blocking send: the
// caller keeps taking reports until Pull returns.
//
// Raises, having copied some chunks, the first failure met: an
// InvalidArgumentError for a null source_ref or a concurrency below 1; the
// MissingChunkError "Expected decoded chunk to be non-nil." for a chunk
// that src lacks; a CorruptDataError for a source chunk whose bytes do not
// match its hash or do not decode; and the failures of the stores and of
// reading values. A chunk the sink already holds is skipped, not an error.
void Pull(const DatabasePtr& src, const DatabasePtr& sink, const Ref& source_ref,
          const Ref& sink_head, int concurrency, Channel<PullProgress>* progress = nullptr);

}  // namespace tarn
