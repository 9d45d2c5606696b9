// prefetchForEncoding: asks the processor to bring the memory that encoding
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

#include "tarn/value/struct.h"
#include "tarn/value/value.h"
#include "tarn/util/prefetch.h"

namespace tarn {

// The value's own node (its hash slot): for a look-ahead in loops that read
// the hashes of values that lie out of memory order.
inline void prefetchNode(const Value& v) { Line(v.nodePtr().get()); }

// valueAt(i) returns a const Value& for i in 0 .. n-1; null values are
// passed over.
template <class ValueAt>
void prefetchForEncoding(size_t n, ValueAt valueAt) {
  auto isKind = [](const Value& v, TarnKind k) { return !v.IsNull() && v.Type()->Kind() == k; };
  auto fields = [&](const Value& v) -> const ValueSlice* {
    return isKind(v, StructKind) ? &v.node<StructNode>().values : nullptr;
  };
  auto stringBytes = [](const Value& v) { Line(v.node<StringNode>().s.data()); };
  // Level 0: the values' own nodes. Runs with no strings or structs (numbers,
  // bools) stop here.
  bool deeper = false, structs = false;
  for (size_t i = 0; i < n; ++i) {
    const Value& v = valueAt(i);
    Line(v.nodePtr().get());
    deeper |= isKind(v, StringKind) || isKind(v, StructKind);
    structs |= isKind(v, StructKind);
  }
  if (!deeper) return;
  // Level 1: a string's bytes, a struct's field array.
  for (size_t i = 0; i < n; ++i) {
    const Value& v = valueAt(i);
    if (isKind(v, StringKind)) stringBytes(v);
    if (const ValueSlice* fs = fields(v)) Line(fs->data());
  }
  if (!structs) return;
  // Level 2: the nodes of struct fields.
  for (size_t i = 0; i < n; ++i) {
    if (const ValueSlice* fs = fields(valueAt(i))) {
      for (const Value& f : *fs) {
        Line(f.nodePtr().get());
      }
    }
  }
  // Level 3: the bytes of string fields.
  for (size_t i = 0; i < n; ++i) {
    if (const ValueSlice* fs = fields(valueAt(i))) {
      for (const Value& f : *fs) {
        if (isKind(f, StringKind)) stringBytes(f);
      }
    }
  }
}

}  // namespace tarn
