#include "tarn/value/subtype.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "tarn/base/assertions.h"

namespace tarn {

namespace {

using structPairs = std::vector<std::pair<const Type*, const Type*>>;

bool isSubtypeIn(const Type* required, const Type* concrete, structPairs& inProgress);

bool isEmptyUnion(const Type* t) {
  return t->Kind() == UnionKind && t->compoundDesc().ElemTypes.empty();
}

bool compoundSubtypeIn(const Type* required, const Type* concrete, structPairs& inProgress) {
  if (isEmptyUnion(concrete)) return true;
  return isSubtypeIn(required, concrete, inProgress);
}

bool structSubtype(const Type* required, const Type* concrete, structPairs& inProgress) {
  const StructDesc& r = required->structDesc();
  const StructDesc& c = concrete->structDesc();
  if (!r.Name.empty() && r.Name != c.Name) return false;
  auto pair = std::make_pair(required, concrete);
  if (std::find(inProgress.begin(), inProgress.end(), pair) != inProgress.end()) return true;
  inProgress.push_back(pair);
  bool ok = true;
  size_t j = 0;
  for (const field& rf : r.fields) {
    while (j < c.fields.size() && c.fields[j].name != rf.name) j++;
    if (j == c.fields.size() || !isSubtypeIn(rf.t, c.fields[j].t, inProgress)) {
      ok = false;
      break;
    }
  }
  inProgress.pop_back();
  return ok;
}

bool isSubtypeIn(const Type* required, const Type* concrete, structPairs& inProgress) {
  if (required->Equals(concrete)) return true;
  if (required->Kind() == UnionKind) {
    for (const Type* m : required->compoundDesc().ElemTypes) {
      if (isSubtypeIn(m, concrete, inProgress)) return true;
    }
    return false;
  }
  if (required->Kind() != concrete->Kind()) return required->Kind() == ValueKind;
  if (const auto* rc = std::get_if<CompoundDesc>(&required->Desc())) {
    const auto& cc = concrete->compoundDesc();
    if (rc->ElemTypes.size() != cc.ElemTypes.size()) return false;
    for (size_t i = 0; i < rc->ElemTypes.size(); i++) {
      if (!compoundSubtypeIn(rc->ElemTypes[i], cc.ElemTypes[i], inProgress)) return false;
    }
    return true;
  }
  if (std::holds_alternative<StructDesc>(required->Desc())) {
    return structSubtype(required, concrete, inProgress);
  }
  Chk.Fail("unreachable");
  return false;
}

}  // namespace

bool isSubtype(const Type* required, const Type* concrete) {
  structPairs inProgress;
  return isSubtypeIn(required, concrete, inProgress);
}

bool compoundSubtype(const Type* required, const Type* concrete) {
  structPairs inProgress;
  return compoundSubtypeIn(required, concrete, inProgress);
}

void assertSubtype(const Type* required, const Value& v) {
  if (v.IsNull() || !isSubtype(required, v.Type())) Chk.Fail("Invalid type");
}

}  // namespace tarn
