#include "tarn/value/type_cache.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <unordered_set>

#include "tarn/base/assertions.h"
#include "tarn/codec/encode.h"

namespace tarn {

namespace {

// Type ids are trie keys. They come from one process-wide counter, so that a
// type of one cache used as a member in another cache can never be mistaken
// for one of that cache's own types with the same number.
std::atomic<uint32_t> theNextTypeId{256};

bool contains(const std::vector<const Type*>& ts, const Type* t) {
  return std::find(ts.begin(), ts.end(), t) != ts.end();
}

}  // namespace

// ---- identTable ----

uint32_t identTable::GetId(std::string_view name) {
  auto it = entries_.find(name);
  if (it != entries_.end()) return it->second;
  uint32_t id = nextId_++;
  entries_.emplace(std::string(name), id);
  return id;
}

// ---- typeTrie ----

typeTrie* typeTrie::Traverse(uint32_t key) {
  if (large_.empty()) {
    for (auto& [k, child] : small_) {
      if (k == key) return child.get();
    }
    if (small_.size() < kLinearMax) {
      small_.emplace_back(key, std::make_unique<typeTrie>());
      return small_.back().second.get();
    }
    for (auto& [k, child] : small_) large_.emplace(k, std::move(child));
    small_.clear();
  }
  auto& child = large_[key];
  if (!child) child = std::make_unique<typeTrie>();
  return child.get();
}

typeTrie::~typeTrie() {
  std::vector<std::unique_ptr<typeTrie>> pending;
  auto take = [&pending](typeTrie& n) {
    for (auto& [k, child] : n.small_) pending.push_back(std::move(child));
    for (auto& [k, child] : n.large_) pending.push_back(std::move(child));
    n.small_.clear();
    n.large_.clear();
  };
  take(*this);
  while (!pending.empty()) {
    std::unique_ptr<typeTrie> n = std::move(pending.back());
    pending.pop_back();
    take(*n);
  }
}

// ---- TypeCache ----

TypeCache::TypeCache() = default;
TypeCache::~TypeCache() = default;

typeTrie* TypeCache::trieRoot(TarnKind kind) {
  if (kind >= kKindCount || IsPrimitiveKind(kind)) {
    Chk.Fail(Sprintf("no type trie for kind %d", static_cast<int>(kind)));
  }
  return &roots_[kind];
}

uint32_t TypeCache::nextTypeId() {
  uint32_t id = theNextTypeId.fetch_add(1, std::memory_order_relaxed);
  if (id < 256) Chk.Fail("type ids exhausted");
  return id;
}

Type* TypeCache::newUnserializedType(TypeDesc desc, uint32_t id) {
  owned_.emplace_back(new Type(std::move(desc), id));
  return owned_.back().get();
}

Type* TypeCache::newType(TypeDesc desc, uint32_t id) {
  Type* t = newUnserializedType(std::move(desc), id);
  // Every member is a published type, and a published type lacks a
  // serialization exactly when it holds an unresolved cycle; so this is
  // HasUnresolvedCycle without the walk.
  bool unresolved = std::visit(
      [](const auto& d) {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, CycleDesc>) {
          return true;
        } else if constexpr (std::is_same_v<D, CompoundDesc>) {
          return std::any_of(d.ElemTypes.begin(), d.ElemTypes.end(),
                             [](const Type* e) { return !e->hasSerialization(); });
        } else if constexpr (std::is_same_v<D, StructDesc>) {
          return std::any_of(d.fields.begin(), d.fields.end(),
                             [](const field& f) { return !f.t->hasSerialization(); });
        } else {
          return false;
        }
      },
      t->desc_);
  if (!unresolved) serializeType(t);
  return t;
}

const Type* TypeCache::getCompoundType(TarnKind kind, const std::vector<const Type*>& elemTypes) {
  typeTrie* node = trieRoot(kind);
  for (const Type* e : elemTypes) node = node->Traverse(e->id());
  if (node->t) return node->t;
  node->t = newType(CompoundDesc{kind, elemTypes}, nextTypeId());
  return node->t;
}

const Type* TypeCache::getCompoundType(TarnKind kind, const Type* elem) {
  typeTrie* node = trieRoot(kind)->Traverse(elem->id());
  if (node->t) return node->t;
  node->t = newType(CompoundDesc{kind, {elem}}, nextTypeId());
  return node->t;
}

const Type* TypeCache::getCompoundType(TarnKind kind, const Type* key, const Type* value) {
  typeTrie* node = trieRoot(kind)->Traverse(key->id())->Traverse(value->id());
  if (node->t) return node->t;
  node->t = newType(CompoundDesc{kind, {key, value}}, nextTypeId());
  return node->t;
}

const Type* TypeCache::getCyclicType(uint32_t level) {
  typeTrie* node = trieRoot(CycleKind)->Traverse(level);
  if (node->t) return node->t;
  node->t = newType(CycleDesc{level}, nextTypeId());
  return node->t;
}

const Type* TypeCache::makeStructType(std::string_view name,
                                      const std::vector<std::string>& fieldNames,
                                      const std::vector<const Type*>& fieldTypes) {
  Chk.True(fieldNames.size() == fieldTypes.size());
  verifyStructName(name);
  verifyFieldNames(fieldNames);

  typeTrie* node = trieRoot(StructKind)->Traverse(idents_.GetId(name));
  for (size_t i = 0; i < fieldNames.size(); i++) {
    node = node->Traverse(idents_.GetId(fieldNames[i]))->Traverse(fieldTypes[i]->id());
  }
  if (node->t) return node->t;

  std::vector<field> fields;
  fields.reserve(fieldNames.size());
  for (size_t i = 0; i < fieldNames.size(); i++)
    fields.push_back(field{fieldNames[i], fieldTypes[i]});
  Type* made = newType(StructDesc{std::string(name), std::move(fields)}, 0);
  const Type* t = made;

  if (!made->hasSerialization()) {
    fresh_.assign(1, made);
    std::vector<const Type*> parents;
    bool changed = false;
    t = toUnresolvedType(made, -1, parents, &changed);
    t = resolveStructCycles(t, parents);
    if (!t->HasUnresolvedCycle()) ensureSerialization(t, parents);
    fresh_.clear();
    if (t != made) {
      // The first build was only the pattern for the copies; nothing links
      // to it.
      for (auto it = owned_.rbegin(); it != owned_.rend(); ++it) {
        if (it->get() == made) {
          owned_.erase(std::next(it).base());
          break;
        }
      }
    }
  }
  Type* out = const_cast<Type*>(t);  // a type of this cache, not yet published
  out->id_ = nextTypeId();
  node->t = out;
  return out;
}

bool TypeCache::isFresh(const Type* t) const { return contains(fresh_, t); }

const Type* TypeCache::toUnresolvedType(const Type* t, int level, std::vector<const Type*>& parents,
                                        bool* changed) {
  auto it = std::find(parents.begin(), parents.end(), t);
  if (it != parents.end()) {
    auto i = static_cast<uint32_t>(it - parents.begin());
    auto n = static_cast<uint32_t>(parents.size());
    *changed = true;
    return newUnserializedType(CycleDesc{n - i - 1}, 0);
  }
  *changed = false;
  if (const auto* s = std::get_if<StructDesc>(&t->Desc())) {
    parents.push_back(t);
    std::vector<field> fields;
    fields.reserve(s->fields.size());
    bool any = false;
    for (const field& f : s->fields) {
      bool ch = false;
      fields.push_back(field{f.name, toUnresolvedType(f.t, level + 1, parents, &ch)});
      any |= ch;
    }
    parents.pop_back();
    if (!any) return t;
    Type* c = newUnserializedType(StructDesc{s->Name, std::move(fields)}, nextTypeId());
    fresh_.push_back(c);
    *changed = true;
    return c;
  }
  if (const auto* c = std::get_if<CycleDesc>(&t->Desc())) {
    *changed = static_cast<int64_t>(c->level) <= level;
    return t;
  }
  if (const auto* c = std::get_if<CompoundDesc>(&t->Desc())) {
    std::vector<const Type*> elems;
    elems.reserve(c->ElemTypes.size());
    bool any = false;
    for (const Type* e : c->ElemTypes) {
      bool ch = false;
      elems.push_back(toUnresolvedType(e, level, parents, &ch));
      any |= ch;
    }
    if (!any) return t;
    Type* copy = newUnserializedType(CompoundDesc{c->kind, std::move(elems)}, nextTypeId());
    fresh_.push_back(copy);
    *changed = true;
    return copy;
  }
  return t;
}

// Rewrites only the fresh copies: a type that toUnresolvedType left alone
// holds no cycle that points inside the struct being made, so every link in
// it would be rewritten with the value it already has (and it may be
// published, hence read by other threads).
const Type* TypeCache::resolveStructCycles(const Type* t, std::vector<const Type*>& parents) {
  if (const auto* c = std::get_if<CycleDesc>(&t->Desc())) {
    if (c->level < parents.size()) return parents[parents.size() - 1 - c->level];
    return t;
  }
  if (!isFresh(t)) return t;
  Type* mt = const_cast<Type*>(t);  // a fresh copy owned by this cache
  if (auto* s = std::get_if<StructDesc>(&mt->desc_)) {
    parents.push_back(t);
    for (field& f : s->fields) f.t = resolveStructCycles(f.t, parents);
    parents.pop_back();
  } else if (auto* c = std::get_if<CompoundDesc>(&mt->desc_)) {
    for (const Type*& e : c->ElemTypes) e = resolveStructCycles(e, parents);
  }
  return t;
}

void TypeCache::ensureSerialization(const Type* t, std::vector<const Type*>& parents) {
  if (contains(parents, t)) {
    Chk.True(t->hasSerialization());
    return;
  }
  if (!t->hasSerialization()) serializeType(const_cast<Type*>(t));
  // Published types are serialized together with everything inside them.
  if (!isFresh(t)) return;
  if (const auto* s = std::get_if<StructDesc>(&t->Desc())) {
    parents.push_back(t);
    for (const field& f : s->fields) ensureSerialization(f.t, parents);
    parents.pop_back();
  } else if (const auto* c = std::get_if<CompoundDesc>(&t->Desc())) {
    for (const Type* e : c->ElemTypes) ensureSerialization(e, parents);
  }
}

const Type* TypeCache::makeUnionType(const std::vector<const Type*>& memberTypes) {
  // Members that hold an unresolved cycle have no serialization and all
  // share the hash of an empty one; they are told apart, and ordered among
  // themselves, by their structure written with bare cycles as back-references.
  struct member {
    const Type* t;
    Hash h;
    std::string structure;
  };
  std::vector<member> flat;
  // Seen hashes: a short vector for the usual few members, a set beyond.
  std::vector<Hash> seen;
  std::unordered_set<Hash> seenMany;
  auto isNew = [&](const Hash& h) {
    if (seenMany.empty()) {
      if (std::find(seen.begin(), seen.end(), h) != seen.end()) return false;
      seen.push_back(h);
      if (seen.size() > 32) seenMany.insert(seen.begin(), seen.end());
      return true;
    }
    return seenMany.insert(h).second;
  };
  std::vector<std::string> seenStructures;
  std::function<void(const std::vector<const Type*>&)> flatten =
      [&](const std::vector<const Type*>& ts) {
        for (const Type* m : ts) {
          if (m->Kind() == UnionKind) {
            flatten(m->ElemTypes());
            continue;
          }
          Hash h = m->Hash();
          if (m->hasSerialization()) {
            if (!isNew(h)) continue;
            flat.push_back(member{m, h, {}});
          } else {
            std::string s = structuralTypeKey(m);
            if (std::find(seenStructures.begin(), seenStructures.end(), s) != seenStructures.end())
              continue;
            seenStructures.push_back(s);
            flat.push_back(member{m, h, std::move(s)});
          }
        }
      };
  flatten(memberTypes);
  if (flat.size() == 1) return flat[0].t;
  std::stable_sort(flat.begin(), flat.end(), [](const member& a, const member& b) {
    if (a.h != b.h) return a.h < b.h;
    return a.structure < b.structure;
  });
  std::vector<const Type*> sorted;
  sorted.reserve(flat.size());
  for (const member& m : flat) sorted.push_back(m.t);
  return getCompoundType(UnionKind, sorted);
}

// ---- caches and the public constructors ----

std::unique_ptr<TypeCache> NewTypeCache() { return std::make_unique<TypeCache>(); }

TypeCache& staticTypeCache() {
  // Never destroyed: its types are used by static objects everywhere.
  static TypeCache* const c = new TypeCache();
  return *c;
}

const Type* MakeListType(const Type* elemType) {
  TypeCache& tc = staticTypeCache();
  TypeCacheLock l(tc);
  return tc.getCompoundType(ListKind, elemType);
}

const Type* MakeSetType(const Type* elemType) {
  TypeCache& tc = staticTypeCache();
  TypeCacheLock l(tc);
  return tc.getCompoundType(SetKind, elemType);
}

const Type* MakeRefType(const Type* targetType) {
  TypeCache& tc = staticTypeCache();
  TypeCacheLock l(tc);
  return tc.getCompoundType(RefKind, targetType);
}

const Type* MakeMapType(const Type* keyType, const Type* valueType) {
  TypeCache& tc = staticTypeCache();
  TypeCacheLock l(tc);
  return tc.getCompoundType(MapKind, keyType, valueType);
}

const Type* MakeStructType(std::string_view name, const std::vector<std::string>& fieldNames,
                           const std::vector<const Type*>& fieldTypes) {
  TypeCache& tc = staticTypeCache();
  TypeCacheLock l(tc);
  return tc.makeStructType(name, fieldNames, fieldTypes);
}

const Type* MakeUnionType(const std::vector<const Type*>& memberTypes) {
  TypeCache& tc = staticTypeCache();
  TypeCacheLock l(tc);
  return tc.makeUnionType(memberTypes);
}

const Type* MakeCycleType(uint32_t level) {
  TypeCache& tc = staticTypeCache();
  TypeCacheLock l(tc);
  return tc.getCyclicType(level);
}

}  // namespace tarn
