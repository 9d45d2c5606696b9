// PrefetchForEncoding: asks the processor to bring the memory that encoding
// a run of values will read into its caches, level by level of pointers,
// for the whole run at once.
//
// A leaf of a sorted set or map visits its elements in hash order, which is
// random in memory; encoding one struct then waits on a chain of dependent
// cache misses (its node, its field array, a string's node, the string's
// bytes). Issuing each level for all values of the run before the next
// level lets those misses overlap instead of queueing, and turns the leaf's
// encoding into roughly the cost of encoding values that lie in order.
// Purely a hint: it reads no more than encoding would, changes nothing, and
// any thread may call it on values it holds.
#pragma once

#include <cstddef>

#include "tarn/util/prefetch.h"
#include "tarn/value/struct.h"
#include "tarn/value/value.h"

namespace tarn {

// The value's own node (its hash slot): for a look-ahead in loops that read
// the hashes of values that lie out of memory order.
inline void PrefetchNode(const Value& v) { Line(v.NodePtr().get()); }

// value_at(i) returns a const Value& for i in 0 .. n-1; null values are
// passed over.
template <class ValueAt>
void PrefetchForEncoding(size_t n, ValueAt value_at) {
  auto is_kind = [](const Value& v, TarnKind k) { return !v.IsNull() && v.Type()->Kind() == k; };
  auto fields = [&](const Value& v) -> const std::vector<Value>* {
    return is_kind(v, kStructKind) ? &v.node<StructNode>().values : nullptr;
  };
  auto string_bytes = [](const Value& v) { Line(v.node<StringNode>().s.data()); };
  // Level 0: the values' own nodes. Runs with no strings or structs (numbers,
  // bools) stop here.
  bool deeper = false, structs = false;
  for (size_t i = 0; i < n; ++i) {
    const Value& v = value_at(i);
    Line(v.NodePtr().get());
    deeper |= is_kind(v, kStringKind) || is_kind(v, kStructKind);
    structs |= is_kind(v, kStructKind);
  }
  if (!deeper) return;
  // Level 1: a string's bytes, a struct's field array.
  for (size_t i = 0; i < n; ++i) {
    const Value& v = value_at(i);
    if (is_kind(v, kStringKind)) string_bytes(v);
    if (const std::vector<Value>* fs = fields(v)) Line(fs->data());
  }
  if (!structs) return;
  // Level 2: the nodes of struct fields.
  for (size_t i = 0; i < n; ++i) {
    if (const std::vector<Value>* fs = fields(value_at(i))) {
      for (const Value& f : *fs) {
        Line(f.NodePtr().get());
      }
    }
  }
  // Level 3: the bytes of string fields.
  for (size_t i = 0; i < n; ++i) {
    if (const std::vector<Value>* fs = fields(value_at(i))) {
      for (const Value& f : *fs) {
        if (is_kind(f, kStringKind)) string_bytes(f);
      }
    }
  }
}

}  // namespace tarn
