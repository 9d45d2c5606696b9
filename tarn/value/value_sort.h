// sortByValue: the stable sort of records by a Value inside each record, in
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
#include "tarn/value/value.h"

namespace tarn {

// Sorts items in place (stable, by keyOf(item) in the value order) and
// returns, for each sorted position, whether its value is not Equals to the
// value after it (the last of each run of Equals values). REQUIRES: no null
// keys, fewer than 2^32 items.
template <class T, class KeyOf>
std::vector<uint8_t> sortByValue(std::vector<T>& items, KeyOf keyOf) {
  const size_t n = items.size();
  struct sortKey {
    Hash h;  // for values ordered by hash
    uint32_t idx;  // position in items before the sort
    bool byHash;   // false: a bool, number or string (ordered by content)
  };
  std::vector<sortKey> keys(n);
  for (size_t i = 0; i < n; ++i) {
    const Value& v = keyOf(items[i]);
    const bool byHash = v.Kind() > StringKind;
    keys[i].idx = static_cast<uint32_t>(i);
    keys[i].byHash = byHash;
    if (byHash) keys[i].h = v.Hash();
  }
  auto less = [&](const sortKey& a, const sortKey& b) {
    if (a.byHash != b.byHash) return b.byHash;  // content-ordered values come first
    if (a.byHash) return a.h < b.h;
    return keyOf(items[a.idx]).Less(keyOf(items[b.idx]));
  };
  if (!std::is_sorted(keys.begin(), keys.end(), less)) {
    std::stable_sort(keys.begin(), keys.end(), less);
    std::vector<T> sorted;
    sorted.reserve(n);
    for (const sortKey& k : keys) sorted.push_back(std::move(items[k.idx]));
    items = std::move(sorted);
  }

  std::vector<uint8_t> lastOfRun(n, 1);
  for (size_t j = 0; j + 1 < n; ++j) {
    const sortKey& a = keys[j];
    const sortKey& b = keys[j + 1];
    bool equal;
    if (a.byHash != b.byHash) {
      equal = false;
    } else if (a.byHash) {
      equal = a.h == b.h;
    } else {
      equal = keyOf(items[j]).Equals(keyOf(items[j + 1]));
    }
    lastOfRun[j] = !equal;
  }
  return lastOfRun;
}

}  // namespace tarn
