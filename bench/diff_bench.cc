// Collection diffs, against what they must not touch.
//
// OneChange: two versions of a 1 000 000-element list, set or map held in a
// store, differing in one element, diffed through a fresh value store over a
// recording chunk store. The label gives the tree height and, per level
// from the root down, the chunks read that only the previous version holds,
// that only the current one holds, and that both share ("L4 1/1/0 ..."):
// equal subtrees are never loaded, so the shared count stays 0 and the others
// at most 2 per level, the roots included.
//
// MapDiff1pct: two 100 000-entry maps, 1 % of the keys given new values at
// random places: the diff in memory and from a store (with the chunks read),
// next to one build of such a map.
//
// CalcSplices: the edit distance of two runs of N distinct items (N x N
// cells): the time per cell and the allocations per call, which do not grow
// with the matrix.
//
// Run: tarn_bench --benchmark_filter='Diff|CalcSplices'
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "bench/alloc_count.h"
#include "tarn/chunks/memory_store.h"
#include "tarn/collections/calc_splices.h"
#include "tarn/collections/list.h"
#include "tarn/collections/list_diff.h"
#include "tarn/collections/map.h"
#include "tarn/collections/ordered_diff.h"
#include "tarn/collections/set.h"
#include "tarn/store/value_store.h"
#include "tarn/testing/tree_shape_test_helpers.h"
#include "tarn/tree/collection.h"
#include "tarn/util/sync/mutex.h"

namespace tarn {
namespace {

// A ChunkStore over a MemoryStore that records the hash of every Get.
class RecordingChunkStore final : public ChunkStore {
 public:
  Chunk Get(const Hash& h) override {
    {
      MutexLock l(mu_);
      gets_.push_back(h);
    }
    return inner_.Get(h);
  }
  bool Has(const Hash& h) override { return inner_.Has(h); }
  void Put(const Chunk& c) override { inner_.Put(c); }
  BackpressureError PutMany(const std::vector<Chunk>& cs) override { return inner_.PutMany(cs); }
  Hash Root() override { return inner_.Root(); }
  bool UpdateRoot(const Hash& current, const Hash& last) override {
    return inner_.UpdateRoot(current, last);
  }
  std::string Version() override { return inner_.Version(); }
  void Close() override {}

  std::vector<Hash> TakeGets() {
    MutexLock l(mu_);
    return std::move(gets_);
  }

 private:
  MemoryStore inner_;
  Mutex mu_;
  std::vector<Hash> gets_ ABSL_GUARDED_BY(mu_);
};

// Where a node of either version lies: its level (1: leaves) and which
// versions hold it.
struct Place {
  int level = 0;
  bool in_last = false;
  bool in_current = false;
};

void AddNodes(const Value& root, bool last, std::map<Hash, Place>* out) {
  const SequencePtr& seq = CollectionSequence(root);
  const int height = testutil::TreeHeight(seq);
  for (int depth = 0; depth < height; ++depth) {
    for (const testutil::NodeInfo& n : testutil::NodesAt(seq, depth)) {
      Place& p = (*out)[depth == height - 1 ? root.Hash() : n.h];
      p.level = depth + 1;
      (last ? p.in_last : p.in_current) = true;
    }
  }
}

// Two versions written to one store, and the nodes of both.
struct StoredPair {
  std::shared_ptr<RecordingChunkStore> store = std::make_shared<RecordingChunkStore>();
  Hash last, current;
  int height = 0;
  std::map<Hash, Place> places;
};

StoredPair Store(const Value& last, const Value& current) {
  StoredPair p;
  auto vs = NewValueStore(p.store);
  p.last = vs->WriteValue(last).TargetHash();
  p.current = vs->WriteValue(current).TargetHash();
  vs->Flush();
  p.height = testutil::TreeHeight(CollectionSequence(last));
  AddNodes(last, true, &p.places);
  AddNodes(current, false, &p.places);
  p.store->TakeGets();
  return p;
}

// The diff of the pair read back through a fresh value store; the reads
// made, the roots included.
template <class Diff>
std::vector<Hash> DiffStored(StoredPair& p, Diff diff) {
  auto vs = NewValueStore(p.store);
  const Value last = vs->ReadValue(p.last);
  const Value current = vs->ReadValue(p.current);
  diff(last, current);
  return p.store->TakeGets();
}

// "h=4 L4 1/1/0 L3 ..." and the counters of the reads.
void ReportReads(benchmark::State& state, const StoredPair& p, const std::vector<Hash>& gets) {
  std::vector<int> only_last(p.height + 1), only_current(p.height + 1), shared(p.height + 1);
  int unknown = 0;
  for (const Hash& h : gets) {
    auto it = p.places.find(h);
    if (it == p.places.end()) {
      unknown++;
      continue;
    }
    const Place& pl = it->second;
    (pl.in_last && pl.in_current ? shared : pl.in_last ? only_last : only_current)[pl.level]++;
  }
  std::string label = absl::StrFormat("h=%d", p.height);
  int worst = 0;
  for (int level = p.height; level >= 1; --level) {
    label += absl::StrFormat(" L%d %d/%d/%d", level, only_last[level], only_current[level],
                             shared[level]);
    worst =
        std::max({worst, only_last[level] + shared[level], only_current[level] + shared[level]});
  }
  if (unknown > 0) label += absl::StrFormat(" other %d", unknown);
  state.SetLabel(label);
  state.counters["chunks_read"] = static_cast<double>(gets.size());
  state.counters["height"] = p.height;
  state.counters["max_per_level_side"] = worst;
}

constexpr int kBig = 1000000;

StoredPair& OneChangeList() {
  static StoredPair p = [] {
    std::vector<Value> vs = testutil::NumberValues(kBig);
    const List last = NewList(vs);
    vs[kBig / 2 + 12345] = Number(-1);
    return Store(last, NewList(vs));
  }();
  return p;
}

StoredPair& OneChangeSet() {
  static StoredPair p = [] {
    const Set last = NewSet(testutil::NumberValues(kBig));
    return Store(last, last.Remove({Number(kBig / 3 + 777)}));
  }();
  return p;
}

StoredPair& OneChangeMap() {
  static StoredPair p = [] {
    std::vector<Value> kv;
    kv.reserve(2 * kBig);
    for (int i = 0; i < kBig; ++i) {
      kv.push_back(Number(i));
      kv.push_back(Number(-i));
    }
    const Map last = NewMap(std::move(kv));
    return Store(last, last.Set(Number(2 * kBig / 3 + 5), String("changed")));
  }();
  return p;
}

void BM_OneChangeListDiff(benchmark::State& state) {
  StoredPair& p = OneChangeList();
  std::vector<Hash> gets;
  for (auto _ : state) {
    gets = DiffStored(p, [](const Value& a, const Value& b) {
      benchmark::DoNotOptimize(CollectListDiff(a, b, 100).changes.size());
    });
  }
  ReportReads(state, p, gets);
}

template <StoredPair& (*Pair)()>
void BM_OneChangeOrderedDiff(benchmark::State& state) {
  StoredPair& p = Pair();
  std::vector<Hash> gets;
  for (auto _ : state) {
    gets = DiffStored(p, [](const Value& a, const Value& b) {
      benchmark::DoNotOptimize(CollectOrderedDiff(a, b, 100).changes.size());
    });
  }
  ReportReads(state, p, gets);
}

BENCHMARK(BM_OneChangeListDiff)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_OneChangeOrderedDiff, OneChangeSet)
    ->Name("BM_OneChangeSetDiff")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_OneChangeOrderedDiff, OneChangeMap)
    ->Name("BM_OneChangeMapDiff")
    ->Unit(benchmark::kMicrosecond);

// ---- 100 000-entry maps, 1 % modified ----

constexpr int kMapSize = 100000;

std::vector<Value> MapData(int n) {
  std::vector<Value> kv;
  kv.reserve(2 * n);
  for (int i = 0; i < n; ++i) {
    kv.push_back(String(absl::StrFormat("key-%07d", i)));
    kv.push_back(Number(i));
  }
  return kv;
}

struct OnePercent {
  Value last, current;
  size_t modified = 0;
};

OnePercent& OnePercentMaps() {
  static OnePercent m = [] {
    std::vector<Value> kv = MapData(kMapSize);
    OnePercent r;
    r.last = NewMap(kv);
    std::mt19937 rng(15);
    std::vector<bool> hit(kMapSize);
    for (int k = 0; k < kMapSize / 100;) {
      const int i = std::uniform_int_distribution<int>(0, kMapSize - 1)(rng);
      if (hit[i]) continue;
      hit[i] = true;
      kv[2 * i + 1] = Number(-1 - i);
      k++;
    }
    r.current = NewMap(kv);
    r.modified = kMapSize / 100;
    return r;
  }();
  return m;
}

void BM_MapBuild100k(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Value> kv = MapData(kMapSize);
    state.ResumeTiming();
    Value m = NewMap(std::move(kv));
    benchmark::DoNotOptimize(m);
    state.PauseTiming();
    m = Value();
    state.ResumeTiming();
  }
}

void BM_MapDiff1pctInMemory(benchmark::State& state) {
  OnePercent& m = OnePercentMaps();
  for (auto _ : state) {
    const CollectedDiff<ValueChanged> d = CollectOrderedDiff(m.last, m.current, 1000000);
    if (d.changes.size() != m.modified) state.SkipWithError("wrong change count");
  }
}

void BM_MapDiff1pctStored(benchmark::State& state) {
  OnePercent& m = OnePercentMaps();
  static StoredPair p = Store(m.last, m.current);
  std::vector<Hash> gets;
  for (auto _ : state) {
    gets = DiffStored(p, [&](const Value& a, const Value& b) {
      if (CollectOrderedDiff(a, b, 1000000).changes.size() != m.modified) {
        state.SkipWithError("wrong change count");
      }
    });
  }
  ReportReads(state, p, gets);
  size_t chunks = 0;
  for (const auto& [h, place] : p.places) chunks += place.in_last ? 1 : 0;
  state.counters["chunks_of_one_map"] = static_cast<double>(chunks);
}

BENCHMARK(BM_MapBuild100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapDiff1pctInMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapDiff1pctStored)->Unit(benchmark::kMillisecond);

// ---- The edit distance ----

void BM_CalcSplices(benchmark::State& state) {
  const auto n = static_cast<uint64_t>(state.range(0));
  // Two runs with nothing in common: no prefix, no suffix, every cell
  // compared.
  std::vector<uint32_t> a(n), b(n);
  for (uint64_t i = 0; i < n; ++i) {
    a[i] = static_cast<uint32_t>(2 * i);
    b[i] = static_cast<uint32_t>(2 * i + 1);
  }
  uint64_t allocations = 0;
  for (auto _ : state) {
    const uint64_t before = bench::AllocationsOnThisThread();
    std::vector<Splice> s = CalcSplices(n, n, kDefaultMaxSpliceMatrixSize,
                                        [&](uint64_t i, uint64_t j) { return a[i] == b[j]; });
    allocations = bench::AllocationsOnThisThread() - before;
    benchmark::DoNotOptimize(s);
  }
  state.counters["cells"] = static_cast<double>(n * n);
  state.counters["allocs_per_call"] = static_cast<double>(allocations);
  state.counters["ns_per_cell"] =
      benchmark::Counter(static_cast<double>(n * n) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_CalcSplices)->Arg(100)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarn
