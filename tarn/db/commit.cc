#include "tarn/db/commit.h"

#include "tarn/base/assertions.h"
#include "tarn/value/type_cache.h"
#include "tarn/value/value.h"

namespace tarn {


const Type* commitType() {
  static const Type* const t = MakeStructType(
      "Commit", {"parents", "value"},
      {MakeSetType(MakeRefType(MakeCycleType(0))), ValueType()});
  return t;
}

const Type* refOfCommitType() {
  static const Type* const t = MakeRefType(commitType());
  return t;
}

Struct NewCommit() {
  return NewStructWithType(commitType(), {NewSet(), String("")});
}

Map NewMapOfStringToRefOfCommit() { return NewMap(); }

const ErrorPtr ErrOptimisticLockFailed =
    NewError("Optimistic lock failed on database Root update");
const ErrorPtr ErrMergeNeeded = NewError("Dataset head is not ancestor of commit");

namespace {

Struct readCommit(const Ref& r, ValueReader& vr) {
  Value v = vr.ReadValue(r.TargetHash());
  Chk.True(!v.IsNull() && v.Kind() == StructKind,
              Sprintf("commit %s is not a readable Struct", r.TargetHash().String()));
  return Struct(v);
}

// The union of the parents of every commit in `commits`.
Set getAncestors(const Set& commits, ValueReader& vr) {
  ValueSlice parents;
  commits.IterAll([&](const Value& r) {
    Struct c = readCommit(Ref(r), vr);
    Set(c.Get("parents")).IterAll([&](const Value& p) { parents.push_back(p); });
  });
  return NewSet(std::move(parents));
}

}  // namespace

bool descendsFrom(const Struct& commit, const Ref& currentHeadRef, ValueReader& vr) {
  Set ancestors(commit.Get("parents"));
  while (!ancestors.Has(currentHeadRef)) {
    if (ancestors.Empty()) return false;
    ancestors = getAncestors(ancestors, vr);
  }
  return true;
}

}  // namespace tarn
