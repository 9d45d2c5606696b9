/*
 * Implements reads and updates of the datasets map, which the store's root names by hash. Reads
 * use the map of this object's own root, while commits and deletes start from the store's current
 * root. An update goes through GetRootAndDatasets, changes the map and hands it to TryUpdateRoot
 * with the root it was based on, so a root moved in between makes the swap fail instead of losing
 * the other change.
 */
#include "tarn/db/database_common.h"

#include "absl/strings/str_format.h"
#include "tarn/base/error.h"
#include "tarn/db/commit.h"
#include "tarn/db/internal/dataset_id.h"
#include "tarn/value/value.h"

namespace tarn {

Map DatabaseCommon::Datasets() {
  // If the load throws, the once flag stays unset and the next call tries again.
  std::call_once(datasets_once_, [this] {
    datasets_ = root_ref_.IsEmpty() ? NewMapOfStringToRefOfCommit() : DatasetsFromRef(root_ref_);
  });
  return *datasets_;
}

Map DatabaseCommon::DatasetsFromRef(const Hash& h) {
  Value v = s_.vs->ReadValue(h);
  if (v.IsNull()) {
    throw MissingChunkError(absl::StrFormat("the database root %s not found", h.ToString()));
  }
  if (v.Kind() != kMapKind) {
    throw CorruptDataError(
        absl::StrFormat("the database root %s does not name a datasets Map", h.ToString()));
  }
  return Map(v);
}

std::optional<Ref> DatabaseCommon::MaybeHeadRef(const std::string& dataset_id) {
  std::optional<Value> v = Datasets().MaybeGet(String(dataset_id));
  if (!v) return std::nullopt;
  return Ref(*v);
}

std::optional<Struct> DatabaseCommon::MaybeHead(const std::string& dataset_id) {
  std::optional<Ref> r = MaybeHeadRef(dataset_id);
  if (!r) return std::nullopt;
  Value v = ReadValue(r->TargetHash());
  if (v.IsNull()) {
    throw MissingChunkError(absl::StrFormat("the head %s of dataset \"%s\" not found",
                                            r->TargetHash().ToString(), dataset_id));
  }
  if (v.Kind() != kStructKind) {
    throw CorruptDataError(absl::StrFormat("the head %s of dataset \"%s\" is not a Struct",
                                           r->TargetHash().ToString(), dataset_id));
  }
  return Struct(v);
}

Struct DatabaseCommon::Head(const std::string& dataset_id) {
  std::optional<Struct> c = MaybeHead(dataset_id);
  if (!c) throw InvalidArgumentError(absl::StrFormat("Database \"%s\" has no Head.", dataset_id));
  return *c;
}

Ref DatabaseCommon::HeadRef(const std::string& dataset_id) {
  std::optional<Ref> r = MaybeHeadRef(dataset_id);
  if (!r) throw InvalidArgumentError(absl::StrFormat("Database \"%s\" has no Head.", dataset_id));
  return *r;
}

// The returned hash is later the expected value of the root swap, so it must be the root read
// here, not root_ref_.
std::pair<Hash, Map> DatabaseCommon::GetRootAndDatasets() {
  Hash current_root_ref = s_.rt->Root();
  Map current_datasets = Datasets();
  // An empty root names no map to read. A differing hash means the root has moved since this
  // object's map was loaded.
  if (!current_root_ref.IsEmpty() && current_root_ref != current_datasets.Hash()) {
    current_datasets = DatasetsFromRef(current_root_ref);
  }
  return {current_root_ref, current_datasets};
}

CommitStatus DatabaseCommon::DoCommit(const std::string& dataset_id, const Struct& commit) {
  // What NewDataset would refuse, and heads that are not commits, would
  // leave the dataset unreadable or uncommittable for good.
  internal::CheckDatasetId(dataset_id);
  if (!commit.Type()->Equals(CommitType())) {
    throw InvalidArgumentError(absl::StrFormat(
        "Not a commit: struct %s of another type than Commit cannot head dataset \"%s\"",
        commit.Type()->Name(), dataset_id));
  }
  // Auto binds copies here, so the map stays valid while the commit is written and its ancestors
  // are walked.
  auto [current_root_ref, current_datasets] = GetRootAndDatasets();
  // Writing checks the commit's refs: its parents and everything its value
  // refers to must be known to the value store.
  Ref commit_ref = WriteValue(commit);

  String key(dataset_id);
  if (!current_root_ref.IsEmpty()) {
    if (std::optional<Value> head = current_datasets.MaybeGet(key)) {
      Ref current_head_ref(*head);
      // Committing the present head again succeeds without touching the root. This must precede
      // the ancestor check, which starts at the commit's parents and would not find the commit
      // itself.
      if (commit_ref.Equals(current_head_ref)) return CommitStatus::kOk;
      if (!DescendsFrom(commit, current_head_ref, *this)) return CommitStatus::kMergeNeeded;
    }
  }
  // Set adds a first head or replaces the old one; other datasets keep their entries.
  return TryUpdateRoot(current_datasets.Set(key, commit_ref), current_root_ref);
}

// No ancestry is checked, so kMergeNeeded cannot result.
CommitStatus DatabaseCommon::DoDelete(const std::string& dataset_id) {
  internal::CheckDatasetId(dataset_id);
  auto [current_root_ref, current_datasets] = GetRootAndDatasets();
  return TryUpdateRoot(current_datasets.Remove(String(dataset_id)), current_root_ref);
}

CommitStatus DatabaseCommon::TryUpdateRoot(const Map& current_datasets,
                                           const Hash& current_root_ref) {
  Hash new_root_ref = WriteValue(current_datasets).TargetHash();
  // The new root comes first, the expected one second; a false result means that the expected root
  // was no longer current.
  if (!s_.rt->UpdateRoot(new_root_ref, current_root_ref)) {
    return CommitStatus::kOptimisticLockFailed;
  }
  return CommitStatus::kOk;
}

}  // namespace tarn
