// databaseCommon: the state and the operations every Database shares. The
// value store, the presence cache and the root tracker are shared by a
// whole family of database objects; the root and the datasets map belong to
// each object. Used from one thread at a time (see database.h); the lazy
// load of the datasets map is nonetheless safe to race.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "tarn/chunks/chunk_store.h"
#include "tarn/base/error.h"
#include "tarn/db/caching_chunk_haver.h"
#include "tarn/db/database.h"
#include "tarn/hash/hash.h"
#include "tarn/collections/map.h"
#include "tarn/value/struct.h"
#include "tarn/store/value_store.h"

namespace tarn {

// What one NewDatabase call makes and its successors share.
struct databaseShared {
  std::shared_ptr<cachingChunkHaver> cch;
  ValueStorePtr vs;
  std::shared_ptr<RootTracker> rt;  // the chunk store itself
};

class databaseCommon : public Database {
 public:
  databaseCommon(const databaseCommon&) = delete;
  databaseCommon& operator=(const databaseCommon&) = delete;

  Map Datasets() override;
  Struct Head(const std::string& datasetID) override;
  Ref HeadRef(const std::string& datasetID) override;
  std::pair<Struct, bool> MaybeHead(const std::string& datasetID) override;
  std::pair<Ref, bool> MaybeHeadRef(const std::string& datasetID) override;

  Value ReadValue(const Hash& h) override { return s_.vs->ReadValue(h); }
  Ref WriteValue(const Value& v) override { return s_.vs->WriteValue(v); }
  ErrorPtr Close() override { return s_.vs->Close(); }
  BatchStorePtr batchStore() override { return s_.vs->BatchStore(); }
  bool has(const Hash& h) override { return s_.cch->Has(h); }

  // The root this object was made at.
  const Hash& rootRef() const { return rootRef_; }
  const ValueStorePtr& valueStore() const { return s_.vs; }

 protected:
  databaseCommon(databaseShared s, const Hash& rootRef)
      : s_(std::move(s)), rootRef_(rootRef) {}

  // The root as it is now in the store, and the datasets map it names (this
  // object's own map when the root has not moved), so a stale object
  // commits against the store's current state.
  std::pair<Hash, Map> getRootAndDatasets();
  // Returns null, ErrMergeNeeded or ErrOptimisticLockFailed.
  ErrorPtr doCommit(const std::string& datasetID, const Struct& commit);
  // Returns null or ErrOptimisticLockFailed.
  ErrorPtr doDelete(const std::string& datasetID);
  // Writes currentDatasets and swaps the root to it from currentRootRef;
  // ErrOptimisticLockFailed when the root is no longer currentRootRef. The
  // chunks of a lost attempt stay in the store, unreferenced.
  ErrorPtr tryUpdateRoot(const Map& currentDatasets, const Hash& currentRootRef);
  // The Map value with hash h. Raises when there is none, or it is no Map.
  Map datasetsFromRef(const Hash& h);

  databaseShared s_;

 private:
  Hash rootRef_;
  std::once_flag datasetsOnce_;
  std::optional<Map> datasets_;  // set once under datasetsOnce_
};

}  // namespace tarn
