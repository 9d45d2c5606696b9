// SortByValue: the stable sort of records by a Value inside each record, in
// the value order (Value::Less), with the runs of Equals values marked, for
// the batch constructors of sets and maps.
//
// Values that order by hash (everything but bools, numbers and strings) are
// compared through a flat array of their hashes instead of through their
// nodes, so sorting many structs does not chase a pointer per comparison.
// The comparison is the value order itself, so the order is exactly that of
// std::stable_sort with Value::Less; already sorted input is recognised in
// one pass. For values ordered by hash, Equals is equality of hashes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tarn/hash/hash.h"
#include "tarn/util/sync/parallel_for.h"
#include "tarn/value/value.h"

namespace tarn {

// Sorts items in place (stable, by key_of(item) in the value order) and
// returns, for each sorted position, whether its value is not Equals to the
// value after it (the last of each run of Equals values). REQUIRES: no null
// keys, fewer than 2^32 items.
template <class T, class KeyOf>
std::vector<uint8_t> SortByValue(std::vector<T>& items, KeyOf key_of) {
  const size_t n = items.size();
  struct SortKey {
    Hash h;        // for values ordered by hash
    uint32_t idx;  // position in items before the sort
    bool by_hash;  // false: a bool, number or string (ordered by content)
  };
  std::vector<SortKey> keys(n);
  for (size_t i = 0; i < n; ++i) {
    const Value& v = key_of(items[i]);
    const bool by_hash = v.Kind() > kStringKind;
    keys[i].idx = static_cast<uint32_t>(i);
    keys[i].by_hash = by_hash;
  }
  // The hashes of many structs are the bulk of the sort's work: taken on
  // several threads.
  ParallelFor(n, 1024, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      if (keys[i].by_hash) keys[i].h = key_of(items[i]).Hash();
    }
  });
  auto less = [&](const SortKey& a, const SortKey& b) {
    if (a.by_hash != b.by_hash) return b.by_hash;  // content-ordered values come first
    if (a.by_hash) return a.h < b.h;
    return key_of(items[a.idx]).Less(key_of(items[b.idx]));
  };
  if (!std::is_sorted(keys.begin(), keys.end(), less)) {
    std::stable_sort(keys.begin(), keys.end(), less);
    std::vector<T> sorted;
    sorted.reserve(n);
    for (const SortKey& k : keys) sorted.push_back(std::move(items[k.idx]));
    items = std::move(sorted);
  }

  std::vector<uint8_t> last_of_run(n, 1);
  for (size_t j = 0; j + 1 < n; ++j) {
    const SortKey& a = keys[j];
    const SortKey& b = keys[j + 1];
    bool equal;
    if (a.by_hash != b.by_hash) {
      equal = false;
    } else if (a.by_hash) {
      equal = a.h == b.h;
    } else {
      equal = key_of(items[j]).Equals(key_of(items[j + 1]));
    }
    last_of_run[j] = !equal;
  }
  return last_of_run;
}

}  // namespace tarn
