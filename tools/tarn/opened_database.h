// OpenedDatabase: a database opened by name for the span of one verb. The
// destructor closes it (a disk store flushes and releases its directory);
// Close does the same and raises what closing raises. One owner, one thread.
#pragma once

#include <memory>
#include <string>

#include "tarn/chunks/chunk_store.h"
#include "tarn/db/database.h"
#include "tarn/hash/hash.h"
#include "tarn/value/value.h"
#include "tools/tarn/read_counting_store.h"
#include "tools/tarn/stores.h"

namespace tarn::cli {

class OpenedDatabase {
 public:
  // Opens the store of name (OpenStore) and a database over it; with
  // count_reads, through a ReadCountingStore.
  OpenedDatabase(const std::string& name, const OpenOptions& options = {},
                 bool count_reads = false);
  OpenedDatabase(const OpenedDatabase&) = delete;
  OpenedDatabase& operator=(const OpenedDatabase&) = delete;
  ~OpenedDatabase();

  const std::string& Name() const { return name_; }
  const std::shared_ptr<ChunkStore>& Store() const { return store_; }
  // The database at the root the store had when opened; commits return
  // successors, which the caller may keep with Reset.
  const DatabasePtr& Get() const { return db_; }
  Database* operator->() const { return db_.get(); }
  void Reset(DatabasePtr db) { db_ = std::move(db); }

  // Commits v to dataset on top of its head at the moment (none: the first
  // commit), trying again on the newest root for as long as other commits
  // move it first; keeps the successor and returns the new head commit's
  // hash.
  Hash CommitOnHead(const std::string& dataset, const Value& v);

  void Close();

  // The chunks read so far; 0 unless made with count_reads.
  uint64_t ChunksRead() const;

 private:
  std::string name_;
  std::shared_ptr<ChunkStore> store_;
  std::shared_ptr<ReadCountingStore> counting_;
  DatabasePtr db_;
  bool closed_ = false;
};

}  // namespace tarn::cli
