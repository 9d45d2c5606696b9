// Struct: a record value. A struct type (names and types of the fields,
// sorted by name) and one value per field, in the type's field order.
//
// A Struct is immutable apart from its hash slot; Set returns a new one.
// Copies share the values and the hash slot; any thread may use one.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "tarn/value/type.h"
#include "tarn/value/value.h"

namespace tarn {

struct StructNode : HashedNode {
  explicit StructNode(std::vector<Value> values) : values(std::move(values)) {}
  // Structs held only here are let go one after another, not inside each
  // other: a chain of structs of any length ends without deep recursion.
  ~StructNode();
  std::vector<Value> values;
};

class Struct : public Value {
 public:
  // REQUIRES: v.Kind() == kStructKind (checked).
  explicit Struct(const Value& v);

  const StructDesc& Desc() const { return t_->struct_desc(); }
  // The field values in field order.
  const std::vector<Value>& Values() const { return node<StructNode>().values; }

  // The value of the named field. Raises "Struct has no field \"%s\"" when
  // the type has no such field.
  const Value& Get(std::string_view name) const;
  // The field's value, or nothing when the type has no such field.
  std::optional<Value> MaybeGet(std::string_view name) const;
  // A new struct of the same type with one field replaced. Raises "Struct
  // has no field \"%s\"" for an unknown name and "Invalid type" when v does
  // not fit the field's type. The receiver is unchanged.
  Struct Set(std::string_view name, const Value& v) const;

  // The hash slot, which encoding or decoding the struct as a chunk fills.
  const HashSlot& HashPointer() const { return node<StructNode>().h; }

 private:
  Struct(const tarn::Type* t, std::vector<Value> values)
      : Value(t, std::make_shared<StructNode>(std::move(values))) {}
  Struct(const tarn::Type* t, std::shared_ptr<const StructNode> n) : Value(t, std::move(n)) {}
  friend Struct NewStructWithType(const tarn::Type* t, std::vector<Value> values);
  friend Struct NewStructUnchecked(const tarn::Type* t, std::vector<Value> values);
  friend Struct NewStructFromNode(const tarn::Type* t, std::shared_ptr<const StructNode> n);
};

// A struct of type t holding the values, which must be given in the type's
// field order. Raises when t is not a struct type, when the count differs
// from the field count ("Should be true"), and "Invalid type" at the first
// value that does not fit its field.
Struct NewStructWithType(const Type* t, std::vector<Value> values);

// A struct from values that are trusted to fit (the decoder's): no checks
// beyond the field count.
Struct NewStructUnchecked(const Type* t, std::vector<Value> values);

// A struct over a node made elsewhere (the decoder keeps the structs of a
// chunk in shared blocks). The node's values are trusted as by
// NewStructUnchecked; raises when their count differs from t's field count.
Struct NewStructFromNode(const Type* t, std::shared_ptr<const StructNode> n);

}  // namespace tarn
