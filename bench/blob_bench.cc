// Blob build and read cost on the benchmark's blob bytes (32 MiB of
// big-endian counters), next to the yardsticks they are held to: one serial
// SHA-1 pass over the same bytes, memcpy, and the serial rolling hash alone.
// The goal is a build within 2x one SHA-1 pass and a read within 1x, with 4
// or more cores.
//
// Run: tarn_bench --benchmark_filter=Blob
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "bench/blob_read.h"
#include "tarn/chunks/memory_store.h"
#include "tarn/collections/blob_boundaries.h"
#include "tarn/collections/blob_build.h"
#include "tarn/collections/blob_reader.h"
#include "tarn/collections/byte_source.h"
#include "tarn/collections/memory_byte_source.h"
#include "tarn/db/database.h"
#include "tarn/db/dataset.h"
#include "tarn/hash/hash.h"
#include "tarn/store/value_store.h"
#include "tarn/tree/boundary_checker.h"
#include "tarn/tree/buzhash_boundary_checker.h"
#include "tools/valuebench/blob_bytes.h"

namespace {

using tarn::bench::ReadToEnd;

using namespace tarn;

constexpr uint64_t kBlobSize = 32 << 20;

const std::vector<uint8_t>& BlobBytes() {
  static const std::vector<uint8_t> kBytes = valuebench::MakeBlobBytes(kBlobSize);
  return kBytes;
}

// Processor time of the whole process (every thread), in ms.
double ProcessCpuMs() {
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(ru.ru_utime) + ms(ru.ru_stime);
}

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BlobBytes().size()));
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
}

void BM_BlobYardstickSha1Pass(benchmark::State& state) {
  const auto& in = BlobBytes();
  for (auto _ : state) {
    Hash h = Hash::FromData(in.data(), in.size());
    benchmark::DoNotOptimize(h);
  }
  SetBytes(state);
}
BENCHMARK(BM_BlobYardstickSha1Pass)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BlobYardstickMemcpy(benchmark::State& state) {
  const auto& in = BlobBytes();
  std::vector<uint8_t> out(in.size());
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}
BENCHMARK(BM_BlobYardstickMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

// The blob leaf checker fed one byte at a time, as the general chunker
// would.
void BM_BlobYardstickSerialRollingHash(benchmark::State& state) {
  const auto& in = BlobBytes();
  size_t leaves = 0;
  for (auto _ : state) {
    BoundaryCheckerPtr chk = NewBlobLeafBoundaryChecker();
    auto& bz = static_cast<BuzHashBoundaryChecker&>(*chk);
    leaves = 1;
    for (uint8_t b : in) leaves += bz.WriteByte(b) ? 1 : 0;
    benchmark::DoNotOptimize(leaves);
  }
  state.counters["leaves"] = static_cast<double>(leaves);
  SetBytes(state);
}
BENCHMARK(BM_BlobYardstickSerialRollingHash)->Unit(benchmark::kMillisecond)->UseRealTime();

// The boundary scan the build runs on each piece, over all the bytes on one
// thread.
void BM_BlobBoundaryScanOneThread(benchmark::State& state) {
  const auto& in = BlobBytes();
  std::vector<uint32_t> cuts;
  for (auto _ : state) {
    cuts.clear();
    FindBlobLeafBoundaries(nullptr, 0, in.data(), in.size(), &cuts);
    benchmark::DoNotOptimize(cuts.data());
  }
  state.counters["leaves"] = static_cast<double>(cuts.size() + 1);
  SetBytes(state);
}
BENCHMARK(BM_BlobBoundaryScanOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BlobBuild(benchmark::State& state) {
  const auto& in = BlobBytes();
  double cpu = 0;
  for (auto _ : state) {
    const double cpu0 = ProcessCpuMs();
    MemoryByteSource src(in.data(), in.size());
    std::optional<Blob> b(NewBlob(src));
    benchmark::DoNotOptimize(*b);
    cpu += ProcessCpuMs() - cpu0;
    // Freeing the tree is not part of the build.
    state.PauseTiming();
    b.reset();
    state.ResumeTiming();
  }
  // All threads' processor time per build.
  state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations());
  SetBytes(state);
}
BENCHMARK(BM_BlobBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

// With a value store over an in-memory chunk store: every leaf is encoded
// and stored by the workers as it is cut.
void BM_BlobBuildIntoStore(benchmark::State& state) {
  const auto& in = BlobBytes();
  for (auto _ : state) {
    state.PauseTiming();
    auto vs = NewValueStore(std::make_shared<MemoryStore>());
    state.ResumeTiming();
    MemoryByteSource src(in.data(), in.size());
    std::optional<Blob> b(NewStreamingBlob(src, vs));
    benchmark::DoNotOptimize(*b);
    state.PauseTiming();
    b.reset();
    vs.reset();
    state.ResumeTiming();
  }
  SetBytes(state);
}
BENCHMARK(BM_BlobBuildIntoStore)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reads the whole blob into one buffer, as a read-to-the-end does; one Read
// per leaf.
void BM_BlobRead(benchmark::State& state) {
  const auto& in = BlobBytes();
  MemoryByteSource src(in.data(), in.size());
  const Blob b = NewBlob(src);
  std::vector<uint8_t> out(in.size());
  for (auto _ : state) {
    BlobReader r(b);
    if (ReadToEnd(r, out) != in.size()) state.SkipWithError("short read");
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}
BENCHMARK(BM_BlobRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// The benchmark's read: a blob committed to an in-memory chunk store, read
// through a value store with cold caches, so every leaf is fetched and
// decoded.
void BM_BlobReadFromStore(benchmark::State& state) {
  const auto& in = BlobBytes();
  auto cs = NewMemoryStore();
  Hash h;
  {
    auto vs = NewValueStore(cs);
    MemoryByteSource src(in.data(), in.size());
    Blob b = NewStreamingBlob(src, vs);
    vs->WriteValue(b);
    vs->Flush();
    h = b.Hash();
  }
  std::vector<uint8_t> out(in.size());
  for (auto _ : state) {
    state.PauseTiming();
    auto vs = NewValueStore(cs);
    state.ResumeTiming();
    BlobReader r(Blob(vs->ReadValue(h)));
    if (ReadToEnd(r, out) != in.size()) state.SkipWithError("short read");
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}
BENCHMARK(BM_BlobReadFromStore)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with an 8 KiB buffer: a copy loop's way.
void BM_BlobRead8KiB(benchmark::State& state) {
  const auto& in = BlobBytes();
  MemoryByteSource src(in.data(), in.size());
  const Blob b = NewBlob(src);
  std::vector<uint8_t> buf(8192);
  for (auto _ : state) {
    BlobReader r(b);
    if (ReadToEnd(r, buf, true) != in.size()) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buf.data());
  }
  SetBytes(state);
}
BENCHMARK(BM_BlobRead8KiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// valuebench's blob row, build span: an in-memory blob committed to a
// dataset, which writes every leaf through the database's value store.
void BM_BlobBuildAndCommit(benchmark::State& state) {
  const auto& in = BlobBytes();
  for (auto _ : state) {
    state.PauseTiming();
    auto cs = NewMemoryStore();
    std::optional<Dataset> ds(NewDataset(NewDatabase(cs), "test"));
    state.ResumeTiming();
    std::optional<Blob> b;
    {
      MemoryByteSource src(in.data(), in.size());
      b.emplace(NewBlob(src));
      ds->Commit(*b);
    }
    // Freeing the in-memory tree is neither building nor committing.
    state.PauseTiming();
    b.reset();
    ds.reset();
    cs.reset();
    state.ResumeTiming();
  }
  SetBytes(state);
}
BENCHMARK(BM_BlobBuildAndCommit)->Unit(benchmark::kMillisecond)->UseRealTime();

// valuebench's blob row, read span: a fresh database over the chunk store
// reads the head and every byte of the blob.
void BM_BlobReadCommitted(benchmark::State& state) {
  const auto& in = BlobBytes();
  auto cs = NewMemoryStore();
  {
    MemoryByteSource src(in.data(), in.size());
    NewDataset(NewDatabase(cs), "test").Commit(NewBlob(src));
  }
  std::vector<uint8_t> out(in.size());
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<Dataset> ds(NewDataset(NewDatabase(cs), "test"));
    state.ResumeTiming();
    {
      Blob head(ds->HeadValue());
      BlobReader r = head.Reader();
      if (ReadToEnd(r, out) != in.size()) state.SkipWithError("short read");
      benchmark::ClobberMemory();
    }
    state.PauseTiming();
    ds.reset();
    state.ResumeTiming();
  }
  SetBytes(state);
}
BENCHMARK(BM_BlobReadCommitted)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
