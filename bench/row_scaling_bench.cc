// valuebench's collection rows at 10 000, 100 000 and 1 000 000 elements,
// as time per element, so that the growth of a row's cost with its size can
// be read off (valuebench itself prints whole milliseconds, too coarse for
// the small counts). Each iteration is one RunCollectionRow with valuebench's
// own insert count (a fiftieth of the build count): the same work, stores
// and spans as the program's row.
//
// Counters: build_ns, scan_ns and insert_ns per element of the span, the
// mean over the iterations. The goal is a growth of at most 1.3x per row
// from the smallest count to the largest.
//
// Run: tarn_bench --benchmark_filter=RowScaling
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <utility>

#include "tools/valuebench/collection_rows.h"
#include "tools/valuebench/tables.h"

namespace tarn {
namespace {

void BM_RowScaling(benchmark::State& state, size_t collection, size_t element) {
  const auto count = static_cast<uint64_t>(state.range(0));
  const uint64_t inserts = count / 50;
  double build = 0, scan = 0, insert = 0;
  for (auto _ : state) {
    valuebench::CollectionDurations d =
        valuebench::RunCollectionRow(collection, element, count, inserts);
    build += static_cast<double>(d.build_duration);
    scan += static_cast<double>(d.read_duration);
    insert += static_cast<double>(d.incr_duration);
    state.SetIterationTime(static_cast<double>(d.build_duration + d.read_duration +
                                               d.incr_duration) /
                           1e9);
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["build_ns"] = build / runs / static_cast<double>(count);
  state.counters["scan_ns"] = scan / runs / static_cast<double>(count);
  state.counters["insert_ns"] = insert / runs / static_cast<double>(inserts);
}

// The element kinds by the first word of their report names.
constexpr const char* kElementNames[valuebench::kElementKinds] = {"numbers", "strings", "structs"};

// Each row at each count, with enough iterations of the small counts for
// their spans to add up to tens of milliseconds, and one of the largest.
struct Registrar {
  Registrar() {
    for (size_t i = 0; i < valuebench::kCollectionKinds; ++i) {
      for (size_t j = 0; j < valuebench::kElementKinds; ++j) {
        const std::string name = std::string("BM_RowScaling/") + valuebench::kCollectionTypes[i] +
                                 "/" + kElementNames[j];
        for (const auto& [count, iterations] :
             {std::pair<int64_t, int64_t>{10000, 30}, {100000, 3}, {1000000, 1}}) {
          benchmark::RegisterBenchmark(name.c_str(),
                                       [i, j](benchmark::State& s) { BM_RowScaling(s, i, j); })
              ->Arg(count)
              ->Iterations(iterations)
              ->UseManualTime()
              ->Unit(benchmark::kMillisecond);
        }
      }
    }
  }
} registrar;

}  // namespace
}  // namespace tarn
