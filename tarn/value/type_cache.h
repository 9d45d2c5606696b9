// TypeCache: interns every non-primitive type, so that one structure is one
// Type object with a serialization computed once.
//
// Asking a cache twice for the same list, set, ref, map, union, cycle or
// struct type yields the same object while it lives. The static cache
// serves the public Make...Type operations and ordinary decoding and lives
// for the process; NewTypeCache makes private caches, which own the types
// they make and free them when the cache goes (so their types must not
// outlive it, nor be used as members of another cache's types that outlive
// it).
//
// Lifetime (see type.h): what the public operations return, and what the
// lower-case operations return outside decoding, is pinned. While counting
// (the decoder, for a chunk) results are returned as they are and new types
// are counted; a collection frees the counted types nothing holds any more,
// with their trie entries, so a chunk's types stay only as long as its
// values (and whatever holds them). Collections run when decoding starts
// and the cache holds twice as many types as after the last one.
//
// Locking: each cache has one lock, not re-entrant. The public Make...Type
// operations take the static cache's lock for their whole duration; the
// decoder holds its cache's lock for a whole chunk. Every lower-case
// operation of TypeCache requires the caller to hold the lock, and nothing
// called while holding it may call a public Make...Type operation of the
// same cache. Published types are immutable; rewriting happens only on
// fresh copies before they are stored.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tarn/util/sync/mutex.h"
#include "tarn/value/ident_table.h"
#include "tarn/value/kind.h"
#include "tarn/value/type.h"
#include "tarn/value/type_trie.h"

namespace tarn {

class TypeCache {
 public:
  TypeCache();
  ~TypeCache();
  TypeCache(const TypeCache&) = delete;
  TypeCache& operator=(const TypeCache&) = delete;

  // The cache's lock: hold it (TypeCacheLock) for the operations below.
  Mutex& mu() ABSL_LOCK_RETURNED(mu_) { return mu_; }

  // ---- REQUIRES: the lock is held ----

  // The interned compound type of kind with the element types in the order
  // given (List, Set, Ref: one; Map: key, value; Union: any number).
  const Type* GetCompoundType(TarnKind kind, const std::vector<const Type*>& elem_types)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  const Type* GetCompoundType(TarnKind kind, const Type* elem) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  const Type* GetCompoundType(TarnKind kind, const Type* key, const Type* value)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // The interned struct type, resolved when it is recursive. Raises for a
  // count mismatch, bad names and unsorted field names.
  const Type* MakeStructType(std::string_view name, const std::vector<std::string>& field_names,
                             const std::vector<const Type*>& field_types)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Flattened, deduplicated, ordered by hash; a single remaining member is
  // returned itself.
  const Type* MakeUnionType(const std::vector<const Type*>& member_types)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // The interned bare cycle type of the level.
  const Type* GetCyclicType(uint32_t level) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  // Whether results are counted (true) or pinned (false, the default).
  void SetCounting(bool on) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { counting_ = on; }
  // Frees every counted type that nothing holds (no type, no hold), with
  // the trie nodes that lead only to such types. Types a caller still uses
  // through a raw pointer alone must be pinned or held before this runs.
  void Collect() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Collect, when the cache has twice the types it kept at the last one.
  void MaybeCollect() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  // What the cache holds, for tests and reports.
  struct Footprint {
    size_t types = 0;
    size_t trie_nodes = 0;
    // The Type objects and their serializations.
    size_t type_bytes = 0;
  };
  Footprint GetFootprint() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  IdentTable& Idents() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return idents_; }
  // The trie root of a kind: List, Set, Ref, Map, Struct, Cycle or Union.
  TypeTrie* TrieRoot(TarnKind kind) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

 private:
  // A new type this cache owns; serialized unless it holds an unresolved
  // cycle.
  Type* NewType(TypeDesc desc, uint32_t id) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Raises InvalidArgumentError for a type deeper than kMaxTypeDepth.
  Type* NewUnserializedType(TypeDesc desc, uint32_t id) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  static void SerializeFromMembers(Type* t);
  // t, pinned unless counting.
  const Type* Publish(const Type* t) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Drops t's counts of its members.
  static void ReleaseMembers(const Type* t);
  uint32_t NextTypeId() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  const Type* ToUnresolvedType(const Type* t, int level, std::vector<const Type*>& parents,
                               bool* changed) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  const Type* ResolveStructCycles(const Type* t, std::vector<const Type*>& parents)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void EnsureSerialization(const Type* t, std::vector<const Type*>& parents)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  bool IsFresh(const Type* t) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  Mutex mu_;
  IdentTable idents_ ABSL_GUARDED_BY(mu_);
  // Only the seven compound kinds are used.
  TypeTrie roots_[kKindCount] ABSL_GUARDED_BY(mu_);
  std::vector<std::unique_ptr<Type>> owned_ ABSL_GUARDED_BY(mu_);
  // The copies made by the current ToUnresolvedType pass, which the
  // resolution may rewrite.
  std::vector<const Type*> fresh_ ABSL_GUARDED_BY(mu_);
  bool counting_ ABSL_GUARDED_BY(mu_) = false;
  static constexpr size_t kMinCollect = 4096;
  size_t next_collect_ ABSL_GUARDED_BY(mu_) = kMinCollect;
};

// RAII holder of a cache's lock.
class ABSL_SCOPED_LOCKABLE TypeCacheLock {
 public:
  explicit TypeCacheLock(TypeCache& tc) ABSL_EXCLUSIVE_LOCK_FUNCTION(tc.mu()) : tc_(tc) {
    tc_.mu().lock();
  }
  ~TypeCacheLock() ABSL_UNLOCK_FUNCTION() { tc_.mu().unlock(); }
  TypeCacheLock(const TypeCacheLock&) = delete;
  TypeCacheLock& operator=(const TypeCacheLock&) = delete;

 private:
  TypeCache& tc_;
};

// A new private cache.
std::unique_ptr<TypeCache> NewTypeCache();

// The process-wide cache; made on first use, never destroyed.
TypeCache& StaticTypeCache();

// The public constructors: each takes the static cache's lock for its work.
const Type* MakeListType(const Type* elem_type);
const Type* MakeSetType(const Type* elem_type);
const Type* MakeRefType(const Type* target_type);
const Type* MakeMapType(const Type* key_type, const Type* value_type);
// field_names must be sorted byte-wise ascending and paired position by
// position with field_types.
const Type* MakeStructType(std::string_view name, const std::vector<std::string>& field_names,
                           const std::vector<const Type*>& field_types);
const Type* MakeUnionType(const std::vector<const Type*>& member_types);
const Type* MakeCycleType(uint32_t level);

}  // namespace tarn
