#include "tarn/value/type_cache.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <unordered_set>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_format.h"
#include "tarn/base/assertions.h"
#include "tarn/base/coding.h"
#include "tarn/value/internal/value_ops.h"
#include "tarn/value/limits.h"

namespace tarn {

namespace {

// Type ids are trie keys. They come from one process-wide counter, so that a
// type of one cache used as a member in another cache can never be mistaken
// for one of that cache's own types with the same number.
std::atomic<uint32_t> theNextTypeId{256};

// f of each member of t that is not pinned.
template <class F>
void ForEachCountedMember(const Type* t, const F& f) {
  auto each = [&f](const Type* m) {
    if (!m->Pinned()) f(m);
  };
  if (const auto* c = std::get_if<CompoundDesc>(&t->Desc())) {
    for (const Type* e : c->elem_types) each(e);
  } else if (const auto* s = std::get_if<StructDesc>(&t->Desc())) {
    for (const Field& f : s->fields) each(f.t);
  }
}

bool Contains(const std::vector<const Type*>& ts, const Type* t) {
  return std::find(ts.begin(), ts.end(), t) != ts.end();
}

}  // namespace

// ---- TypeCache ----

TypeCache::TypeCache() = default;
TypeCache::~TypeCache() = default;

TypeTrie* TypeCache::TrieRoot(TarnKind kind) {
  if (kind >= kKindCount || IsPrimitiveKind(kind)) {
    Chk.Fail(absl::StrFormat("no type trie for kind %d", static_cast<int>(kind)));
  }
  return &roots_[kind];
}

uint32_t TypeCache::NextTypeId() {
  uint32_t id = theNextTypeId.fetch_add(1, std::memory_order_relaxed);
  if (id < 256) Chk.Fail("type ids exhausted");
  return id;
}

Type* TypeCache::NewUnserializedType(TypeDesc desc, uint32_t id) {
  uint32_t below = 0;
  if (const auto* c = std::get_if<CompoundDesc>(&desc)) {
    for (const Type* e : c->elem_types) below = std::max(below, e->Depth());
  } else if (const auto* s = std::get_if<StructDesc>(&desc)) {
    for (const Field& f : s->fields) below = std::max(below, f.t->Depth());
  }
  // Members are never deeper than the bound, so walks over types (their
  // encoding, text form, subtyping) stay within it.
  if (below >= kMaxTypeDepth) {
    throw InvalidArgumentError(
        absl::StrFormat("a type nested deeper than %d levels", kMaxTypeDepth));
  }
  owned_.emplace_back(new Type(std::move(desc), id));
  Type* t = owned_.back().get();
  t->depth_ = below + 1;
  ForEachCountedMember(t, [](const Type* m) { m->refs_.fetch_add(1, std::memory_order_relaxed); });
  return t;
}

// A member pinned after its parent counted it keeps that count: pinned
// types are never freed, so it is never looked at again.
void TypeCache::ReleaseMembers(const Type* t) {
  ForEachCountedMember(t, [](const Type* m) { m->refs_.fetch_sub(1, std::memory_order_relaxed); });
}

const Type* TypeCache::Publish(const Type* t) {
  if (!counting_) t->pinned_.store(true, std::memory_order_relaxed);
  return t;
}

void TypeCache::Collect() {
  // Newest first: a type's members are older than it (but in recursive
  // struct types, which are pinned), so a type freed here can bring its
  // members to zero before the walk reaches them.
  absl::flat_hash_set<const Type*> dead;
  for (size_t i = owned_.size(); i-- > 0;) {
    const Type* t = owned_[i].get();
    if (t->Pinned() || t->refs_.load(std::memory_order_acquire) != 0) continue;
    dead.insert(t);
    ReleaseMembers(t);
  }
  if (!dead.empty()) {
    auto is_dead = [&dead](const Type* t) { return dead.contains(t); };
    for (TypeTrie& root : roots_) root.Prune(is_dead);
    std::erase_if(owned_,
                  [&dead](const std::unique_ptr<Type>& t) { return dead.contains(t.get()); });
  }
  next_collect_ = std::max(kMinCollect, 2 * owned_.size());
}

void TypeCache::MaybeCollect() {
  if (owned_.size() >= next_collect_) Collect();
}

TypeCache::Footprint TypeCache::GetFootprint() const {
  Footprint f;
  f.types = owned_.size();
  for (const auto& t : owned_) f.type_bytes += sizeof(Type) + t->serialization_.capacity();
  for (const TypeTrie& root : roots_) f.trie_nodes += root.CountBelow();
  return f;
}

namespace {

void AppendFixed32(std::string* out, uint32_t n) {
  char b[4];
  EncodeFixed32(b, n);
  out->append(b, 4);
}

void AppendString(std::string* out, std::string_view s) {
  AppendFixed32(out, static_cast<uint32_t>(s.size()));
  out->append(s);
}

}  // namespace

// The encoding of a type all of whose members are serialized (and which is
// none of them): its kind, its counts and names, and its members' own
// serializations as they are, so making a type costs the bytes it adds
// instead of a walk of everything below it. The same bytes as SerializeType:
// inside the new type no member can meet an enclosing struct type, as none
// of them holds the new one.
void TypeCache::SerializeFromMembers(Type* t) {
  std::string& out = t->serialization_;
  out.push_back(static_cast<char>(t->kind_));
  if (const auto* c = std::get_if<CompoundDesc>(&t->desc_)) {
    if (c->kind == kUnionKind) AppendFixed32(&out, static_cast<uint32_t>(c->elem_types.size()));
    for (const Type* e : c->elem_types) out += e->Serialization();
  } else if (const auto* s = std::get_if<StructDesc>(&t->desc_)) {
    AppendString(&out, s->name);
    AppendFixed32(&out, static_cast<uint32_t>(s->fields.size()));
    for (const Field& f : s->fields) {
      AppendString(&out, f.name);
      out += f.t->Serialization();
    }
  } else {
    const auto& cy = std::get<CycleDesc>(t->desc_);
    AppendFixed32(&out, cy.level);
  }
  t->has_serialization_ = true;
}

Type* TypeCache::NewType(TypeDesc desc, uint32_t id) {
  Type* t = NewUnserializedType(std::move(desc), id);
  // Every member is a published type, and a published type lacks a
  // serialization exactly when it holds an unresolved cycle; so this is
  // HasUnresolvedCycle without the walk.
  bool unresolved = std::visit(
      [](const auto& d) {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, CycleDesc>) {
          return true;
        } else if constexpr (std::is_same_v<D, CompoundDesc>) {
          return std::any_of(d.elem_types.begin(), d.elem_types.end(),
                             [](const Type* e) { return !e->HasSerialization(); });
        } else if constexpr (std::is_same_v<D, StructDesc>) {
          return std::any_of(d.fields.begin(), d.fields.end(),
                             [](const Field& f) { return !f.t->HasSerialization(); });
        } else {
          return false;
        }
      },
      t->desc_);
  if (!unresolved) SerializeFromMembers(t);
  return t;
}

const Type* TypeCache::GetCompoundType(TarnKind kind, const std::vector<const Type*>& elem_types) {
  TypeTrie* node = TrieRoot(kind);
  for (const Type* e : elem_types) node = node->Traverse(e->Id());
  if (!node->t) node->t = NewType(CompoundDesc{kind, elem_types}, NextTypeId());
  return Publish(node->t);
}

const Type* TypeCache::GetCompoundType(TarnKind kind, const Type* elem) {
  TypeTrie* node = TrieRoot(kind)->Traverse(elem->Id());
  if (!node->t) node->t = NewType(CompoundDesc{kind, {elem}}, NextTypeId());
  return Publish(node->t);
}

const Type* TypeCache::GetCompoundType(TarnKind kind, const Type* key, const Type* value) {
  TypeTrie* node = TrieRoot(kind)->Traverse(key->Id())->Traverse(value->Id());
  if (!node->t) node->t = NewType(CompoundDesc{kind, {key, value}}, NextTypeId());
  return Publish(node->t);
}

const Type* TypeCache::GetCyclicType(uint32_t level) {
  TypeTrie* node = TrieRoot(kCycleKind)->Traverse(level);
  if (!node->t) node->t = NewType(CycleDesc{level}, NextTypeId());
  return Publish(node->t);
}

const Type* TypeCache::MakeStructType(std::string_view name,
                                      const std::vector<std::string>& field_names,
                                      const std::vector<const Type*>& field_types) {
  Chk.True(field_names.size() == field_types.size());
  VerifyStructName(name);
  VerifyFieldNames(field_names);

  TypeTrie* node = TrieRoot(kStructKind)->Traverse(idents_.GetId(name));
  for (size_t i = 0; i < field_names.size(); i++) {
    node = node->Traverse(idents_.GetId(field_names[i]))->Traverse(field_types[i]->Id());
  }
  if (node->t) return Publish(node->t);

  std::vector<Field> fields;
  fields.reserve(field_names.size());
  for (size_t i = 0; i < field_names.size(); i++)
    fields.push_back(Field{field_names[i], field_types[i]});
  Type* made = NewType(StructDesc{std::string(name), std::move(fields)}, 0);
  const Type* t = made;

  if (!made->HasSerialization()) {
    fresh_.assign(1, made);
    std::vector<const Type*> parents;
    bool changed = false;
    t = ToUnresolvedType(made, -1, parents, &changed);
    t = ResolveStructCycles(t, parents);
    if (!t->HasUnresolvedCycle()) EnsureSerialization(t, parents);
    // A recursive type links back into itself, which no count can follow:
    // it and its fresh parts are pinned.
    for (const Type* f : fresh_) f->pinned_.store(true, std::memory_order_relaxed);
    t->pinned_.store(true, std::memory_order_relaxed);
    fresh_.clear();
    if (t != made) {
      // The first build was only the pattern for the copies; nothing links
      // to it.
      ReleaseMembers(made);
      for (auto it = owned_.rbegin(); it != owned_.rend(); ++it) {
        if (it->get() == made) {
          owned_.erase(std::next(it).base());
          break;
        }
      }
    }
  }
  Type* out = const_cast<Type*>(t);  // a type of this cache, not yet published
  out->id_ = NextTypeId();
  node->t = out;
  return Publish(out);
}

bool TypeCache::IsFresh(const Type* t) const { return Contains(fresh_, t); }

const Type* TypeCache::ToUnresolvedType(const Type* t, int level, std::vector<const Type*>& parents,
                                        bool* changed) {
  auto it = std::find(parents.begin(), parents.end(), t);
  if (it != parents.end()) {
    auto i = static_cast<uint32_t>(it - parents.begin());
    auto n = static_cast<uint32_t>(parents.size());
    *changed = true;
    return NewUnserializedType(CycleDesc{n - i - 1}, 0);
  }
  *changed = false;
  if (const auto* s = std::get_if<StructDesc>(&t->Desc())) {
    parents.push_back(t);
    std::vector<Field> fields;
    fields.reserve(s->fields.size());
    bool any = false;
    for (const Field& f : s->fields) {
      bool ch = false;
      fields.push_back(Field{f.name, ToUnresolvedType(f.t, level + 1, parents, &ch)});
      any |= ch;
    }
    parents.pop_back();
    if (!any) return t;
    Type* c = NewUnserializedType(StructDesc{s->name, std::move(fields)}, NextTypeId());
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
    elems.reserve(c->elem_types.size());
    bool any = false;
    for (const Type* e : c->elem_types) {
      bool ch = false;
      elems.push_back(ToUnresolvedType(e, level, parents, &ch));
      any |= ch;
    }
    if (!any) return t;
    Type* copy = NewUnserializedType(CompoundDesc{c->kind, std::move(elems)}, NextTypeId());
    fresh_.push_back(copy);
    *changed = true;
    return copy;
  }
  return t;
}

// Rewrites only the fresh copies: a type that ToUnresolvedType left alone
// holds no cycle that points inside the struct being made, so every link in
// it would be rewritten with the value it already has (and it may be
// published, hence read by other threads).
const Type* TypeCache::ResolveStructCycles(const Type* t, std::vector<const Type*>& parents) {
  if (const auto* c = std::get_if<CycleDesc>(&t->Desc())) {
    if (c->level < parents.size()) return parents[parents.size() - 1 - c->level];
    return t;
  }
  if (!IsFresh(t)) return t;
  Type* mt = const_cast<Type*>(t);  // a fresh copy owned by this cache
  if (auto* s = std::get_if<StructDesc>(&mt->desc_)) {
    parents.push_back(t);
    for (Field& f : s->fields) f.t = ResolveStructCycles(f.t, parents);
    parents.pop_back();
  } else if (auto* c = std::get_if<CompoundDesc>(&mt->desc_)) {
    for (const Type*& e : c->elem_types) e = ResolveStructCycles(e, parents);
  }
  return t;
}

void TypeCache::EnsureSerialization(const Type* t, std::vector<const Type*>& parents) {
  if (Contains(parents, t)) {
    Chk.True(t->HasSerialization());
    return;
  }
  if (!t->HasSerialization()) SerializeType(const_cast<Type*>(t));
  // Published types are serialized together with everything inside them.
  if (!IsFresh(t)) return;
  if (const auto* s = std::get_if<StructDesc>(&t->Desc())) {
    parents.push_back(t);
    for (const Field& f : s->fields) EnsureSerialization(f.t, parents);
    parents.pop_back();
  } else if (const auto* c = std::get_if<CompoundDesc>(&t->Desc())) {
    for (const Type* e : c->elem_types) EnsureSerialization(e, parents);
  }
}

const Type* TypeCache::MakeUnionType(const std::vector<const Type*>& member_types) {
  // Members that hold an unresolved cycle have no serialization and all
  // share the hash of an empty one; they are told apart, and ordered among
  // themselves, by their structure written with bare cycles as back-references.
  struct Member {
    const Type* t;
    Hash h;
    std::string structure;
  };
  std::vector<Member> flat;
  // Seen hashes: a short vector for the usual few members, a set beyond.
  std::vector<Hash> seen;
  std::unordered_set<Hash> seen_many;
  auto is_new = [&](const Hash& h) {
    if (seen_many.empty()) {
      if (std::find(seen.begin(), seen.end(), h) != seen.end()) return false;
      seen.push_back(h);
      if (seen.size() > 32) seen_many.insert(seen.begin(), seen.end());
      return true;
    }
    return seen_many.insert(h).second;
  };
  std::vector<std::string> seen_structures;
  std::function<void(const std::vector<const Type*>&)> flatten =
      [&](const std::vector<const Type*>& ts) {
        for (const Type* m : ts) {
          if (m->Kind() == kUnionKind) {
            flatten(m->ElemTypes());
            continue;
          }
          Hash h = m->Hash();
          if (m->HasSerialization()) {
            if (!is_new(h)) continue;
            flat.push_back(Member{m, h, {}});
          } else {
            std::string s = StructuralTypeKey(m);
            if (std::find(seen_structures.begin(), seen_structures.end(), s) !=
                seen_structures.end())
              continue;
            seen_structures.push_back(s);
            flat.push_back(Member{m, h, std::move(s)});
          }
        }
      };
  flatten(member_types);
  if (flat.size() == 1) return Publish(flat[0].t);
  std::stable_sort(flat.begin(), flat.end(), [](const Member& a, const Member& b) {
    if (a.h != b.h) return a.h < b.h;
    return a.structure < b.structure;
  });
  std::vector<const Type*> sorted;
  sorted.reserve(flat.size());
  for (const Member& m : flat) sorted.push_back(m.t);
  return GetCompoundType(kUnionKind, sorted);
}

// ---- caches and the public constructors ----

std::unique_ptr<TypeCache> NewTypeCache() { return std::make_unique<TypeCache>(); }

TypeCache& StaticTypeCache() {
  // Never destroyed: its types are used by static objects everywhere.
  static TypeCache* const kC = new TypeCache();
  return *kC;
}

const Type* MakeListType(const Type* elem_type) {
  TypeCache& tc = StaticTypeCache();
  TypeCacheLock l(tc);
  return tc.GetCompoundType(kListKind, elem_type);
}

const Type* MakeSetType(const Type* elem_type) {
  TypeCache& tc = StaticTypeCache();
  TypeCacheLock l(tc);
  return tc.GetCompoundType(kSetKind, elem_type);
}

const Type* MakeRefType(const Type* target_type) {
  TypeCache& tc = StaticTypeCache();
  TypeCacheLock l(tc);
  return tc.GetCompoundType(kRefKind, target_type);
}

const Type* MakeMapType(const Type* key_type, const Type* value_type) {
  TypeCache& tc = StaticTypeCache();
  TypeCacheLock l(tc);
  return tc.GetCompoundType(kMapKind, key_type, value_type);
}

const Type* MakeStructType(std::string_view name, const std::vector<std::string>& field_names,
                           const std::vector<const Type*>& field_types) {
  TypeCache& tc = StaticTypeCache();
  TypeCacheLock l(tc);
  return tc.MakeStructType(name, field_names, field_types);
}

const Type* MakeUnionType(const std::vector<const Type*>& member_types) {
  TypeCache& tc = StaticTypeCache();
  TypeCacheLock l(tc);
  return tc.MakeUnionType(member_types);
}

const Type* MakeCycleType(uint32_t level) {
  TypeCache& tc = StaticTypeCache();
  TypeCacheLock l(tc);
  return tc.GetCyclicType(level);
}

}  // namespace tarn
