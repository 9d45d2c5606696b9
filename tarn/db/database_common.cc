#include "tarn/db/database_common.h"

#include "tarn/base/assertions.h"
#include "tarn/db/commit.h"
#include "tarn/value/value.h"

namespace tarn {


Map DatabaseCommon::Datasets() {
  std::call_once(datasets_once_, [this] {
    datasets_ = root_ref_.IsEmpty() ? NewMapOfStringToRefOfCommit() : DatasetsFromRef(root_ref_);
  });
  return *datasets_;
}

Map DatabaseCommon::DatasetsFromRef(const Hash& h) {
  Value v = s_.vs->ReadValue(h);
  Chk.True(!v.IsNull() && v.Kind() == kMapKind,
              Sprintf("the database root %s does not name a datasets Map", h.String()));
  return Map(v);
}

std::pair<Ref, bool> DatabaseCommon::MaybeHeadRef(const std::string& dataset_id) {
  auto [v, found] = Datasets().MaybeGet(String(dataset_id));
  if (!found) return {Ref(), false};
  return {Ref(v), true};
}

std::pair<Struct, bool> DatabaseCommon::MaybeHead(const std::string& dataset_id) {
  auto [r, found] = MaybeHeadRef(dataset_id);
  if (!found) return {NewCommit(), false};
  Value v = ReadValue(r.TargetHash());
  Chk.True(!v.IsNull() && v.Kind() == kStructKind,
              Sprintf("the head %s of dataset \"%s\" is not a readable Struct",
                         r.TargetHash().String(), dataset_id));
  return {Struct(v), true};
}

Struct DatabaseCommon::Head(const std::string& dataset_id) {
  auto [c, found] = MaybeHead(dataset_id);
  Chk.True(found, Sprintf("Database \"%s\" has no Head.", dataset_id));
  return c;
}

Ref DatabaseCommon::HeadRef(const std::string& dataset_id) {
  auto [r, found] = MaybeHeadRef(dataset_id);
  Chk.True(found, Sprintf("Database \"%s\" has no Head.", dataset_id));
  return r;
}

std::pair<Hash, Map> DatabaseCommon::GetRootAndDatasets() {
  Hash current_root_ref = s_.rt->Root();
  Map current_datasets = Datasets();
  if (!current_root_ref.IsEmpty() && current_root_ref != current_datasets.Hash()) {
    current_datasets = DatasetsFromRef(current_root_ref);
  }
  return {current_root_ref, current_datasets};
}

ErrorPtr DatabaseCommon::DoCommit(const std::string& dataset_id, const Struct& commit) {
  auto [current_root_ref, current_datasets] = GetRootAndDatasets();
  // Writing checks the commit's refs: its parents and everything its value
  // refers to must be known to the value store.
  Ref commit_ref = WriteValue(commit);

  String key(dataset_id);
  if (!current_root_ref.IsEmpty()) {
    if (auto [head, found] = current_datasets.MaybeGet(key); found) {
      Ref current_head_ref(head);
      if (commit_ref.Equals(current_head_ref)) return nullptr;
      if (!DescendsFrom(commit, current_head_ref, *this)) return kErrMergeNeeded;
    }
  }
  return TryUpdateRoot(current_datasets.Set(key, commit_ref), current_root_ref);
}

ErrorPtr DatabaseCommon::DoDelete(const std::string& dataset_id) {
  auto [current_root_ref, current_datasets] = GetRootAndDatasets();
  return TryUpdateRoot(current_datasets.Remove(String(dataset_id)), current_root_ref);
}

ErrorPtr DatabaseCommon::TryUpdateRoot(const Map& current_datasets,
                                          const Hash& current_root_ref) {
  Hash new_root_ref = WriteValue(current_datasets).TargetHash();
  if (!s_.rt->UpdateRoot(new_root_ref, current_root_ref)) return kErrOptimisticLockFailed;
  return nullptr;
}

}  // namespace tarn
