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

// The union of the parents of every commit in `commits`.
Set GetAncestors(const Set& commits, ValueReader& vr) {
  std::vector<Value> parents;
  commits.IterAll([&](const Value& r) {
    Struct c = ReadCommit(Ref(r), vr);
    Set(c.Get("parents")).IterAll([&](const Value& p) { parents.push_back(p); });
  });
  return NewSet(std::move(parents));
}

}  // namespace

bool DescendsFrom(const Struct& commit, const Ref& current_head_ref, ValueReader& vr) {
  Set ancestors(commit.Get("parents"));
  while (!ancestors.Has(current_head_ref)) {
    if (ancestors.Empty()) return false;
    ancestors = GetAncestors(ancestors, vr);
  }
  return true;
}

}  // namespace tarn
