#include "tools/valuebench/collection_rows.h"

#include <chrono>
#include <utility>

#include "tarn/chunks/memory_store.h"
#include "tarn/base/assertions.h"
#include "tarn/db/database.h"
#include "tarn/db/dataset.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/collections/set.h"

namespace tarn::valuebench {

using tarn::Value;

namespace {

ValueSlice makeValues(uint64_t n, createValueFn createFn) {
  ValueSlice values;
  values.reserve(n);
  for (uint64_t k = 0; k < n; k++) values.push_back(createFn(k));
  return values;
}

using clock = std::chrono::steady_clock;

int64_t nanosSince(clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - start).count();
}

Dataset freshDataset() {
  return NewDataset(NewDatabase(NewMemoryStore()), "test");
}

// Commits c to *ds, continuing with the returned dataset.
void commitOrFail(Dataset* ds, const Collection& c) {
  auto [next, err] = ds->Commit(c);
  *ds = std::move(next);
  Chk.NoError(err);
}

}  // namespace

Collection buildList(uint64_t count, createValueFn createFn) {
  return NewList(makeValues(count, createFn));
}

Collection buildSet(uint64_t count, createValueFn createFn) {
  return NewSet(makeValues(count, createFn));
}

Collection buildMap(uint64_t count, createValueFn createFn) {
  return NewMap(makeValues(2 * count, createFn));
}

Collection buildListIncrementally(uint64_t count, createValueFn createFn) {
  List l = NewList();
  for (uint64_t k = 0; k < count; k++) l = l.Insert(k, {createFn(k)});
  return l;
}

Collection buildSetIncrementally(uint64_t count, createValueFn createFn) {
  Set s = NewSet();
  for (uint64_t k = 0; k < count; k++) s = s.Insert({createFn(k)});
  return s;
}

Collection buildMapIncrementally(uint64_t count, createValueFn createFn) {
  Map m = NewMap();
  for (uint64_t k = 0; k < 2 * count; k += 2) m = m.Set(createFn(k), createFn(k + 1));
  return m;
}

void readList(const Collection& c) {
  List l(c);
  Value last;
  l.IterAll([&](const Value& v, uint64_t) { last = v; });
}

void readSet(const Collection& c) {
  Set s(c);
  s.IterAll([](const Value&) {});
}

void readMap(const Collection& c) {
  Map m(c);
  Value lastKey, lastValue;
  m.IterAll([&](const Value& k, const Value& v) {
    lastKey = k;
    lastValue = v;
  });
}

collectionDurations runCollectionRow(size_t collection, size_t element, uint64_t buildCount,
                                     uint64_t insertCount) {
  Chk.True(collection < kCollectionKinds && element < kElementKinds,
              Sprintf("no benchmark row %zu/%zu", collection, element));
  collectionDurations out{};
  createValueFn createFn = valueFns[element];
  {
    Dataset ds = freshDataset();
    clock::time_point start = clock::now();
    // Kept alive past the timed span: freeing the tree is not part of it.
    Collection built = buildFns[collection](buildCount, createFn);
    commitOrFail(&ds, built);
    out.buildDuration = nanosSince(start);

    start = clock::now();
    Collection head(ds.HeadValue());
    readFns[collection](head);
    out.readDuration = nanosSince(start);
  }
  {
    Dataset ds = freshDataset();
    clock::time_point start = clock::now();
    Collection built = buildIncrFns[collection](insertCount, createFn);
    commitOrFail(&ds, built);
    out.incrDuration = nanosSince(start);
  }
  return out;
}

}  // namespace tarn::valuebench
