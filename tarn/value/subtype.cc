/*
 * Decides whether one type fits another by walking both together. The public functions start the
 * walk with an empty list of struct pairs, and the helpers hand that list down by reference so
 * that recursive types end. Element positions go through CompoundSubtypeIn, which adds the rule
 * for empty unions; struct fields go straight to IsSubtypeIn.
 */
#include "tarn/value/subtype.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "tarn/base/assertions.h"

namespace tarn {

namespace {

using StructPairs = std::vector<std::pair<const Type*, const Type*>>;

bool IsSubtypeIn(const Type* required, const Type* concrete, StructPairs& in_progress);

bool IsEmptyUnion(const Type* t) {
  return t->Kind() == kUnionKind && t->compound_desc().elem_types.empty();
}

// Lets List<Number> accept the type of an empty list, whose element is the empty union;
// IsSubtypeIn alone would refuse that union against Number.
bool CompoundSubtypeIn(const Type* required, const Type* concrete, StructPairs& in_progress) {
  if (IsEmptyUnion(concrete)) return true;
  return IsSubtypeIn(required, concrete, in_progress);
}

bool StructSubtype(const Type* required, const Type* concrete, StructPairs& in_progress) {
  const StructDesc& r = required->struct_desc();
  const StructDesc& c = concrete->struct_desc();
  if (!r.name.empty() && r.name != c.name) return false;
  auto pair = std::make_pair(required, concrete);
  if (std::find(in_progress.begin(), in_progress.end(), pair) != in_progress.end()) return true;
  in_progress.push_back(pair);
  bool ok = true;
  // Both field lists are sorted by name, so j never moves back. Required {a, c} against {a, b, c}
  // matches at 0, skips b and matches at 2.
  size_t j = 0;
  for (const Field& rf : r.fields) {
    while (j < c.fields.size() && c.fields[j].name != rf.name) j++;
    if (j == c.fields.size() || !IsSubtypeIn(rf.t, c.fields[j].t, in_progress)) {
      ok = false;
      break;
    }
  }
  // Reached after a mismatch too, so the list holds just the pairs still being compared.
  in_progress.pop_back();
  return ok;
}

bool IsSubtypeIn(const Type* required, const Type* concrete, StructPairs& in_progress) {
  // Settles two primitives of the same kind, which have no case further down.
  if (required->Equals(concrete)) return true;
  if (required->Kind() == kUnionKind) {
    for (const Type* m : required->compound_desc().elem_types) {
      if (IsSubtypeIn(m, concrete, in_progress)) return true;
    }
    return false;
  }
  if (required->Kind() != concrete->Kind()) return required->Kind() == kValueKind;
  if (const auto* rc = std::get_if<CompoundDesc>(&required->Desc())) {
    const auto& cc = concrete->compound_desc();
    if (rc->elem_types.size() != cc.elem_types.size()) return false;
    for (size_t i = 0; i < rc->elem_types.size(); i++) {
      if (!CompoundSubtypeIn(rc->elem_types[i], cc.elem_types[i], in_progress)) return false;
    }
    return true;
  }
  if (std::holds_alternative<StructDesc>(required->Desc())) {
    return StructSubtype(required, concrete, in_progress);
  }
  Chk.Fail("unreachable");
  return false;
}

}  // namespace

bool IsSubtype(const Type* required, const Type* concrete) {
  StructPairs in_progress;
  return IsSubtypeIn(required, concrete, in_progress);
}

bool CompoundSubtype(const Type* required, const Type* concrete) {
  StructPairs in_progress;
  return CompoundSubtypeIn(required, concrete, in_progress);
}

void AssertSubtype(const Type* required, const Value& v) {
  if (v.IsNull() || !IsSubtype(required, v.Type())) Chk.Fail("Invalid type");
}

}  // namespace tarn
