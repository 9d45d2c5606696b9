#include "tarn/db/dataset.h"

#include "absl/strings/str_format.h"
#include "tarn/base/error.h"
#include "tarn/codec/human_readable.h"
#include "tarn/db/commit.h"
#include "tarn/db/internal/dataset_id.h"

namespace tarn {

Dataset NewDataset(DatabasePtr db, const std::string& dataset_id) {
  internal::CheckDatasetId(dataset_id);
  return Dataset(std::move(db), dataset_id);
}

Struct Dataset::Head() const {
  std::optional<Struct> c = MaybeHead();
  if (!c) throw InvalidArgumentError(absl::StrFormat("Dataset \"%s\" does not exist", id_));
  return *c;
}

Ref Dataset::HeadRef() const {
  std::optional<Ref> r = MaybeHeadRef();
  if (!r) throw InvalidArgumentError(absl::StrFormat("Dataset \"%s\" does not exist", id_));
  return *r;
}

Value Dataset::HeadValue() const { return Head().Get("value"); }

std::optional<Value> Dataset::MaybeHeadValue() const {
  std::optional<Struct> c = store_->MaybeHead(id_);
  if (!c) return std::nullopt;
  return c->Get("value");
}

CommitResult<Dataset> Dataset::Commit(const Value& v) const {
  Set parents = NewSet();
  if (std::optional<Ref> head_ref = MaybeHeadRef()) {
    // Reading the head makes the value store know it, so the new commit,
    // which refers to it, passes the reference check even on a database
    // object that has never seen it.
    store_->ReadValue(head_ref->TargetHash());
    parents = parents.Insert({*head_ref});
  }
  return CommitWithParents(v, parents);
}

CommitResult<Dataset> Dataset::CommitWithParents(const Value& v, const Set& parents) const {
  Struct new_commit = NewCommit().Set("parents", parents).Set("value", v);
  CommitResult<DatabasePtr> r = store_->Commit(id_, new_commit);
  return {Dataset(std::move(r.value), id_), r.status};
}

CommitResult<Dataset> Dataset::Pull(const DatabasePtr& source, const Ref& source_ref,
                                    int concurrency, Channel<PullProgress>* progress) const {
  const Ref sink_head = MaybeHeadRef().value_or(Ref());
  if (!sink_head.IsNull() && source_ref.Equals(sink_head)) return {*this, CommitStatus::kOk};
  tarn::Pull(source, store_, source_ref, sink_head, concurrency, progress);
  CommitResult<Dataset> r = SetNewHead(source_ref);
  // Each attempt works on the database of the one before, which the lost
  // race has brought up to the newest root.
  while (r.status == CommitStatus::kOptimisticLockFailed) r = r.value.SetNewHead(source_ref);
  return r;
}

CommitResult<Dataset> Dataset::SetNewHead(const Ref& new_head_ref) const {
  const Struct commit = ValidateRefAsCommit(new_head_ref);
  return CommitWithParents(commit.Get("value"), Set(commit.Get("parents")));
}

Struct Dataset::ValidateRefAsCommit(const Ref& r) const {
  const Value v = store_->ReadValue(r.TargetHash());
  if (v.IsNull()) throw MissingChunkError(r.TargetHash().ToString() + " not found");
  if (!v.Type()->Equals(CommitType())) {
    throw InvalidArgumentError("Not a commit: " + HumanReadableText(v));
  }
  return Struct(v);
}

}  // namespace tarn
