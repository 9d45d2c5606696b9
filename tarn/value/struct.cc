#include "tarn/value/struct.h"

#include <algorithm>

#include "absl/strings/str_format.h"
#include "tarn/base/assertions.h"
#include "tarn/value/subtype.h"

namespace tarn {

namespace {

[[noreturn]] void NoSuchField(std::string_view name) {
  Chk.Fail(absl::StrFormat("Struct has no field \"%s\"", std::string(name)));
  __builtin_unreachable();
}

}  // namespace

namespace {

// Whether dropping v destroys a struct node: the last handle of one.
bool LastHandleOfStruct(const Value& v) {
  return !v.IsNull() && v.Kind() == kStructKind && v.NodePtr().use_count() == 1;
}

// The struct fields that destructors on this thread hand over instead of
// destroying them inside themselves, while the outermost one drains it.
thread_local std::vector<Value>* thePendingStructs = nullptr;

}  // namespace

StructNode::~StructNode() {
  if (thePendingStructs != nullptr) {
    for (Value& v : values) {
      if (LastHandleOfStruct(v)) thePendingStructs->push_back(std::move(v));
    }
    return;
  }
  if (std::none_of(values.begin(), values.end(), LastHandleOfStruct)) return;
  std::vector<Value> pending;
  thePendingStructs = &pending;
  for (Value& v : values) {
    if (LastHandleOfStruct(v)) pending.push_back(std::move(v));
  }
  while (!pending.empty()) {
    Value v = std::move(pending.back());
    pending.pop_back();
  }  // each v's node hands its own struct fields over here
  thePendingStructs = nullptr;
}

Struct::Struct(const Value& v) : Value(v) {
  if (v.IsNull() || v.Kind() != kStructKind) Chk.Fail("expected a struct value");
}

const Value& Struct::Get(std::string_view name) const {
  int i = Desc().FindField(name);
  if (i < 0) NoSuchField(name);
  return Values()[i];
}

std::optional<Value> Struct::MaybeGet(std::string_view name) const {
  int i = Desc().FindField(name);
  if (i < 0) return std::nullopt;
  return Values()[i];
}

Struct Struct::Set(std::string_view name, const Value& v) const {
  const StructDesc& sd = Desc();
  int i = sd.FindField(name);
  if (i < 0) NoSuchField(name);
  AssertSubtype(sd.fields[i].t, v);
  std::vector<Value> copy = Values();
  copy[i] = v;
  return Struct(t_, std::move(copy));
}

Struct NewStructWithType(const Type* t, std::vector<Value> values) {
  if (!t) Chk.Fail("NewStructWithType of a null type");
  const StructDesc& sd = t->struct_desc();
  if (values.size() != sd.fields.size()) Chk.True(false);
  for (size_t i = 0; i < values.size(); i++) {
    // A value of the field's own (interned) type fits without a walk.
    if (values[i].Type() != sd.fields[i].t) AssertSubtype(sd.fields[i].t, values[i]);
  }
  return Struct(t, std::move(values));
}

Struct NewStructUnchecked(const Type* t, std::vector<Value> values) {
  if (values.size() != t->struct_desc().fields.size()) Chk.True(false);
  return Struct(t, std::move(values));
}

Struct NewStructFromNode(const Type* t, std::shared_ptr<const StructNode> n) {
  if (!n || n->values.size() != t->struct_desc().fields.size()) Chk.True(false);
  return Struct(t, std::move(n));
}

}  // namespace tarn
