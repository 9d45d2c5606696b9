// Type: the type of a value, itself a value of kind Type.
//
// A Type couples a descriptor (primitive, compound, struct or cycle) with
// its identity in the type cache, a hash slot and its cached serialization,
// which the encoder copies in front of every value of the type. Types are
// shared, never copied, and compared by pointer: the type cache makes each
// structure once. A published Type is immutable; only the type cache
// rewrites member links of types it has just made and not yet published.
// Any thread may use a published Type.
//
// Lifetime: a type made by a public Make...Type operation (or by a type
// cache outside decoding) is pinned and lives as long as its cache. A type
// the decoder made is counted instead: by the types that hold it as a
// member, by the values of each chunk it was read from (TypeHold) and by
// TypeRefs (type_ref.h), and its cache frees it at a collection after the
// count reaches zero. So a type read off a value stays valid while that
// value, or a value, type or TypeRef holding it, lives; keep one of them,
// or make the type again through the public operations (which pins it),
// to keep it longer.
//
// The six primitive types live for the whole process and may be used from
// the static initialisers of any translation unit.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tarn/hash/hash.h"
#include "tarn/value/hash_slot.h"
#include "tarn/value/kind.h"
#include "tarn/value/value.h"

namespace tarn {

class Type;
class TypeCache;

struct PrimitiveDesc {
  TarnKind kind;
};

// List, Set and Ref have one element type, Map two (key, value), Union any
// number (none for the empty union).
struct CompoundDesc {
  TarnKind kind;
  std::vector<const Type*> elem_types;
};

struct Field {
  std::string name;
  const Type* t;
};

// Fields sorted by name, byte-wise.
struct StructDesc {
  std::string name;
  std::vector<Field> fields;

  size_t Len() const { return fields.size(); }
  // The type of the named field, or null.
  const Type* FieldType(std::string_view name) const;
  // The field's index, or -1: a binary search for the first field whose name
  // is not below `name`, a hit only when that name equals `name`.
  int FindField(std::string_view name) const;
  void IterFields(const std::function<void(const std::string&, const Type*)>& cb) const;
};

// A back-reference `level` struct levels up (0: the innermost enclosing
// struct type).
struct CycleDesc {
  uint32_t level;
};

using TypeDesc = std::variant<PrimitiveDesc, CompoundDesc, StructDesc, CycleDesc>;

// The kind of a descriptor.
TarnKind DescKind(const TypeDesc& d);
// Structural equality of descriptors: primitive by kind; compound by kind
// and Equals element types; struct by field names and Equals field types
// (the struct names are not compared); cycle by level. A cycle descriptor
// compared with another variant raises.
bool DescEquals(const TypeDesc& a, const TypeDesc& b);

class Type {
 public:
  Type(const Type&) = delete;
  Type& operator=(const Type&) = delete;

  TarnKind Kind() const { return kind_; }
  // The levels of the type's encoding: 1 for a primitive or cycle type, one
  // more than its deepest member otherwise. At most kMaxTypeDepth.
  uint32_t Depth() const { return depth_; }
  const TypeDesc& Desc() const { return desc_; }
  uint32_t Id() const { return id_; }
  // Whether the type lives as long as its cache (see Lifetime above).
  bool Pinned() const { return pinned_.load(std::memory_order_relaxed); }

  // REQUIRES: the descriptor is of that variant (checked).
  const StructDesc& struct_desc() const;
  const CompoundDesc& compound_desc() const;
  const CycleDesc& cycle_desc() const;
  // Element types of a compound type. REQUIRES: compound (checked).
  const std::vector<const Type*>& ElemTypes() const { return compound_desc().elem_types; }

  // The struct name. REQUIRES: a struct type (checked).
  const std::string& Name() const;
  // The human-readable form. Never fails.
  std::string Describe() const;
  // Whether a cycle type is reachable that no enclosing struct type resolves.
  bool HasUnresolvedCycle() const;
  // The same check with the types already being visited (identity): a link
  // back to one of them is a resolved cycle.
  bool HasUnresolvedCycle(std::vector<const Type*>& visited) const;

  // The cached encoding of the type; empty while it holds an unresolved cycle.
  const std::string& Serialization() const { return serialization_; }
  bool HasSerialization() const { return has_serialization_; }

  // The value contract of a type value. The hash is the digest of the byte
  // 0A followed by the serialization (just 0A without one).
  tarn::Hash Hash() const;
  // False for null, else equal hashes.
  bool Equals(const Type* other) const;
  const HashSlot& hash_slot() const { return h_; }
  // Struct: the field types in field order; compound: the element types;
  // primitive: none. Raises "Unexpected type desc implementation: %#v" for
  // a cycle type.
  std::vector<Value> ChildValues() const;

  // A literal-like rendering that names the fields, for failure messages.
  std::string LiteralForm() const;

 private:
  Type(TypeDesc desc, uint32_t id);
  friend class TypeCache;
  friend class TypeHold;
  friend class TypeRef;
  friend struct TypeFactory;
  // Fills serialization (encode.cc).
  friend void SerializeType(Type* t);

  TypeDesc desc_;
  TarnKind kind_;
  uint32_t depth_ = 1;
  HashSlot h_;
  uint32_t id_;
  std::string serialization_;
  bool has_serialization_ = false;
  // Holders of a counted type: the types that have it as a member and the
  // holds of the chunks whose values have it. Rises from zero only under
  // its cache's lock, so a collection (which holds it) that reads zero may
  // free the type.
  mutable std::atomic<uint32_t> refs_{0};
  // Never freed (nor counted as such). Set under the cache's lock.
  mutable std::atomic<bool> pinned_{false};
  // The serial of the last hold that counted the type; under the cache's
  // lock.
  mutable uint64_t held_by_ = 0;
};

// The shared primitive types; their ids are their kind numbers.
const Type* BoolType();
const Type* NumberType();
const Type* StringType();
const Type* BlobType();
const Type* ValueType();
const Type* TypeType();

// The shared primitive type of a primitive kind; raises "invalid TarnKind: %d"
// for any other kind.
const Type* MakePrimitiveType(uint8_t kind);

// Name checks of struct types. Each raises a wrapped failure
// "Invalid struct%s name: \"%s\"" for a name that is not an ASCII letter
// followed by ASCII letters, digits and underscores.
void VerifyName(std::string_view name, std::string_view kind_text);
// The empty name (anonymous struct) passes.
void VerifyStructName(std::string_view name);
void VerifyFieldName(std::string_view name);
// Every name checked, and each not below the one before (Chk.True).
void VerifyFieldNames(const std::vector<std::string>& names);

}  // namespace tarn
