#include "tarn/db/commit.h"

#include "absl/strings/str_format.h"
#include "tarn/base/error.h"
#include "tarn/value/type_cache.h"
#include "tarn/value/value.h"

namespace tarn {

const Type* CommitType() {
  static const Type* const kT = MakeStructType(
      "Commit", {"parents", "value"}, {MakeSetType(MakeRefType(MakeCycleType(0))), ValueType()});
  return kT;
}

const Type* RefOfCommitType() {
  static const Type* const kT = MakeRefType(CommitType());
  return kT;
}

Struct NewCommit() { return NewStructWithType(CommitType(), {NewSet(), String("")}); }

Map NewMapOfStringToRefOfCommit() { return NewMap(); }

const char* CommitStatusText(CommitStatus status) {
  switch (status) {
    case CommitStatus::kOk:
      return "";
    case CommitStatus::kMergeNeeded:
      return "Dataset head is not ancestor of commit";
    case CommitStatus::kOptimisticLockFailed:
      return "Optimistic lock failed on database Root update";
  }
  return "";
}

namespace {

Struct ReadCommit(const Ref& r, ValueReader& vr) {
  Value v = vr.ReadValue(r.TargetHash());
  if (v.IsNull()) {
    throw MissingChunkError(absl::StrFormat("commit %s not found", r.TargetHash().ToString()));
  }
  if (v.Kind() != kStructKind) {
    throw CorruptDataError(absl::StrFormat("commit %s is not a Struct", r.TargetHash().ToString()));
  }
  return Struct(v);
}

// The union of the parents of every commit in `commits`, without those
// lower than `lowest`: a commit's parents are lower than the ref to it (a
// ref is one higher than every ref inside its target), so such a parent
// cannot lead to a commit of height `lowest`. A parent not lower than the
// ref to its child is refused: the history loops or lies about heights.
Set GetAncestors(const Set& commits, uint64_t lowest, ValueReader& vr) {
  std::vector<Value> parents;
  commits.IterAll([&](const Value& r) {
    const Ref child(r);
    Struct c = ReadCommit(child, vr);
    Set(c.Get("parents")).IterAll([&](const Value& p) {
      const uint64_t h = Ref(p).Height();
      if (h >= child.Height()) {
        throw CorruptDataError(absl::StrFormat(
            "commit %s: parent %s of height %d is not below the height %d of the ref to it",
            child.TargetHash().ToString(), Ref(p).TargetHash().ToString(), h, child.Height()));
      }
      if (h >= lowest) parents.push_back(p);
    });
  });
  return NewSet(std::move(parents));
}

}  // namespace

bool DescendsFrom(const Struct& commit, const Ref& current_head_ref, ValueReader& vr) {
  Set ancestors(commit.Get("parents"));
  while (!ancestors.Has(current_head_ref)) {
    if (ancestors.Empty()) return false;
    ancestors = GetAncestors(ancestors, current_head_ref.Height(), vr);
  }
  return true;
}

}  // namespace tarn
