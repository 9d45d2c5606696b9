// Pulls between in-memory databases, with their yardsticks measured in the
// same run:
//
//   BM_PullBlobAgainstSha1   a commit of the benchmark's 32 MiB blob into an
//                            empty database, beside one SHA-1 pass over the
//                            same 32 MiB on one thread (the floor: a pull
//                            hashes every chunk it copies); counter
//                            pull_per_sha1 is their ratio
//   BM_PullMapThenOneEdit    a commit of the benchmark's map of 100 000
//                            numbers into an empty database, then a commit
//                            changing one entry on top of it: the times, the
//                            chunks read from the source and written to the
//                            sink for each, and the map's tree height
//
// Run: tarn_bench --benchmark_filter=BM_Pull
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tarn/chunks/memory_store.h"
#include "tarn/collections/blob_build.h"
#include "tarn/collections/map.h"
#include "tarn/collections/memory_byte_source.h"
#include "tarn/db/database.h"
#include "tarn/db/dataset.h"
#include "tarn/hash/hash.h"
#include "tools/valuebench/blob_bytes.h"
#include "tools/valuebench/collection_rows.h"
#include "tools/valuebench/values.h"

namespace {

using namespace tarn;
using Clock = std::chrono::steady_clock;

constexpr int kConcurrency = 8;
constexpr uint64_t kBlobBytes = 32 << 20;
constexpr uint64_t kMapEntries = 100000;

double MillisSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A memory store that counts the chunks read from it and written to it,
// whichever call carries them.
class CountedStore final : public ChunkStore {
 public:
  Chunk Get(const Hash& h) override {
    reads++;
    return inner_.Get(h);
  }
  std::vector<Chunk> GetMany(std::span<const Hash> hs) override {
    reads += hs.size();
    return inner_.GetMany(hs);
  }
  bool Has(const Hash& h) override { return inner_.Has(h); }
  std::vector<bool> HasMany(std::span<const Hash> hs) override { return inner_.HasMany(hs); }
  void Put(const Chunk& c) override {
    writes++;
    inner_.Put(c);
  }
  BackpressureError PutMany(const std::vector<Chunk>& cs) override {
    writes += cs.size();
    return inner_.PutMany(cs);
  }
  Hash Root() override { return inner_.Root(); }
  bool UpdateRoot(const Hash& c, const Hash& l) override { return inner_.UpdateRoot(c, l); }
  std::string Version() override { return inner_.Version(); }
  void Close() override {}

  std::atomic<uint64_t> reads{0}, writes{0};

 private:
  MemoryStore inner_;
};

struct BlobSource {
  BlobSource() : bytes(valuebench::MakeBlobBytes(kBlobBytes)) {
    db = NewDatabase(NewMemoryStore());
    MemoryByteSource bs(bytes.data(), bytes.size());
    head = NewDataset(db, "blob").Commit(NewStreamingBlob(bs, db)).value.HeadRef();
  }
  std::vector<uint8_t> bytes;
  DatabasePtr db;
  Ref head;
};

void BM_PullBlobAgainstSha1(benchmark::State& state) {
  static BlobSource* src = new BlobSource;
  double sha1_ms = 0, pull_ms = 0;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    Hasher hasher;
    hasher.Update(src->bytes.data(), src->bytes.size());
    benchmark::DoNotOptimize(hasher.Final());
    sha1_ms += MillisSince(t0);

    DatabasePtr sink = NewDatabase(NewMemoryStore());
    t0 = Clock::now();
    const bool ok = NewDataset(sink, "blob").Pull(src->db, src->head, kConcurrency).Ok();
    const double ms = MillisSince(t0);
    if (!ok) state.SkipWithError("pull failed");
    pull_ms += ms;
    state.SetIterationTime(ms / 1e3);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["sha1_ms"] = sha1_ms / n;
  state.counters["pull_ms"] = pull_ms / n;
  state.counters["pull_per_sha1"] = pull_ms / sha1_ms;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlobBytes));
}
BENCHMARK(BM_PullBlobAgainstSha1)->UseManualTime()->Unit(benchmark::kMillisecond);

struct MapSource {
  MapSource() {
    cs = std::make_shared<CountedStore>();
    db = NewDatabase(cs);
    Dataset ds = NewDataset(db, "map");
    Map m(valuebench::BuildMap(kMapEntries, valuebench::CreateNumber));
    ds = ds.Commit(m).value;
    first = ds.HeadRef();
    Map stored(ds.HeadValue());
    // A ref's height is its tree's: 1 for a single leaf.
    height = db->WriteValue(stored).Height();
    // The value of key 2 * 500 changes from 1001 to -1.
    ds = ds.Commit(stored.Set(valuebench::CreateNumber(1000), Number(-1))).value;
    second = ds.HeadRef();
  }
  std::shared_ptr<CountedStore> cs;
  DatabasePtr db;
  Ref first, second;
  uint64_t height = 0;
};

void BM_PullMapThenOneEdit(benchmark::State& state) {
  static MapSource* src = new MapSource;
  double ms[2] = {0, 0};
  uint64_t reads[2] = {0, 0}, writes[2] = {0, 0};
  for (auto _ : state) {
    auto sink_cs = std::make_shared<CountedStore>();
    Dataset ds = NewDataset(NewDatabase(sink_cs), "map");
    const Ref heads[2] = {src->first, src->second};
    double iteration_ms = 0;
    for (int i = 0; i < 2; ++i) {
      const uint64_t read0 = src->cs->reads, written0 = sink_cs->writes;
      const Clock::time_point t0 = Clock::now();
      CommitResult<Dataset> r = ds.Pull(src->db, heads[i], kConcurrency);
      const double took = MillisSince(t0);
      ms[i] += took;
      iteration_ms += took;
      if (!r.Ok()) state.SkipWithError("pull failed");
      ds = r.value;
      reads[i] += src->cs->reads - read0;
      writes[i] += sink_cs->writes - written0;
    }
    state.SetIterationTime(iteration_ms / 1e3);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["first_ms"] = ms[0] / n;
  state.counters["second_ms"] = ms[1] / n;
  state.counters["first_per_second"] = ms[0] / ms[1];
  state.counters["first_reads"] = static_cast<double>(reads[0]) / n;
  state.counters["first_writes"] = static_cast<double>(writes[0]) / n;
  state.counters["second_reads"] = static_cast<double>(reads[1]) / n;
  state.counters["second_writes"] = static_cast<double>(writes[1]) / n;
  state.counters["tree_height"] = static_cast<double>(src->height);
}
BENCHMARK(BM_PullMapThenOneEdit)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
