// DatabaseCommon: the state and the operations every Database shares. The
// value store, the presence cache and the root tracker are shared by a
// whole family of database objects; the root and the datasets map belong to
// each object. Used from one thread at a time (see database.h); the lazy
// load of the datasets map is nonetheless safe to race.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tarn/chunks/chunk_store.h"
#include "tarn/collections/map.h"
#include "tarn/db/caching_chunk_haver.h"
#include "tarn/db/database.h"
#include "tarn/hash/hash.h"
#include "tarn/store/chunk_cache_entry.h"
#include "tarn/store/value_store.h"
#include "tarn/value/struct.h"

namespace tarn {

// What one NewDatabase call makes and its successors share.
struct DatabaseShared {
  std::shared_ptr<CachingChunkHaver> cch;
  ValueStorePtr vs;
  std::shared_ptr<RootTracker> rt;  // the chunk store itself
};

class DatabaseCommon : public Database {
 public:
  DatabaseCommon(const DatabaseCommon&) = delete;
  DatabaseCommon& operator=(const DatabaseCommon&) = delete;

  Map Datasets() override;
  Struct Head(const std::string& dataset_id) override;
  Ref HeadRef(const std::string& dataset_id) override;
  std::optional<Struct> MaybeHead(const std::string& dataset_id) override;
  std::optional<Ref> MaybeHeadRef(const std::string& dataset_id) override;

  Value ReadValue(const Hash& h) override { return s_.vs->ReadValue(h); }
  Ref WriteValue(const Value& v) override { return s_.vs->WriteValue(v); }
  void Close() override { s_.vs->Close(); }
  BatchStorePtr batch_store() override { return s_.vs->batch_store(); }
  bool Has(const Hash& h) override { return s_.cch->Has(h); }
  std::vector<bool> HasMany(std::span<const Hash> hs) override { return s_.cch->HasMany(hs); }
  // Records that the chunk store holds h now, a chunk of a value of type t
  // (a pull has just put it there): Has answers true from then on, and the
  // value store knows the chunk as if it had read it, so a read of h that
  // found nothing before finds it now.
  void NoteHas(const Hash& h, const Type* t) {
    s_.cch->SetCache(h, true);
    s_.vs->CheckAndSet(h, ChunkCacheEntry::HintedChunk(t, h));
  }
  // NoteHas of each chunk hs[i], of a value of type ts[i]. REQUIRES: as
  // many types as hashes.
  void NoteHasMany(std::span<const Hash> hs, std::span<const Type* const> ts) {
    s_.cch->SetCacheMany(hs, true);
    std::vector<ChunkCacheEntry> entries;
    entries.reserve(hs.size());
    for (size_t i = 0; i < hs.size(); ++i) entries.push_back(ChunkCacheEntry::HintedChunk(ts[i], hs[i]));
    s_.vs->CheckAndSetMany(hs, entries);
  }

  // The root this object was made at.
  const Hash& RootRef() const { return root_ref_; }
  const ValueStorePtr& value_store() const { return s_.vs; }

 protected:
  DatabaseCommon(DatabaseShared s, const Hash& root_ref) : s_(std::move(s)), root_ref_(root_ref) {}

  // The root as it is now in the store, and the datasets map it names (this
  // object's own map when the root has not moved), so a stale object
  // commits against the store's current state.
  std::pair<Hash, Map> GetRootAndDatasets();
  // Returns kOk, kMergeNeeded or kOptimisticLockFailed.
  CommitStatus DoCommit(const std::string& dataset_id, const Struct& commit);
  // Returns kOk or kOptimisticLockFailed.
  CommitStatus DoDelete(const std::string& dataset_id);
  // Writes current_datasets and swaps the root to it from current_root_ref;
  // kErrOptimisticLockFailed when the root is no longer current_root_ref. The
  // chunks of a lost attempt stay in the store, unreferenced.
  CommitStatus TryUpdateRoot(const Map& current_datasets, const Hash& current_root_ref);
  // The Map value with hash h. Raises when there is none, or it is no Map.
  Map DatasetsFromRef(const Hash& h);

  DatabaseShared s_;

 private:
  Hash root_ref_;
  std::once_flag datasets_once_;
  std::optional<Map> datasets_;  // set once under datasets_once_
};

}  // namespace tarn
