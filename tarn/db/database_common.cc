#include "tarn/db/database_common.h"

#include "tarn/base/assertions.h"
#include "tarn/db/commit.h"
#include "tarn/value/value.h"

namespace tarn {


Map databaseCommon::Datasets() {
  std::call_once(datasetsOnce_, [this] {
    datasets_ = rootRef_.IsEmpty() ? NewMapOfStringToRefOfCommit() : datasetsFromRef(rootRef_);
  });
  return *datasets_;
}

Map databaseCommon::datasetsFromRef(const Hash& h) {
  Value v = s_.vs->ReadValue(h);
  Chk.True(!v.IsNull() && v.Kind() == MapKind,
              Sprintf("the database root %s does not name a datasets Map", h.String()));
  return Map(v);
}

std::pair<Ref, bool> databaseCommon::MaybeHeadRef(const std::string& datasetID) {
  auto [v, found] = Datasets().MaybeGet(String(datasetID));
  if (!found) return {Ref(), false};
  return {Ref(v), true};
}

std::pair<Struct, bool> databaseCommon::MaybeHead(const std::string& datasetID) {
  auto [r, found] = MaybeHeadRef(datasetID);
  if (!found) return {NewCommit(), false};
  Value v = ReadValue(r.TargetHash());
  Chk.True(!v.IsNull() && v.Kind() == StructKind,
              Sprintf("the head %s of dataset \"%s\" is not a readable Struct",
                         r.TargetHash().String(), datasetID));
  return {Struct(v), true};
}

Struct databaseCommon::Head(const std::string& datasetID) {
  auto [c, found] = MaybeHead(datasetID);
  Chk.True(found, Sprintf("Database \"%s\" has no Head.", datasetID));
  return c;
}

Ref databaseCommon::HeadRef(const std::string& datasetID) {
  auto [r, found] = MaybeHeadRef(datasetID);
  Chk.True(found, Sprintf("Database \"%s\" has no Head.", datasetID));
  return r;
}

std::pair<Hash, Map> databaseCommon::getRootAndDatasets() {
  Hash currentRootRef = s_.rt->Root();
  Map currentDatasets = Datasets();
  if (!currentRootRef.IsEmpty() && currentRootRef != currentDatasets.Hash()) {
    currentDatasets = datasetsFromRef(currentRootRef);
  }
  return {currentRootRef, currentDatasets};
}

ErrorPtr databaseCommon::doCommit(const std::string& datasetID, const Struct& commit) {
  auto [currentRootRef, currentDatasets] = getRootAndDatasets();
  // Writing checks the commit's refs: its parents and everything its value
  // refers to must be known to the value store.
  Ref commitRef = WriteValue(commit);

  String key(datasetID);
  if (!currentRootRef.IsEmpty()) {
    if (auto [head, found] = currentDatasets.MaybeGet(key); found) {
      Ref currentHeadRef(head);
      if (commitRef.Equals(currentHeadRef)) return nullptr;
      if (!descendsFrom(commit, currentHeadRef, *this)) return ErrMergeNeeded;
    }
  }
  return tryUpdateRoot(currentDatasets.Set(key, commitRef), currentRootRef);
}

ErrorPtr databaseCommon::doDelete(const std::string& datasetID) {
  auto [currentRootRef, currentDatasets] = getRootAndDatasets();
  return tryUpdateRoot(currentDatasets.Remove(String(datasetID)), currentRootRef);
}

ErrorPtr databaseCommon::tryUpdateRoot(const Map& currentDatasets,
                                          const Hash& currentRootRef) {
  Hash newRootRef = WriteValue(currentDatasets).TargetHash();
  if (!s_.rt->UpdateRoot(newRootRef, currentRootRef)) return ErrOptimisticLockFailed;
  return nullptr;
}

}  // namespace tarn
