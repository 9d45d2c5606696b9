// The RADOS store on a single-node test cluster: commit the 32 MiB blob and
// the 100 000-element map of structs, then read each back through a new
// client, counting the chunks that go each way; beside `rados bench` writing
// and reading objects of the same mean size with the same depth in flight
// on the same pool.
//
// Each commit goes to a namespace of its own. "chunks_per_s" is the chunks
// moved over the whole timed span (for a commit: building the value, which
// writes its chunks as it goes, and the commit); "store_chunks_per_s" counts
// only the time callers spent waiting in the store (PutMany, GetMany, Get,
// Has, and UpdateRoot, which waits for the writes still under way), the
// figure `rados bench` compares with. Writes overlap the building of the
// value, so for a commit it is an upper bound; chunks_per_s is the lower. BM_RadosBench reports `rados
// bench`'s average IOPS for writes and sequential reads in "write_per_s" and
// "read_per_s", with -b the mean chunk size of the blob's commit and -t the
// store's max_in_flight.
//
// The cluster: $TARN_CEPH_CONF with pool "tarn" when set, else one started
// for the run by scripts/ceph-cluster in a scratch directory (and stopped at
// exit). Goal: chunks per second each way at least 80% of `rados bench`'s.
// Each benchmark runs three rounds and reports their median (and mean and
// spread); the blob and the map to read are committed once.
//
// Run: tarn_bench --benchmark_filter=Rados
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "bench/blob_read.h"
#include "tarn/collections/blob.h"
#include "tarn/collections/blob_build.h"
#include "tarn/collections/blob_reader.h"
#include "tarn/chunks/memory_store.h"
#include "tarn/collections/memory_byte_source.h"
#include "tarn/db/database.h"
#include "tarn/db/dataset.h"
#include "tarn/rados/rados_store.h"
#include "tools/valuebench/blob_bytes.h"
#include "tools/valuebench/collection_rows.h"
#include "tools/valuebench/values.h"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kMapCount = 100000;
constexpr uint64_t kBlobSize = 32 << 20;
constexpr char kPool[] = "tarn";

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Output of a shell command; raises when it fails.
std::string Shell(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("popen: " + command);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (pclose(p) != 0) throw std::runtime_error("failed: " + command + "\n" + out);
  return out;
}

// The cluster of the run: the one named by $TARN_CEPH_CONF, or one of its
// own, started on first use and stopped at exit.
class BenchCluster {
 public:
  static const std::string& Conf() {
    static BenchCluster cluster;
    return cluster.conf_;
  }

 private:
  BenchCluster() {
    if (const char* conf = getenv("TARN_CEPH_CONF")) {
      conf_ = conf;
      return;
    }
    std::string pattern = (fs::temp_directory_path() / "tarn-bench-ceph-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
    conf_ = Shell(absl::StrFormat("%s/scripts/ceph-cluster start %s/cluster", TARN_SOURCE_DIR, dir_));
    while (!conf_.empty() && conf_.back() == '\n') conf_.pop_back();
  }
  ~BenchCluster() {
    if (dir_.empty()) return;
    std::system(absl::StrFormat("%s/scripts/ceph-cluster stop %s/cluster", TARN_SOURCE_DIR, dir_).c_str());
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string dir_;
  std::string conf_;
};

std::string FreshNamespace() {
  static std::atomic<int> n{0};
  return absl::StrFormat("bench-%d-%d-%d", getpid(),
                         Clock::now().time_since_epoch().count() % 1000000000, n++);
}

// A ChunkStore over another that counts the chunks that pass and the time
// spent in the calls that move them.
class Metered final : public ChunkStore {
 public:
  explicit Metered(std::shared_ptr<ChunkStore> inner) : inner_(std::move(inner)) {}
  Chunk Get(const Hash& h) override {
    Timer t(this, 1);
    return inner_->Get(h);
  }
  std::vector<Chunk> GetMany(std::span<const Hash> hs) override {
    Timer t(this, hs.size());
    return inner_->GetMany(hs);
  }
  bool Has(const Hash& h) override {
    Timer t(this, 0);
    return inner_->Has(h);
  }
  std::vector<bool> HasMany(std::span<const Hash> hs) override {
    Timer t(this, 0);
    return inner_->HasMany(hs);
  }
  void Put(const Chunk& c) override {
    Timer t(this, 1);
    bytes_ += c.Data().size();
    inner_->Put(c);
  }
  BackpressureError PutMany(const std::vector<Chunk>& cs) override {
    Timer t(this, cs.size());
    for (const Chunk& c : cs) bytes_ += c.Data().size();
    return inner_->PutMany(cs);
  }
  Hash Root() override { return inner_->Root(); }
  // Timed too: it waits for the writes still under way.
  bool UpdateRoot(const Hash& current, const Hash& last) override {
    Timer t(this, 0);
    return inner_->UpdateRoot(current, last);
  }
  std::string Version() override { return inner_->Version(); }
  void Close() override { inner_->Close(); }

  uint64_t Chunks() const { return chunks_; }
  uint64_t Calls() const { return calls_; }
  uint64_t Bytes() const { return bytes_; }
  double Seconds() const { return double(nanos_) * 1e-9; }

 private:
  struct Timer {
    Timer(Metered* m, uint64_t n) : m(m), start(Clock::now()) {
      m->chunks_ += n;
      m->calls_ += 1;
    }
    ~Timer() {
      m->nanos_ += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    }
    Metered* m;
    Clock::time_point start;
  };

  std::shared_ptr<ChunkStore> inner_;
  std::atomic<uint64_t> chunks_{0}, bytes_{0}, nanos_{0}, calls_{0};
};

std::shared_ptr<Metered> OpenMetered(const std::string& ns) {
  RadosStoreOptions o;
  o.conf_path = BenchCluster::Conf();
  o.pool = kPool;
  o.ns = ns;
  return std::make_shared<Metered>(OpenRadosStore(o));
}

size_t MaxInFlight() { return RadosStoreOptions().max_in_flight; }

void Report(benchmark::State& state, const Metered& m, double seconds) {
  state.counters["chunks"] = double(m.Chunks());
  state.counters["chunks_per_s"] = double(m.Chunks()) / seconds;
  state.counters["store_chunks_per_s"] = double(m.Chunks()) / m.Seconds();
  state.counters["chunks_per_call"] = double(m.Chunks()) / double(m.Calls());
  if (m.Bytes() > 0) state.counters["mean_chunk_bytes"] = double(m.Bytes()) / double(m.Chunks());
}

const std::vector<uint8_t>& BlobBytes() {
  static const std::vector<uint8_t> bytes = valuebench::MakeBlobBytes(kBlobSize);
  return bytes;
}

void CommitOrThrow(Dataset* ds, const Value& v) {
  CommitResult<Dataset> r = ds->Commit(v);
  if (!r.Ok()) throw std::runtime_error(CommitStatusText(r.status));
  *ds = std::move(r.value);
}

// A new namespace whose dataset "bench" holds the value make gives.
std::string CommittedNamespace(const std::function<Value()>& make) {
  const std::string ns = FreshNamespace();
  Dataset ds = NewDataset(NewDatabase(OpenMetered(ns)), "bench");
  CommitOrThrow(&ds, make());
  ds.Database()->Close();
  return ns;
}

// The mean size of the chunks of the blob's and the map's commits, for
// `rados bench -b` (the figures of a run before these are measured).
std::atomic<uint64_t> blob_chunk_bytes{2025};
std::atomic<uint64_t> map_chunk_bytes{13918};

void BM_RadosBlobCommit(benchmark::State& state) {
  for (auto _ : state) {
    auto m = OpenMetered(FreshNamespace());
    Dataset ds = NewDataset(NewDatabase(m), "bench");
    const Clock::time_point start = Clock::now();
    {
      MemoryByteSource source(BlobBytes().data(), BlobBytes().size());
      CommitOrThrow(&ds, NewBlob(source));
    }
    const double seconds = SecondsSince(start);
    state.SetIterationTime(seconds);
    Report(state, *m, seconds);
    blob_chunk_bytes = m->Bytes() / m->Chunks();
    ds.Database()->Close();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kBlobSize));
}

// The namespaces holding the blob and the map, committed once a run.
const std::string& BlobNamespace() {
  static const std::string ns = CommittedNamespace([] {
    MemoryByteSource source(BlobBytes().data(), BlobBytes().size());
    return Value(NewBlob(source));
  });
  return ns;
}

const std::string& MapNamespace() {
  static const std::string ns = CommittedNamespace(
      [] { return Value(valuebench::BuildMap(kMapCount, valuebench::CreateStruct)); });
  return ns;
}

void BM_RadosBlobRead(benchmark::State& state) {
  const std::string& ns = BlobNamespace();
  std::vector<uint8_t> into(BlobBytes().size());
  for (auto _ : state) {
    auto m = OpenMetered(ns);
    const Clock::time_point start = Clock::now();
    Dataset ds = NewDataset(NewDatabase(m), "bench");
    Blob head(ds.HeadValue());
    BlobReader r = head.Reader();
    const size_t n = bench::ReadToEnd(r, into);
    const double seconds = SecondsSince(start);
    state.SetIterationTime(seconds);
    Report(state, *m, seconds);
    if (n != into.size() || std::memcmp(into.data(), BlobBytes().data(), n) != 0) {
      state.SkipWithError("the blob read back differs");
    }
    ds.Database()->Close();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kBlobSize));
}

void BM_RadosMapCommit(benchmark::State& state) {
  for (auto _ : state) {
    auto m = OpenMetered(FreshNamespace());
    Dataset ds = NewDataset(NewDatabase(m), "bench");
    const Clock::time_point start = Clock::now();
    CommitOrThrow(&ds, valuebench::BuildMap(kMapCount, valuebench::CreateStruct));
    const double seconds = SecondsSince(start);
    state.SetIterationTime(seconds);
    Report(state, *m, seconds);
    map_chunk_bytes = m->Bytes() / m->Chunks();
    ds.Database()->Close();
  }
}

void BM_RadosMapRead(benchmark::State& state) {
  const std::string& ns = MapNamespace();
  for (auto _ : state) {
    auto m = OpenMetered(ns);
    const Clock::time_point start = Clock::now();
    Dataset ds = NewDataset(NewDatabase(m), "bench");
    valuebench::ReadMap(Collection(ds.HeadValue()));
    const double seconds = SecondsSince(start);
    state.SetIterationTime(seconds);
    Report(state, *m, seconds);
    ds.Database()->Close();
  }
}

// The map's commit pulled out of the cluster into a memory store: every
// chunk read, by the pull's workers, many at a time.
void BM_RadosMapPull(benchmark::State& state) {
  const std::string& ns = MapNamespace();
  for (auto _ : state) {
    auto m = OpenMetered(ns);
    const Clock::time_point start = Clock::now();
    Dataset src = NewDataset(NewDatabase(m), "bench");
    CommitResult<Dataset> r =
        NewDataset(NewDatabase(NewMemoryStore()), "bench").Pull(src.Database(), src.HeadRef(), 8);
    const double seconds = SecondsSince(start);
    if (!r.Ok()) state.SkipWithError("the pull failed");
    state.SetIterationTime(seconds);
    Report(state, *m, seconds);
    src.Database()->Close();
  }
}

// "Average IOPS:" of a `rados bench` report.
double AverageIops(const std::string& report) {
  const size_t at = report.find("Average IOPS:");
  if (at == std::string::npos) throw std::runtime_error("no Average IOPS in:\n" + report);
  return std::strtod(report.c_str() + at + std::strlen("Average IOPS:"), nullptr);
}

// `rados bench` with objects of the blob's (0) or the map's (1) mean chunk
// size.
void BM_RadosBench(benchmark::State& state) {
  const uint64_t object_bytes = state.range(0) == 0 ? blob_chunk_bytes.load() : map_chunk_bytes.load();
  for (auto _ : state) {
    const std::string ns = FreshNamespace();
    const std::string common = absl::StrFormat("rados -c %s -p %s -N %s bench 5", BenchCluster::Conf(),
                                               kPool, ns);
    const std::string write = Shell(absl::StrFormat("%s write -b %d -t %d --no-cleanup 2>&1", common,
                                                    object_bytes, MaxInFlight()));
    const std::string read = Shell(absl::StrFormat("%s seq -t %d 2>&1", common, MaxInFlight()));
    Shell(absl::StrFormat("rados -c %s -p %s -N %s cleanup >/dev/null 2>&1", BenchCluster::Conf(),
                          kPool, ns));
    state.SetIterationTime(10);
    state.counters["object_bytes"] = double(object_bytes);
    state.counters["in_flight"] = double(MaxInFlight());
    state.counters["write_per_s"] = AverageIops(write);
    state.counters["read_per_s"] = AverageIops(read);
  }
}

// One round each, three times; the median is the figure.
void Rounds(benchmark::internal::Benchmark* b) {
  b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
  b->ReportAggregatesOnly(true);
}

BENCHMARK(BM_RadosBlobCommit)->Apply(Rounds);
BENCHMARK(BM_RadosBlobRead)->Apply(Rounds);
BENCHMARK(BM_RadosMapCommit)->Apply(Rounds);
BENCHMARK(BM_RadosMapRead)->Apply(Rounds);
BENCHMARK(BM_RadosMapPull)->Apply(Rounds);
BENCHMARK(BM_RadosBench)->Arg(0)->Arg(1)->Apply(Rounds);

}  // namespace
}  // namespace tarn
