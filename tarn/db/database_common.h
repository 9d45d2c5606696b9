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

namespace tarn::datas {

// What one NewDatabase call makes and its successors share.
struct databaseShared {
  std::shared_ptr<cachingChunkHaver> cch;
  types::ValueStorePtr vs;
  std::shared_ptr<chunks::RootTracker> rt;  // the chunk store itself
};

class databaseCommon : public Database {
 public:
  databaseCommon(const databaseCommon&) = delete;
  databaseCommon& operator=(const databaseCommon&) = delete;

  types::Map Datasets() override;
  types::Struct Head(const std::string& datasetID) override;
  types::Ref HeadRef(const std::string& datasetID) override;
  std::pair<types::Struct, bool> MaybeHead(const std::string& datasetID) override;
  std::pair<types::Ref, bool> MaybeHeadRef(const std::string& datasetID) override;

  types::Value ReadValue(const hash::Hash& h) override { return s_.vs->ReadValue(h); }
  types::Ref WriteValue(const types::Value& v) override { return s_.vs->WriteValue(v); }
  d::ErrorPtr Close() override { return s_.vs->Close(); }
  types::BatchStorePtr batchStore() override { return s_.vs->BatchStore(); }
  bool has(const hash::Hash& h) override { return s_.cch->Has(h); }

  // The root this object was made at.
  const hash::Hash& rootRef() const { return rootRef_; }
  const types::ValueStorePtr& valueStore() const { return s_.vs; }

 protected:
  databaseCommon(databaseShared s, const hash::Hash& rootRef)
      : s_(std::move(s)), rootRef_(rootRef) {}

  // The root as it is now in the store, and the datasets map it names (this
  // object's own map when the root has not moved), so a stale object
  // commits against the store's current state.
  std::pair<hash::Hash, types::Map> getRootAndDatasets();
  // Returns null, ErrMergeNeeded or ErrOptimisticLockFailed.
  d::ErrorPtr doCommit(const std::string& datasetID, const types::Struct& commit);
  // Returns null or ErrOptimisticLockFailed.
  d::ErrorPtr doDelete(const std::string& datasetID);
  // Writes currentDatasets and swaps the root to it from currentRootRef;
  // ErrOptimisticLockFailed when the root is no longer currentRootRef. The
  // chunks of a lost attempt stay in the store, unreferenced.
  d::ErrorPtr tryUpdateRoot(const types::Map& currentDatasets, const hash::Hash& currentRootRef);
  // The Map value with hash h. Raises when there is none, or it is no Map.
  types::Map datasetsFromRef(const hash::Hash& h);

  databaseShared s_;

 private:
  hash::Hash rootRef_;
  std::once_flag datasetsOnce_;
  std::optional<types::Map> datasets_;  // set once under datasetsOnce_
};

}  // namespace tarn::datas
