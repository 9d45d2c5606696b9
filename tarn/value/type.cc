#include "tarn/value/type.h"

#include <algorithm>
#include <new>

#include "tarn/base/assertions.h"
#include "tarn/base/check_error.h"
#include "tarn/codec/encoded_value.h"
#include "tarn/value/type_hash.h"

namespace tarn {

struct TypeFactory {
  static Type* primitive(void* where, TarnKind k) {
    Type* t = new (where) Type(PrimitiveDesc{k}, k);
    t->serialization_.assign(1, static_cast<char>(k));
    t->hasSerialization_ = true;
    return t;
  }
};

namespace {

// The six primitive types in storage that is never destroyed, built before
// any initialiser of default priority runs, so that other translation
// units' static objects may use them (and outlive nothing they point at).
constexpr TarnKind kPrimitiveKinds[] = {BoolKind, NumberKind, StringKind,
                                        BlobKind, ValueKind,  TypeKind};
constexpr int kPrimitiveCount = 6;

struct primitiveTypes {
  alignas(Type) unsigned char storage[kPrimitiveCount][sizeof(Type)];
  primitiveTypes() {
    for (int i = 0; i < kPrimitiveCount; i++)
      TypeFactory::primitive(storage[i], kPrimitiveKinds[i]);
  }
  const Type* at(int i) const { return std::launder(reinterpret_cast<const Type*>(storage[i])); }
};
static_assert(std::is_trivially_destructible_v<primitiveTypes>);

__attribute__((init_priority(101))) primitiveTypes thePrimitives;

template <class D>
const D& descAs(const TypeDesc& d, const char* what, TarnKind k) {
  const D* p = std::get_if<D>(&d);
  if (!p) Chk.Fail(Sprintf("type of kind %s has no %s descriptor", KindToString(k), what));
  return *p;
}

bool validNameChar(char c, bool first) {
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
          return StructKind;
        } else {
          return CycleKind;
        }
      },
      d);
}

bool DescEquals(const TypeDesc& a, const TypeDesc& b) {
  if (const auto* c = std::get_if<CycleDesc>(&a)) {
    return c->level == descAs<CycleDesc>(b, "cycle", DescKind(b)).level;
  }
  if (const auto* p = std::get_if<PrimitiveDesc>(&a)) return p->kind == DescKind(b);
  if (const auto* c = std::get_if<CompoundDesc>(&a)) {
    const auto* o = std::get_if<CompoundDesc>(&b);
    if (!o || o->kind != c->kind || o->ElemTypes.size() != c->ElemTypes.size()) return false;
    for (size_t i = 0; i < c->ElemTypes.size(); i++) {
      if (!c->ElemTypes[i]->Equals(o->ElemTypes[i])) return false;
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

int StructDesc::findField(std::string_view name) const {
  auto it = std::lower_bound(fields.begin(), fields.end(), name,
                             [](const field& f, std::string_view n) { return f.name < n; });
  if (it == fields.end() || it->name != name) return -1;
  return static_cast<int>(it - fields.begin());
}

const Type* StructDesc::Field(std::string_view name) const {
  int i = findField(name);
  return i < 0 ? nullptr : fields[i].t;
}

void StructDesc::IterFields(const std::function<void(const std::string&, const Type*)>& cb) const {
  for (const field& f : fields) cb(f.name, f.t);
}

// ---- Type ----

Type::Type(TypeDesc desc, uint32_t id) : desc_(std::move(desc)), kind_(DescKind(desc_)), id_(id) {}

const StructDesc& Type::structDesc() const { return descAs<StructDesc>(desc_, "struct", kind_); }
const CompoundDesc& Type::compoundDesc() const {
  return descAs<CompoundDesc>(desc_, "compound", kind_);
}
const CycleDesc& Type::cycleDesc() const { return descAs<CycleDesc>(desc_, "cycle", kind_); }
const std::string& Type::Name() const { return structDesc().Name; }

std::string Type::Describe() const { return describeType(this); }

bool Type::HasUnresolvedCycle() const {
  std::vector<const Type*> visited;
  return hasUnresolvedCycle(visited);
}

bool Type::hasUnresolvedCycle(std::vector<const Type*>& visited) const {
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
          for (const Type* e : d.ElemTypes) {
            if (e->hasUnresolvedCycle(visited)) return true;
          }
          return false;
        } else {
          for (const field& f : d.fields) {
            if (f.t->hasUnresolvedCycle(visited)) return true;
          }
          return false;
        }
      },
      desc_);
}

Hash Type::Hash() const {
  tarn::Hash h;
  if (h_.Get(&h)) return h;
  h = hashTypeValue(serialization_);
  h_.Set(h);
  return h;
}

bool Type::Equals(const Type* other) const {
  if (!other) return false;
  if (other == this) return true;
  return Hash() == other->Hash();
}

ValueSlice Type::ChildValues() const {
  ValueSlice out;
  if (const auto* s = std::get_if<StructDesc>(&desc_)) {
    out.reserve(s->fields.size());
    for (const field& f : s->fields) out.push_back(TypeValue(f.t));
  } else if (const auto* c = std::get_if<CompoundDesc>(&desc_)) {
    out.reserve(c->ElemTypes.size());
    for (const Type* e : c->ElemTypes) out.push_back(TypeValue(e));
  } else if (!std::holds_alternative<PrimitiveDesc>(desc_)) {
    Chk.Fail(Sprintf("Unexpected type desc implementation: %s", literalForm()));
  }
  return out;
}

std::string Type::literalForm() const {
  std::string desc = std::visit(
      [&](const auto& d) -> std::string {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, PrimitiveDesc>) {
          return Sprintf("PrimitiveDesc{kind: %d}", d.kind);
        } else if constexpr (std::is_same_v<D, CycleDesc>) {
          return Sprintf("CycleDesc{level: %u}", d.level);
        } else if constexpr (std::is_same_v<D, CompoundDesc>) {
          std::string elems;
          for (const Type* e : d.ElemTypes) elems += (elems.empty() ? "" : ", ") + e->Describe();
          return Sprintf("CompoundDesc{kind: %d, ElemTypes: [%s]}", d.kind, elems);
        } else {
          return Sprintf("StructDesc{Name: %s, fields: %zu}", Quote(d.Name),
                            d.fields.size());
        }
      },
      desc_);
  return Sprintf("Type{Desc: %s, id: %u, serialization: %s}", desc, id_,
                    Quote(serialization_));
}

// ---- primitive types ----

const Type* BoolType() { return thePrimitives.at(0); }
const Type* NumberType() { return thePrimitives.at(1); }
const Type* StringType() { return thePrimitives.at(2); }
const Type* BlobType() { return thePrimitives.at(3); }
const Type* ValueType() { return thePrimitives.at(4); }
const Type* TypeType() { return thePrimitives.at(5); }

const Type* MakePrimitiveType(uint8_t kind) {
  switch (kind) {
    case BoolKind:
      return BoolType();
    case NumberKind:
      return NumberType();
    case StringKind:
      return StringType();
    case BlobKind:
      return BlobType();
    case ValueKind:
      return ValueType();
    case TypeKind:
      return TypeType();
    default:
      Chk.Fail(Sprintf("invalid TarnKind: %d", static_cast<int>(kind)));
      return nullptr;
  }
}

// ---- name checks ----

void verifyName(std::string_view name, std::string_view kindText) {
  bool ok = !name.empty();
  for (size_t i = 0; ok && i < name.size(); i++) ok = validNameChar(name[i], i == 0);
  PanicIfTrue(!ok, "Invalid struct%s name: \"%s\"", std::string(kindText), std::string(name));
}

void verifyStructName(std::string_view name) {
  if (!name.empty()) verifyName(name, "");
}

void verifyFieldName(std::string_view name) { verifyName(name, " field"); }

void verifyFieldNames(const std::vector<std::string>& names) {
  for (size_t i = 0; i < names.size(); i++) {
    verifyFieldName(names[i]);
    if (i > 0) Chk.True(names[i - 1] <= names[i]);
  }
}

}  // namespace tarn
