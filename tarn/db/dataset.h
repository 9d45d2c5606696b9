// Dataset: a database object together with one dataset name; the handle
// through which programs read a dataset's head and commit on top of it.
// Every commit returns a new Dataset over the database object the commit
// produced; the receiver keeps seeing its own snapshot.
//
// A cheap value (a shared pointer and a name): copy it freely. Concurrent
// use of one Dataset is as safe as that of its database object (one thread
// at a time); writers on separate database objects are serialised by the
// root's compare-and-set.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "tarn/collections/set.h"
#include "tarn/db/database.h"
#include "tarn/db/pull.h"
#include "tarn/util/sync/channel.h"
#include "tarn/value/struct.h"
#include "tarn/value/value.h"

namespace tarn {

// The name pattern: one or more ASCII letters, digits, '-', '_' or '/'.
inline constexpr char kDatasetRe[] = "[a-zA-Z0-9\\-_/]+";

class Dataset {
 public:
  // Use NewDataset, which checks the name.
  Dataset(DatabasePtr store, std::string id) : store_(std::move(store)), id_(std::move(id)) {}

  const DatabasePtr& Database() const { return store_; }
  const std::string& ID() const { return id_; }

  // The head commit, or nothing when the dataset has none.
  std::optional<Struct> MaybeHead() const { return store_->MaybeHead(id_); }
  // A ref to the head commit, or nothing.
  std::optional<Ref> MaybeHeadRef() const { return store_->MaybeHeadRef(id_); }
  // The head's "value", or nothing.
  std::optional<Value> MaybeHeadValue() const;

  // These raise the InvalidArgumentError "Dataset \"%s\" does not exist"
  // when there is no head.
  Struct Head() const;
  Ref HeadRef() const;
  // The head's "value".
  Value HeadValue() const;

  // Commits v with the current head, if any, as its only parent. Returns
  // the new Dataset (over the database the commit returned, in every case)
  // and the database's status: kOk, kMergeNeeded or kOptimisticLockFailed.
  // Never retries.
  CommitResult<Dataset> Commit(const Value& v) const;
  // Commits v with the given set of refs to commits as parents. Raises
  // "Invalid type" when parents is not a set of refs to commits.
  CommitResult<Dataset> CommitWithParents(const Value& v, const Set& parents) const;

  // Copies everything below source_ref in source that this dataset's
  // database lacks (Pull, pull.h, with this dataset's head as the sink's
  // head), then makes source_ref's commit the head: a commit of the same
  // value and parents, hence the same hash. A commit that moves the root
  // meanwhile is retried over, on the newest root, for as long as that
  // happens. Returns the new Dataset and kOk, or kMergeNeeded when the head
  // has become something the pulled commit does not descend from. A
  // source_ref equal to the head returns at once, reading nothing. Raises
  // Pull's failures; after the pull, a MissingChunkError
  // "sha1-... not found" when source_ref's target is not there, and an
  // InvalidArgumentError "Not a commit: <the value's text>" when it is not a
  // commit.
  CommitResult<Dataset> Pull(const DatabasePtr& source, const Ref& source_ref, int concurrency,
                             Channel<PullProgress>* progress = nullptr) const;

 private:
  // Makes the commit that new_head_ref names the head, as a commit of its
  // value and parents.
  CommitResult<Dataset> SetNewHead(const Ref& new_head_ref) const;
  // The commit r names, read through this dataset's database.
  Struct ValidateRefAsCommit(const Ref& r) const;

  DatabasePtr store_;
  std::string id_;
};

// A Dataset named dataset_id in db; nothing is read or written. Raises the
// InvalidArgumentError "Invalid dataset ID: %s" when the name does not match
// kDatasetRe as a whole.
Dataset NewDataset(DatabasePtr db, const std::string& dataset_id);

}  // namespace tarn
