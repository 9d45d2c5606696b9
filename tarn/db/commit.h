// Commits: the struct values that chain the history of a dataset. A commit
// of the type "Commit" holds a value and the set of refs to its parent
// commits, so every dataset head tops a directed acyclic graph of commits.
//
// Also the database's two returned (never raised) error values. Everything
// here is immutable once made; any thread may use it.
#pragma once

#include "tarn/base/error.h"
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

// "Optimistic lock failed on database Root update": the root moved between
// reading it and swapping it.
extern const ErrorPtr kErrOptimisticLockFailed;
// "Dataset head is not ancestor of commit".
extern const ErrorPtr kErrMergeNeeded;

// Whether the head current_head_ref is an ancestor of commit: walks the
// commit's parents generation by generation (each round replaces the
// frontier by the union of its parents), reading commits through vr, until
// the head is found or the frontier is empty. Raises when an ancestor is
// not a Struct.
bool DescendsFrom(const Struct& commit, const Ref& current_head_ref,
                  ValueReader& vr);

}  // namespace tarn
