/*
 * Builds lists, sets and maps from a generated value function, in one batch or by single
 * insertions, and times building, committing and scanning them. RunCollectionRow picks builder,
 * reader and value function by index from the header's tables, so the order of those tables
 * decides what a row measures. The scan reads the head that the batch commit left behind, so it
 * has to follow that commit. A commit that returns an error becomes an exception, and the row then
 * yields no durations.
 */
#include "tools/valuebench/collection_rows.h"

#include <chrono>
#include <optional>
#include <utility>

#include "absl/strings/str_format.h"
#include "tarn/base/assertions.h"
#include "tarn/chunks/memory_store.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/collections/set.h"
#include "tarn/db/database.h"
#include "tarn/db/dataset.h"

namespace tarn::valuebench {

using tarn::Value;

namespace {

// Element k of the result is create_fn(k); n = 0 gives an empty vector and so an empty collection.
std::vector<Value> MakeValues(uint64_t n, CreateValueFn create_fn) {
  std::vector<Value> values;
  values.reserve(n);
  for (uint64_t k = 0; k < n; k++) values.push_back(create_fn(k));
  return values;
}

using Clock = std::chrono::steady_clock;

// The steady clock never runs backwards, so setting the system time during a run cannot distort a
// duration.
int64_t NanosSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

Dataset FreshDataset() { return NewDataset(NewDatabase(NewMemoryStore()), "test"); }

// Commits c to *ds, continuing with the returned dataset.
void CommitOrFail(Dataset* ds, const Collection& c) {
  CommitResult<Dataset> r = ds->Commit(c);
  *ds = std::move(r.value);
  // Checked after the move: *ds already holds the returned dataset when this throws.
  if (!r.Ok()) throw InvariantError(CommitStatusText(r.status));
}

}  // namespace

Collection BuildList(uint64_t count, CreateValueFn create_fn) {
  return NewList(MakeValues(count, create_fn));
}

Collection BuildSet(uint64_t count, CreateValueFn create_fn) {
  return NewSet(MakeValues(count, create_fn));
}

Collection BuildMap(uint64_t count, CreateValueFn create_fn) {
  // Keys and values alternate in one flat vector: count = 3 passes values 0 to 5, which pair up as
  // 0 with 1, 2 with 3 and 4 with 5.
  return NewMap(MakeValues(2 * count, create_fn));
}

Collection BuildListIncrementally(uint64_t count, CreateValueFn create_fn) {
  List l = NewList();
  // k equals the current length, so each insertion lands at the end; the result of one Insert is
  // the base of the next.
  for (uint64_t k = 0; k < count; k++) l = l.Insert(k, {create_fn(k)});
  return l;
}

Collection BuildSetIncrementally(uint64_t count, CreateValueFn create_fn) {
  Set s = NewSet();
  for (uint64_t k = 0; k < count; k++) s = s.Insert({create_fn(k)});
  return s;
}

Collection BuildMapIncrementally(uint64_t count, CreateValueFn create_fn) {
  Map m = NewMap();
  // k moves in steps of two: for count = 3 it takes 0, 2 and 4, the same keys that BuildMap uses.
  for (uint64_t k = 0; k < 2 * count; k += 2) m = m.Set(create_fn(k), create_fn(k + 1));
  return m;
}

void ReadList(const Collection& c) {
  List l(c);
  Value last;
  l.IterAll([&](const Value& v, uint64_t) { last = v; });
}

void ReadSet(const Collection& c) {
  Set s(c);
  s.IterAll([](const Value&) {});
}

void ReadMap(const Collection& c) {
  Map m(c);
  Value lastKey, last_value;
  m.IterAll([&](const Value& k, const Value& v) {
    lastKey = k;
    last_value = v;
  });
}

CollectionDurations RunCollectionRow(size_t collection, size_t element, uint64_t build_count,
                                     uint64_t insert_count) {
  // Must come before the table lookups below, because indexing a std::array does no range check of
  // its own.
  Chk.True(collection < kCollectionKinds && element < kElementKinds,
           absl::StrFormat("no benchmark row %zu/%zu", collection, element));
  CollectionDurations out{};
  CreateValueFn create_fn = kValueFns[element];
  {
    Dataset ds = FreshDataset();
    Clock::time_point start = Clock::now();
    // Kept alive past the timed span: freeing the tree is not part of it.
    // Freed before the scan, which reads the tree back from the store: the
    // two copies of a large collection need not be held at once.
    std::optional<Collection> built(kBuildFns[collection](build_count, create_fn));
    CommitOrFail(&ds, *built);
    out.build_duration = NanosSince(start);
    built.reset();

    start = Clock::now();
    Collection head(ds.HeadValue());
    kReadFns[collection](head);
    out.read_duration = NanosSince(start);
  }
  {
    // A second dataset on its own store, so this commit does not find the batch build's data
    // already there.
    Dataset ds = FreshDataset();
    Clock::time_point start = Clock::now();
    // Destroyed at the end of the block, after the duration has been taken.
    Collection built = kBuildIncrFns[collection](insert_count, create_fn);
    CommitOrFail(&ds, built);
    out.incr_duration = NanosSince(start);
  }
  return out;
}

}  // namespace tarn::valuebench
