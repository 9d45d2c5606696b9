// Checks and helpers shared by the leaf sequences' constructors. Internal to
// the tree folder. Thread-safe (they keep no state).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "absl/strings/str_format.h"
#include "tarn/base/assertions.h"
#include "tarn/base/error.h"
#include "tarn/hash/hash.h"
#include "tarn/value/kind.h"
#include "tarn/value/type.h"
#include "tarn/value/type_cache.h"
#include "tarn/value/value.h"

namespace tarn::internal {

// Appends t to *ts unless it is there already. Leaves of one element type
// are the common case, so the union is asked for few members and the type
// cache's lock is held briefly.
inline void AddDistinct(std::vector<const Type*>* ts, const Type* t) {
  if (std::find(ts->begin(), ts->end(), t) == ts->end()) ts->push_back(t);
}

inline const Type* UnionOfValueTypes(const std::vector<Value>& vs) {
  std::vector<const Type*> ts;
  for (const Value& v : vs) {
    Chk.True(!v.IsNull(), "leaf sequence: null value");
    AddDistinct(&ts, v.Type());
  }
  return MakeUnionType(ts);
}

inline void CheckTypeKind(const Type* t, TarnKind want, const char* what) {
  if (t == nullptr) Chk.Fail(absl::StrFormat("%s: no type", what));
  if (t->Kind() != want) {
    Chk.Fail(absl::StrFormat("%s: type of kind %s, want %s", what, KindToString(t->Kind()).c_str(),
                             KindToString(want).c_str()));
  }
}

// The keys key(0) .. key(n-1) of a leaf, ordered by content first and then
// by hash: raises CorruptDataError unless those ordered by hash ascend
// strictly. what names the leaf's items ("set element", "map key").
template <class KeyAt>
void CheckHashOrderedKeys(size_t n, const KeyAt& key, const char* what) {
  size_t i = 0;
  while (i < n && key(i).Kind() <= kStringKind) ++i;
  if (i == n) return;
  Hash prev = key(i).Hash();
  for (++i; i < n; ++i) {
    const Hash h = key(i).Hash();
    if (!(prev < h)) {
      throw CorruptDataError(absl::StrFormat(
          "%s %zu (%s) is not above the one before it (%s) in hash order", what, i,
          h.ToString(), prev.ToString()));
    }
    prev = h;
  }
}

// Runs check once for the node that owns flag: later calls return at once,
// and a check that raises is made again by the next call.
template <class Check>
void CheckOnce(std::atomic<bool>& flag, const Check& check) {
  if (flag.load(std::memory_order_acquire)) return;
  check();
  flag.store(true, std::memory_order_release);
}

inline void CheckCompareIndex(int64_t i, size_t n) {
  if (i < 0 || static_cast<uint64_t>(i) >= n) {
    Chk.Fail(absl::StrFormat("compareFn: index %lld out of range [0, %zu)",
                             static_cast<long long>(i), n));
  }
}

}  // namespace tarn::internal
