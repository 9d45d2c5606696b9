#include "tarn/db/commit.h"

#include "tarn/base/assertions.h"
#include "tarn/value/type_cache.h"
#include "tarn/value/value.h"

namespace tarn::datas {

using types::Ref;
using types::Set;
using types::Struct;
using types::Value;
using types::ValueSlice;

const types::Type* commitType() {
  static const types::Type* const t = types::MakeStructType(
      "Commit", {"parents", "value"},
      {types::MakeSetType(types::MakeRefType(types::MakeCycleType(0))), types::ValueType()});
  return t;
}

const types::Type* refOfCommitType() {
  static const types::Type* const t = types::MakeRefType(commitType());
  return t;
}

Struct NewCommit() {
  return types::NewStructWithType(commitType(), {types::NewSet(), types::String("")});
}

types::Map NewMapOfStringToRefOfCommit() { return types::NewMap(); }

const d::ErrorPtr ErrOptimisticLockFailed =
    d::NewError("Optimistic lock failed on database Root update");
const d::ErrorPtr ErrMergeNeeded = d::NewError("Dataset head is not ancestor of commit");

namespace {

Struct readCommit(const Ref& r, types::ValueReader& vr) {
  Value v = vr.ReadValue(r.TargetHash());
  d::Chk.True(!v.IsNull() && v.Kind() == types::StructKind,
              d::Sprintf("commit %s is not a readable Struct", r.TargetHash().String()));
  return Struct(v);
}

// The union of the parents of every commit in `commits`.
Set getAncestors(const Set& commits, types::ValueReader& vr) {
  ValueSlice parents;
  commits.IterAll([&](const Value& r) {
    Struct c = readCommit(Ref(r), vr);
    Set(c.Get("parents")).IterAll([&](const Value& p) { parents.push_back(p); });
  });
  return types::NewSet(std::move(parents));
}

}  // namespace

bool descendsFrom(const Struct& commit, const Ref& currentHeadRef, types::ValueReader& vr) {
  Set ancestors(commit.Get("parents"));
  while (!ancestors.Has(currentHeadRef)) {
    if (ancestors.Empty()) return false;
    ancestors = getAncestors(ancestors, vr);
  }
  return true;
}

}  // namespace tarn::datas
