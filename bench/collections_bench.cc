// Building collections in memory, against the floor of that work: hashing
// every element value once. A batch build hashes each element for its
// boundary and encodes it once more inside its leaf's hash, so it should
// stay within a small multiple of the floor; a single insertion re-reads
// one boundary window and rebuilds a leaf and its path, so it should cost
// a bounded number of element hashes however large the collection grows.
//
// Every iteration uses freshly made element values (made outside the timed
// part), so no struct hash is already cached in its slot.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/collections/set.h"
#include "tarn/value/value.h"
#include "tools/valuebench/values.h"

namespace tarn {
namespace {

using MakeFn = Value (*)(uint64_t);

constexpr uint64_t kBuildCount = 100000;
constexpr uint64_t kInsertCount = 2000;

std::vector<Value> MakeValues(MakeFn make, uint64_t n) {
  std::vector<Value> vs;
  vs.reserve(n);
  for (uint64_t i = 0; i < n; ++i) vs.push_back(make(i));
  return vs;
}

enum class Kind { kList, kSet, kMap };

// Element values a build makes: maps take two per entry.
uint64_t ValueCount(Kind k, uint64_t n) { return k == Kind::kMap ? 2 * n : n; }

// The floor: one hash of every element value the build makes.
void BM_Floor(benchmark::State& state, Kind k, MakeFn make) {
  const uint64_t n = ValueCount(k, kBuildCount);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Value> vs = MakeValues(make, n);
    state.ResumeTiming();
    for (const Value& v : vs) benchmark::DoNotOptimize(v.Hash());
    state.PauseTiming();
    vs.clear();
    state.ResumeTiming();
  }
  state.counters["ns_per_value"] =
      benchmark::Counter(double(n) * double(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Build(benchmark::State& state, Kind k, MakeFn make) {
  const uint64_t n = ValueCount(k, kBuildCount);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Value> vs = MakeValues(make, n);
    state.ResumeTiming();
    Value c;
    switch (k) {
      case Kind::kList:
        c = NewList(std::move(vs));
        break;
      case Kind::kSet:
        c = NewSet(std::move(vs));
        break;
      case Kind::kMap:
        c = NewMap(std::move(vs));
        break;
    }
    benchmark::DoNotOptimize(c);
    state.PauseTiming();
    c = Value();  // the tree is freed outside the timed part
    state.ResumeTiming();
  }
  state.counters["ns_per_value"] =
      benchmark::Counter(double(n) * double(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// kInsertCount single insertions into an empty collection, as the
// benchmark driver makes them (lists append, maps set a key at a time).
void BM_Insert(benchmark::State& state, Kind k, MakeFn make) {
  const uint64_t n = ValueCount(k, kInsertCount);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Value> vs = MakeValues(make, n);
    state.ResumeTiming();
    Value c;
    switch (k) {
      case Kind::kList: {
        List l = NewList();
        for (uint64_t i = 0; i < n; ++i) l = l.Insert(i, {vs[i]});
        c = l;
        break;
      }
      case Kind::kSet: {
        Set s = NewSet();
        for (uint64_t i = 0; i < n; ++i) s = s.Insert({vs[i]});
        c = s;
        break;
      }
      case Kind::kMap: {
        Map m = NewMap();
        for (uint64_t i = 0; i < n; i += 2) m = m.Set(vs[i], vs[i + 1]);
        c = m;
        break;
      }
    }
    benchmark::DoNotOptimize(c);
    state.PauseTiming();
    c = Value();
    vs.clear();
    state.ResumeTiming();
  }
  state.counters["ns_per_insert"] =
      benchmark::Counter(double(kInsertCount) * double(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

#define TARN_COLLECTION_BENCHES(K, name, fn)                                                 \
  BENCHMARK_CAPTURE(BM_Floor, name, Kind::K, valuebench::fn)->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(BM_Build, name, Kind::K, valuebench::fn)->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(BM_Insert, name, Kind::K, valuebench::fn)->Unit(benchmark::kMillisecond)

TARN_COLLECTION_BENCHES(kList, List_Numbers, CreateNumber);
TARN_COLLECTION_BENCHES(kList, List_Strings, CreateString);
TARN_COLLECTION_BENCHES(kList, List_Structs, CreateStruct);
TARN_COLLECTION_BENCHES(kSet, Set_Numbers, CreateNumber);
TARN_COLLECTION_BENCHES(kSet, Set_Strings, CreateString);
TARN_COLLECTION_BENCHES(kSet, Set_Structs, CreateStruct);
TARN_COLLECTION_BENCHES(kMap, Map_Numbers, CreateNumber);
TARN_COLLECTION_BENCHES(kMap, Map_Strings, CreateString);
TARN_COLLECTION_BENCHES(kMap, Map_Structs, CreateStruct);

}  // namespace
}  // namespace tarn
