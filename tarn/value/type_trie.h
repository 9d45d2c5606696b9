// TypeTrie: one node of a type cache's trie of interned types, keyed by
// small integers (type ids, ident ids, cycle levels). Used under its cache's
// lock; not thread-safe itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "absl/functional/function_ref.h"

namespace tarn {

class Type;

// One node of a trie of interned types, keyed by small integers (type ids,
// ident ids, cycle levels).
class TypeTrie {
 public:
  TypeTrie() = default;
  // Frees the subtree without recursion: a path is as long as a struct
  // type has fields, twice over.
  ~TypeTrie();
  TypeTrie(const TypeTrie&) = delete;
  TypeTrie& operator=(const TypeTrie&) = delete;

  // The child for key, made empty when there is none.
  TypeTrie* Traverse(uint32_t key);

  // Drops the entries whose type `dead` names, then every node below this
  // one that leads to no type (walked without recursion).
  void Prune(absl::FunctionRef<bool(const Type*)> dead);
  // The nodes below this one.
  size_t CountBelow() const;

  const Type* t = nullptr;

 private:
  // Most nodes have one or two children: a short vector scanned linearly,
  // turned into a hash map when it grows.
  static constexpr size_t kLinearMax = 8;
  bool Empty() const { return t == nullptr && small_.empty() && large_.empty(); }
  template <class F>
  void ForEachChild(const F& f) const {
    for (const auto& [k, child] : small_) f(child.get());
    for (const auto& [k, child] : large_) f(child.get());
  }

  std::vector<std::pair<uint32_t, std::unique_ptr<TypeTrie>>> small_;
  std::unordered_map<uint32_t, std::unique_ptr<TypeTrie>> large_;
};

}  // namespace tarn
