// Commits: the struct values that chain the history of a dataset. A commit
// of the type "Commit" holds a value and the set of refs to its parent
// commits, so every dataset head tops a directed acyclic graph of commits.
//
// Also the outcome of a commit, which a caller branches on: returned, never
// raised. Everything here is immutable once made; any thread may use it.
#pragma once

#include "tarn/collections/map.h"
#include "tarn/collections/set.h"
#include "tarn/value/struct.h"
#include "tarn/value/type.h"
#include "tarn/value/value_reader_writer.h"

namespace tarn {

// The struct type "Commit": "parents" Set of Ref of the enclosing Commit
// (Cycle 0), "value" any Value. Made on first use.
const Type* CommitType();
// Ref of CommitType().
const Type* RefOfCommitType();

// A commit of CommitType() with no parents and the empty text as value.
// Real commits are made from it with Struct::Set, which keeps the type.
Struct NewCommit();

// The empty datasets map: names (String) to refs to commits.
Map NewMapOfStringToRefOfCommit();

// How a commit or a delete ended. Nothing changed unless it is kOk.
enum class CommitStatus {
  kOk,
  // The dataset's head is not an ancestor of the commit.
  kMergeNeeded,
  // Another commit moved the root between reading it and swapping it.
  kOptimisticLockFailed,
};

// The fixed text of a status: "" for kOk, "Dataset head is not ancestor of
// commit" and "Optimistic lock failed on database Root update".
const char* CommitStatusText(CommitStatus status);

// The successor (a database object or a dataset, given in every case) and
// how the commit ended.
template <class T>
struct CommitResult {
  T value;
  CommitStatus status = CommitStatus::kOk;
  bool Ok() const { return status == CommitStatus::kOk; }
};

// Whether the head current_head_ref is an ancestor of commit: walks the
// commit's parents generation by generation (each round replaces the
// frontier by the union of its parents), reading commits through vr, until
// the head is found or the frontier is empty; commits lower than the head
// are left out, as they cannot lead to it. Raises when an ancestor is not a
// Struct, and CorruptDataError naming the commit when a parent is not lower
// than the ref to its child (so a history that loops ends).
bool DescendsFrom(const Struct& commit, const Ref& current_head_ref, ValueReader& vr);

}  // namespace tarn
