// Database: named histories of values over a chunk store. Its whole state
// is the datasets map (dataset name -> ref to the head commit), whose hash
// is the chunk store's root. A database object is an immutable snapshot of
// the root it was made at; Commit and Delete return a successor object, and
// callers continue with that one. A Database is also the ValueReader and
// ValueWriter of its values.
//
// One object is meant for one thread at a time. Objects from one
// NewDatabase call share a value store and a presence cache, which are
// thread-safe; any number of objects, in any threads, may commit to one
// store: they coordinate only through the root's compare-and-set.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tarn/chunks/chunk_store.h"
#include "tarn/collections/map.h"
#include "tarn/db/commit.h"
#include "tarn/hash/hash.h"
#include "tarn/store/batch_store.h"
#include "tarn/value/struct.h"
#include "tarn/value/value.h"
#include "tarn/value/value_reader_writer.h"

namespace tarn {

class Database;
using DatabasePtr = std::shared_ptr<Database>;

class Database : public ValueReadWriter {
 public:
  // Closes the value store and the chunk store beneath.
  virtual void Close() = 0;

  // Makes commit the head of dataset_id, when dataset_id has no head yet or
  // its head is an ancestor of commit. Returns the successor database (in
  // every case) and kOk, kMergeNeeded (the head is not an ancestor; nothing
  // changed) or kOptimisticLockFailed (another commit moved the root first;
  // nothing changed). Never retries. Raises InvalidArgumentError, changing
  // nothing, for an id that NewDataset refuses and for a commit whose type
  // is not CommitType(); raises the value store's failures, e.g. for a
  // commit whose value refers to an unknown value.
  virtual CommitResult<DatabasePtr> Commit(const std::string& dataset_id, const Struct& commit) = 0;
  // Drops dataset_id's entry (an absent name changes nothing, but the map is
  // still written and the root swapped; an id NewDataset refuses raises). Returns the successor database and
  // kOk or kOptimisticLockFailed.
  virtual CommitResult<DatabasePtr> Delete(const std::string& dataset_id) = 0;

  // The datasets map of this snapshot, loaded on first use. Raises a
  // CorruptDataError when the root does not name a Map.
  virtual Map Datasets() = 0;

  // The head commit; raises the InvalidArgumentError
  // "Database \"%s\" has no Head." when absent.
  virtual Struct Head(const std::string& dataset_id) = 0;
  virtual Ref HeadRef(const std::string& dataset_id) = 0;
  // The head, or nothing when dataset_id has no head. Raises when the head
  // cannot be read as a Struct.
  virtual std::optional<Struct> MaybeHead(const std::string& dataset_id) = 0;
  // A ref to the head, or nothing.
  virtual std::optional<Ref> MaybeHeadRef(const std::string& dataset_id) = 0;

  virtual BatchStorePtr batch_store() = 0;
  // Whether the chunk store holds h; answers are remembered.
  virtual bool Has(const Hash& h) = 0;
  // Has of each hash of hs, in order; those not remembered are asked of the
  // chunk store together (ChunkStore::HasMany).
  virtual std::vector<bool> HasMany(std::span<const Hash> hs) = 0;
};

// A database over cs, with a new value store (over a BatchStoreAdaptor of
// cs) and presence cache, at cs's current root. Reads and writes nothing.
DatabasePtr NewDatabase(std::shared_ptr<ChunkStore> cs);

}  // namespace tarn
