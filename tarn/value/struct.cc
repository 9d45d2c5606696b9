#include "tarn/value/struct.h"

#include "tarn/base/assertions.h"
#include "tarn/value/subtype.h"

namespace tarn {

namespace {

[[noreturn]] void noSuchField(std::string_view name) {
  Chk.Fail(Sprintf("Struct has no field \"%s\"", std::string(name)));
  __builtin_unreachable();
}

}  // namespace

Struct::Struct(const Value& v) : Value(v) {
  if (v.IsNull() || v.Kind() != StructKind) Chk.Fail("expected a struct value");
}

const Value& Struct::Get(std::string_view name) const {
  int i = desc().findField(name);
  if (i < 0) noSuchField(name);
  return values()[i];
}

std::pair<Value, bool> Struct::MaybeGet(std::string_view name) const {
  int i = desc().findField(name);
  if (i < 0) return {Value(), false};
  return {values()[i], true};
}

Struct Struct::Set(std::string_view name, const Value& v) const {
  const StructDesc& sd = desc();
  int i = sd.findField(name);
  if (i < 0) noSuchField(name);
  assertSubtype(sd.fields[i].t, v);
  ValueSlice copy = values();
  copy[i] = v;
  return Struct(t_, std::move(copy));
}

Struct NewStructWithType(const Type* t, ValueSlice values) {
  if (!t) Chk.Fail("NewStructWithType of a null type");
  const StructDesc& sd = t->structDesc();
  if (values.size() != sd.fields.size()) Chk.True(false);
  for (size_t i = 0; i < values.size(); i++) assertSubtype(sd.fields[i].t, values[i]);
  return Struct(t, std::move(values));
}

Struct newStructUnchecked(const Type* t, ValueSlice values) {
  if (values.size() != t->structDesc().fields.size()) Chk.True(false);
  return Struct(t, std::move(values));
}

Struct newStructFromNode(const Type* t, std::shared_ptr<const StructNode> n) {
  if (!n || n->values.size() != t->structDesc().fields.size()) Chk.True(false);
  return Struct(t, std::move(n));
}

}  // namespace tarn
