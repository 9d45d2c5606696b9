/*
 * Refuses a pair of values that cannot be diffed, testing the kind of last, then the kind of
 * current against it, then the element types position by position. The order matters: the later
 * steps read kinds and types, which they may do only once both values are known not to be null.
 */
#include "tarn/collections/internal/diff_args.h"

#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "tarn/base/error.h"
#include "tarn/value/subtype.h"
#include "tarn/value/type.h"

namespace tarn::internal {

namespace {

std::string KindName(const Value& v) { return v.IsNull() ? "null value" : KindToString(v.Kind()); }

// The members of a union type, or the type itself.
std::vector<const Type*> Members(const Type* t) {
  if (t->Kind() == kUnionKind) return t->ElemTypes();
  return {t};
}

bool HaveTypeInCommon(const Type* a, const Type* b) {
  const std::vector<const Type*> as = Members(a);
  const std::vector<const Type*> bs = Members(b);
  // A union without members, as an empty collection has, meets every type. Without this line the
  // loops would find no pair and refuse it.
  if (as.empty() || bs.empty()) return true;
  for (const Type* x : as) {
    for (const Type* y : bs) {
      // Number|String against String passes through the String member they share.
      if (x == y || IsSubtype(x, y) || IsSubtype(y, x)) return true;
    }
  }
  return false;
}

}  // namespace

void CheckDiffable(const Value& last, const Value& current, std::initializer_list<TarnKind> kinds) {
  bool allowed = false;
  std::string names;
  for (TarnKind k : kinds) {
    if (!names.empty()) names += " or ";
    names += KindToString(k);
    if (!last.IsNull() && last.Kind() == k) allowed = true;
  }
  if (!allowed) {
    throw InvalidArgumentError(
        absl::StrFormat("diff: a %s cannot be diffed here, only a %s", KindName(last), names));
  }
  if (current.IsNull() || current.Kind() != last.Kind()) {
    throw InvalidArgumentError(
        absl::StrFormat("diff: a %s against a %s", KindName(last), KindName(current)));
  }
  // For maps this holds keys against keys and values against values, and both pairs must meet.
  const std::vector<const Type*>& la = last.Type()->ElemTypes();
  const std::vector<const Type*>& ca = current.Type()->ElemTypes();
  for (size_t i = 0; i < la.size() && i < ca.size(); ++i) {
    if (!HaveTypeInCommon(la[i], ca[i])) {
      throw InvalidArgumentError(absl::StrFormat(
          "diff: a %s of %s against a %s of %s: the element types have nothing in common",
          KindName(last), la[i]->Describe(), KindName(current), ca[i]->Describe()));
    }
  }
}

}  // namespace tarn::internal
