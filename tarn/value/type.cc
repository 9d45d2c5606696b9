/*
 * Implements types as a descriptor variant plus a serialization and a lazily filled hash. The
 * descriptor gives the shape, and most operations branch on which alternative it holds. Equality
 * between types goes through the hash, which is computed from the serialization, so that must be
 * in place before a type is first hashed or compared. The primitive types are built complete in
 * static storage ahead of ordinary globals, and the name checks at the end work on text alone.
 */
#include "tarn/value/type.h"

#include <algorithm>
#include <new>

#include "absl/strings/str_format.h"
#include "tarn/base/assertions.h"
#include "tarn/base/format.h"
#include "tarn/value/internal/value_ops.h"
#include "tarn/value/type_hash.h"

namespace tarn {

// Builds a primitive in storage the caller provides. Its kind number doubles as its id, and its
// serialization is that one byte, so it can be hashed at once.
struct TypeFactory {
  static Type* Primitive(void* where, TarnKind k) {
    Type* t = new (where) Type(PrimitiveDesc{k}, k);
    t->serialization_.assign(1, static_cast<char>(k));
    t->has_serialization_ = true;
    t->pinned_.store(true, std::memory_order_relaxed);
    return t;
  }
};

namespace {

// The six primitive types in storage that is never destroyed, built before
// any initialiser of default priority runs, so that other translation
// units' static objects may use them (and outlive nothing they point at).
constexpr TarnKind kPrimitiveKinds[] = {kBoolKind, kNumberKind, kStringKind,
                                        kBlobKind, kValueKind,  kTypeKind};
// Must equal the length of kPrimitiveKinds. Storage follows that array's order and not the kind
// numbers, so the Type type sits at index 5 although its kind is 10.
constexpr int kPrimitiveCount = 6;

struct PrimitiveTypes {
  alignas(Type) unsigned char storage[kPrimitiveCount][sizeof(Type)];
  PrimitiveTypes() {
    for (int i = 0; i < kPrimitiveCount; i++)
      TypeFactory::Primitive(storage[i], kPrimitiveKinds[i]);
  }
  // The storage is declared as bytes, so std::launder is needed to get a valid pointer to the Type
  // built in it.
  const Type* At(int i) const { return std::launder(reinterpret_cast<const Type*>(storage[i])); }
};
static_assert(std::is_trivially_destructible_v<PrimitiveTypes>);

// Lower priorities run earlier, so this constructor must not come to depend on a global object
// that is initialised later.
__attribute__((init_priority(101))) PrimitiveTypes thePrimitives;

template <class D>
const D& DescAs(const TypeDesc& d, const char* what, TarnKind k) {
  // The kind k serves the message alone: asking the Number type for its struct descriptor raises
  // "type of kind Number has no struct descriptor".
  const D* p = std::get_if<D>(&d);
  if (!p) Chk.Fail(absl::StrFormat("type of kind %s has no %s descriptor", KindToString(k), what));
  return *p;
}

// Accepts ASCII only, whatever the locale: "a1_" passes, while "1a" and "_a" fail on their first
// character.
bool ValidNameChar(char c, bool first) {
  bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// ---- descriptors ----

TarnKind DescKind(const TypeDesc& d) {
  return std::visit(
      [](const auto& x) -> TarnKind {
        using D = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<D, PrimitiveDesc> || std::is_same_v<D, CompoundDesc>) {
          return x.kind;
        } else if constexpr (std::is_same_v<D, StructDesc>) {
          return kStructKind;
        } else {
          return kCycleKind;
        }
      },
      d);
}

// When a is a cycle, b must be one too, or DescAs raises; other mismatched pairs return false.
// Nested types are compared with Equals, so by hash, which keeps this from descending into
// recursive types.
bool DescEquals(const TypeDesc& a, const TypeDesc& b) {
  if (const auto* c = std::get_if<CycleDesc>(&a)) {
    return c->level == DescAs<CycleDesc>(b, "cycle", DescKind(b)).level;
  }
  if (const auto* p = std::get_if<PrimitiveDesc>(&a)) return p->kind == DescKind(b);
  if (const auto* c = std::get_if<CompoundDesc>(&a)) {
    const auto* o = std::get_if<CompoundDesc>(&b);
    if (!o || o->kind != c->kind || o->elem_types.size() != c->elem_types.size()) return false;
    for (size_t i = 0; i < c->elem_types.size(); i++) {
      if (!c->elem_types[i]->Equals(o->elem_types[i])) return false;
    }
    return true;
  }
  const auto& s = std::get<StructDesc>(a);
  const auto* o = std::get_if<StructDesc>(&b);
  if (!o || o->fields.size() != s.fields.size()) return false;
  for (size_t i = 0; i < s.fields.size(); i++) {
    if (s.fields[i].name != o->fields[i].name || !s.fields[i].t->Equals(o->fields[i].t))
      return false;
  }
  return true;
}

// Needs the fields sorted by name. Looking for "b" in {a, c} lands on c at index 1, the first name
// not less than "b", so the name must be compared again before the index is returned.
int StructDesc::FindField(std::string_view name) const {
  auto it = std::lower_bound(fields.begin(), fields.end(), name,
                             [](const Field& f, std::string_view n) { return f.name < n; });
  if (it == fields.end() || it->name != name) return -1;
  return static_cast<int>(it - fields.begin());
}

const Type* StructDesc::FieldType(std::string_view name) const {
  int i = FindField(name);
  return i < 0 ? nullptr : fields[i].t;
}

void StructDesc::IterFields(const std::function<void(const std::string&, const Type*)>& cb) const {
  for (const Field& f : fields) cb(f.name, f.t);
}

// ---- Type ----

Type::Type(TypeDesc desc, uint32_t id) : desc_(std::move(desc)), kind_(DescKind(desc_)), id_(id) {}

// Raises for a type that is not a struct, which callers such as NewStructWithType use as their
// kind check.
const StructDesc& Type::struct_desc() const { return DescAs<StructDesc>(desc_, "struct", kind_); }
const CompoundDesc& Type::compound_desc() const {
  return DescAs<CompoundDesc>(desc_, "compound", kind_);
}
const CycleDesc& Type::cycle_desc() const { return DescAs<CycleDesc>(desc_, "cycle", kind_); }
const std::string& Type::Name() const { return struct_desc().name; }

std::string Type::Describe() const { return DescribeType(this); }

bool Type::HasUnresolvedCycle() const {
  std::vector<const Type*> visited;
  return HasUnresolvedCycle(visited);
}

bool Type::HasUnresolvedCycle(std::vector<const Type*>& visited) const {
  // Entries are never removed during a walk. A type seen before is either still being walked or
  // was finished without finding a cycle, since a find ends the whole walk, so false is right in
  // both cases and recursive types end.
  if (std::find(visited.begin(), visited.end(), this) != visited.end()) return false;
  visited.push_back(this);
  return std::visit(
      [&](const auto& d) {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, PrimitiveDesc>) {
          return false;
        } else if constexpr (std::is_same_v<D, CycleDesc>) {
          return true;
        } else if constexpr (std::is_same_v<D, CompoundDesc>) {
          for (const Type* e : d.elem_types) {
            if (e->HasUnresolvedCycle(visited)) return true;
          }
          return false;
        } else {
          for (const Field& f : d.fields) {
            if (f.t->HasUnresolvedCycle(visited)) return true;
          }
          return false;
        }
      },
      desc_);
}

// Threads that find the slot empty may each compute the digest; they get the same result, and the
// slot ignores later writes. Once filled it is not recomputed, so the serialization must be final
// before the first call.
Hash Type::Hash() const {
  tarn::Hash h;
  if (h_.Get(&h)) return h;
  h = HashTypeValue(serialization_);
  h_.Set(h);
  return h;
}

bool Type::Equals(const Type* other) const {
  if (!other) return false;
  if (other == this) return true;
  // Distinct objects are equal when their serializations hash alike, so this costs at most two
  // digests and no walk.
  return Hash() == other->Hash();
}

std::vector<Value> Type::ChildValues() const {
  std::vector<Value> out;
  if (const auto* s = std::get_if<StructDesc>(&desc_)) {
    out.reserve(s->fields.size());
    for (const Field& f : s->fields) out.push_back(TypeValue(f.t));
  } else if (const auto* c = std::get_if<CompoundDesc>(&desc_)) {
    out.reserve(c->elem_types.size());
    for (const Type* e : c->elem_types) out.push_back(TypeValue(e));
  } else if (!std::holds_alternative<PrimitiveDesc>(desc_)) {
    // Only a cycle type gets here; a primitive returns the empty list.
    Chk.Fail(absl::StrFormat("Unexpected type desc implementation: %s", LiteralForm()));
  }
  return out;
}

// Describes nested element types with Describe and gives just the number of struct fields. The
// text for the Number type starts with "Type{Desc: PrimitiveDesc{kind: 1}, id: 1".
std::string Type::LiteralForm() const {
  std::string desc = std::visit(
      [&](const auto& d) -> std::string {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, PrimitiveDesc>) {
          return absl::StrFormat("PrimitiveDesc{kind: %d}", d.kind);
        } else if constexpr (std::is_same_v<D, CycleDesc>) {
          return absl::StrFormat("CycleDesc{level: %u}", d.level);
        } else if constexpr (std::is_same_v<D, CompoundDesc>) {
          std::string elems;
          for (const Type* e : d.elem_types) elems += (elems.empty() ? "" : ", ") + e->Describe();
          return absl::StrFormat("CompoundDesc{kind: %d, ElemTypes: [%s]}", d.kind, elems);
        } else {
          return absl::StrFormat("StructDesc{Name: %s, fields: %zu}", Quote(d.name),
                                 d.fields.size());
        }
      },
      desc_);
  return absl::StrFormat("Type{Desc: %s, id: %u, serialization: %s}", desc, id_,
                         Quote(serialization_));
}

// ---- primitive types ----

const Type* BoolType() { return thePrimitives.At(0); }
const Type* NumberType() { return thePrimitives.At(1); }
const Type* StringType() { return thePrimitives.At(2); }
const Type* BlobType() { return thePrimitives.At(3); }
const Type* ValueType() { return thePrimitives.At(4); }
const Type* TypeType() { return thePrimitives.At(5); }

// Takes a raw byte, so numbers outside the enum can arrive; they raise, as do the compound, struct
// and cycle kinds.
const Type* MakePrimitiveType(uint8_t kind) {
  switch (kind) {
    case kBoolKind:
      return BoolType();
    case kNumberKind:
      return NumberType();
    case kStringKind:
      return StringType();
    case kBlobKind:
      return BlobType();
    case kValueKind:
      return ValueType();
    case kTypeKind:
      return TypeType();
    default:
      Chk.Fail(absl::StrFormat("invalid TarnKind: %d", static_cast<int>(kind)));
      return nullptr;
  }
}

// ---- name checks ----

void VerifyName(std::string_view name, std::string_view kind_text) {
  bool ok = !name.empty();
  for (size_t i = 0; ok && i < name.size(); i++) ok = ValidNameChar(name[i], i == 0);
  if (!ok) {
    // The kind text brings its own leading space: " field" gives "Invalid struct field name", and
    // an empty text gives "Invalid struct name".
    throw InvalidArgumentError(absl::StrFormat("Invalid struct%s name: \"%s\"", kind_text, name));
  }
}

void VerifyStructName(std::string_view name) {
  // An empty name marks an anonymous struct and is allowed, though VerifyName refuses it.
  if (!name.empty()) VerifyName(name, "");
}

void VerifyFieldName(std::string_view name) { VerifyName(name, " field"); }

void VerifyFieldNames(const std::vector<std::string>& names) {
  for (size_t i = 0; i < names.size(); i++) {
    VerifyFieldName(names[i]);
    // Comparing neighbours is enough to show the whole list is in order, which FindField's binary
    // search depends on. {"b", "a"} raises at i = 1.
    if (i > 0 && names[i - 1] > names[i]) {
      Chk.True(false, absl::StrFormat("field names out of order: \"%s\" before \"%s\"",
                                      names[i - 1], names[i]));
    }
  }
}

}  // namespace tarn
