// Value: the handle every value of the database is seen through.
//
// A Value is a small immutable handle: its type (an interned Type, compared
// by pointer), an inline datum for bools, numbers and type values, and a
// shared pointer to an immutable node for everything else (strings, refs,
// structs, collections). Copying a Value never allocates; copies share the
// node, and with it the node's hash slot. The default Value is the null
// value (no type). Values may be shared between threads freely.
//
// The typed handles (Bool, Number, String, Ref here; Struct, List, Set, Map,
// Blob in their own headers) derive from Value and add no data: a typed
// handle converts to Value by slicing, and a Value converts to a typed
// handle with the typed handle's explicit constructor, which checks the kind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tarn/hash/hash.h"
#include "tarn/value/hash_slot.h"
#include "tarn/value/kind.h"

namespace tarn {

class Type;
class Value;
class Ref;

// The heap part of a value. Nodes are immutable once published.
struct ValueNode {};

// A node with a hash slot: refs, structs and collections.
struct HashedNode : ValueNode {
  HashSlot h;
};

class Value {
 public:
  // The null value.
  Value() noexcept = default;

  bool IsNull() const { return t_ == nullptr; }
  explicit operator bool() const { return t_ != nullptr; }

  // The value's type. REQUIRES: not null.
  const tarn::Type* Type() const { return t_; }
  // The kind of the value's type. REQUIRES: not null.
  TarnKind Kind() const;

  // The SHA-1 digest of the value's encoding; kept in the hash slot for the
  // kinds that have one.
  tarn::Hash Hash() const;
  // Bool, Number, String: same kind and datum (NaN unequal to itself, 0
  // equal to -0). Other kinds: equal hashes. False against null.
  bool Equals(const Value& other) const;
  // The total order: bools, then numbers, then strings, then every other
  // value by hash.
  bool Less(const Value& other) const;
  // The values directly inside this one.
  std::vector<Value> ChildValues() const;
  // The refs embedded in this value that lead to other chunks.
  std::vector<Ref> Chunks() const;
  // Appends Chunks() to *out (no temporary vector).
  void AppendChunks(std::vector<Ref>* out) const;

  // The hash slot of refs, structs, collections and type values; null for
  // bools, numbers and strings.
  const HashSlot* hash_slot() const;

  // Raw access for the typed handles, the encoder and the decoder.
  bool BoolData() const { return in_.b; }
  double NumberData() const { return in_.n; }
  const tarn::Type* TypeData() const { return in_.type; }
  const std::shared_ptr<const ValueNode>& NodePtr() const { return node_; }
  template <class N>
  const N& node() const {
    return *static_cast<const N*>(node_.get());
  }

 protected:
  union Inline {
    bool b;
    double n;
    const tarn::Type* type;
  };

  Value(const tarn::Type* t, std::shared_ptr<const ValueNode> node)
      : t_(t), node_(std::move(node)) {}
  Value(const tarn::Type* t, Inline in) : t_(t), in_(in) {}

  const tarn::Type* t_ = nullptr;
  Inline in_{.n = 0};
  std::shared_ptr<const ValueNode> node_;

  friend Value TypeValue(const tarn::Type* t);
};

// A type as a value: its type is TypeType and its datum the type itself.
Value TypeValue(const Type* t);

class Bool : public Value {
 public:
  explicit Bool(bool b);
  // REQUIRES: v.Kind() == kBoolKind (checked).
  explicit Bool(const Value& v);
  bool value() const { return in_.b; }
};

class Number : public Value {
 public:
  explicit Number(double n);
  // REQUIRES: v.Kind() == kNumberKind (checked).
  explicit Number(const Value& v);
  double value() const { return in_.n; }
};

// The node of a String: a view of its bytes, kept alive with the node. A
// String made from text holds a copy of the bytes in the node's own heap
// block; the decoder's strings lie in the byte buffer of the block their
// nodes share.
struct StringNode : ValueNode {
  explicit StringNode(std::string_view s) : s(s) {}
  StringNode(const StringNode&) = delete;
  StringNode& operator=(const StringNode&) = delete;
  std::string_view s;
};

class String : public Value {
 public:
  explicit String(std::string_view s);
  explicit String(const std::string& s);
  explicit String(const char* s) : String(std::string_view(s)) {}
  // REQUIRES: v.Kind() == kStringKind (checked).
  explicit String(const Value& v);
  std::string_view value() const { return node<StringNode>().s; }

 private:
  explicit String(std::shared_ptr<const ValueNode> n);
  friend String NewStringFromNode(std::shared_ptr<const StringNode> n);
};

// A String over a node made elsewhere (the decoder keeps the strings of a
// chunk in shared blocks). REQUIRES: n not null.
String NewStringFromNode(std::shared_ptr<const StringNode> n);

class ValueReader;

struct RefNode : HashedNode {
  RefNode(const Hash& target, uint64_t height) : target(target), height(height) {}
  Hash target;
  uint64_t height;
};

// A reference to another value by its hash. Its type is Ref of the target's
// type; its height is that of the target's graph (1 for a value that embeds
// no refs).
class Ref : public Value {
 public:
  // The all-zero ref: null.
  Ref() = default;
  // REQUIRES: v.Kind() == kRefKind (checked).
  explicit Ref(const Value& v);

  const tarn::Hash& TargetHash() const { return node<RefNode>().target; }
  uint64_t Height() const { return node<RefNode>().height; }
  // reader.ReadValue(TargetHash()): the null value when the reader has none.
  Value TargetValue(ValueReader& reader) const;

 private:
  Ref(const tarn::Type* t, std::shared_ptr<const ValueNode> n) : Value(t, std::move(n)) {}
  friend Ref ConstructRef(const tarn::Type* t, const tarn::Hash& target, uint64_t height);
};

// A ref to a value in memory: target its hash, height 1 + the greatest
// height among its Chunks, type MakeRefType of its type.
Ref NewRef(const Value& v);

// A ref from its parts. Raises when t is not a ref type or when its element
// type is ValueType, and InvalidArgumentError for a height of 2^64-1 (a ref
// to a value holding it could not count one more).
Ref ConstructRef(const Type* t, const Hash& target, uint64_t height);

// The value order as a comparator (for sorting).
struct ValueLess {
  bool operator()(const Value& a, const Value& b) const { return a.Less(b); }
};

// True when both slices have the same length and equal values at every
// position.
bool ValuesEqual(const std::vector<Value>& a, const std::vector<Value>& b);

}  // namespace tarn
