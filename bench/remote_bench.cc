// The remote service over loopback: getRefs of every chunk of the
// benchmark's 32 MiB blob (plain, gzip, Snappy framing), hasRefs of 100
// hashes a request from 8 clients at once, and a 1 GiB write's cost.
//
// Run: tarn_bench --benchmark_filter=Remote
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tarn/chunks/chunk_stream.h"
#include "tarn/chunks/hash_list.h"
#include "tarn/chunks/memory_store.h"
#include "tarn/codec/encode.h"
#include "tarn/collections/blob.h"
#include "tarn/collections/blob_build.h"
#include "tarn/collections/memory_byte_source.h"
#include "tarn/db/database.h"
#include "tarn/db/dataset.h"
#include "tarn/remote/gzip_reader.h"
#include "tarn/remote/http_chunk_store.h"
#include "tarn/remote/http_client.h"
#include "tarn/remote/http_server.h"
#include "tarn/remote/internal/buffered_reader.h"
#include "tarn/remote/remote_service.h"
#include "tarn/remote/snappy_framed_reader.h"
#include "tarn/store/value_store.h"
#include "tarn/util/sync/mutex.h"
#include "tools/valuebench/blob_bytes.h"

namespace {

using namespace tarn;

// A store that remembers the hashes put into it (the blob build puts from
// several threads).
class RecordingStore final : public ChunkStore {
 public:
  Chunk Get(const Hash& h) override { return inner_.Get(h); }
  bool Has(const Hash& h) override { return inner_.Has(h); }
  void Put(const Chunk& c) override {
    {
      MutexLock l(mu_);
      hashes.push_back(c.Hash());
    }
    inner_.Put(c);
  }
  BackpressureError PutMany(const std::vector<Chunk>& cs) override {
    for (const Chunk& c : cs) Put(c);
    return {};
  }
  Hash Root() override { return inner_.Root(); }
  bool UpdateRoot(const Hash& c, const Hash& l) override { return inner_.UpdateRoot(c, l); }
  std::string Version() override { return inner_.Version(); }
  void Close() override {}
  std::vector<Hash> hashes;  // read once the build has ended

 private:
  Mutex mu_;
  MemoryStore inner_;
};

// One server over a store holding the blob, for the process.
struct Fixture {
  Fixture() {
    auto recording = std::make_shared<RecordingStore>();
    const std::vector<uint8_t> bytes = valuebench::MakeBlobBytes(32 << 20);
    MemoryByteSource src(bytes.data(), bytes.size());
    ValueStorePtr vs = NewValueStore(recording);
    NewStreamingBlob(src, vs);
    vs->Flush();
    hashes = recording->hashes;
    for (const Hash& h : hashes) blob_bytes += recording->Get(h).Data().size();
    store = recording;
    HttpServerOptions o;
    o.port = 0;
    server = std::make_unique<HttpServer>(o, NewRemoteService(store));
    thread = std::thread([this] { server->Serve(); });
    url = "http://127.0.0.1:" + std::to_string(server->Port());
  }
  std::shared_ptr<ChunkStore> store;
  std::vector<Hash> hashes;
  uint64_t blob_bytes = 0;
  std::unique_ptr<HttpServer> server;
  std::thread thread;
  std::string url;
};

Fixture& TheFixture() {
  static Fixture* f = new Fixture;  // serving until the process ends
  return *f;
}

std::string RefForm(const std::vector<Hash>& hs, size_t from, size_t n) {
  std::string form;
  for (size_t i = from; i < from + n && i < hs.size(); i++) {
    if (!form.empty()) form += "&";
    form += "ref=" + hs[i].ToString();
  }
  return form;
}

// getRefs of every chunk of the blob, 1000 hashes a request, each answer
// decoded and every chunk checked against its hash.
void BM_RemoteGetRefsOfTheBlob(benchmark::State& state) {
  Fixture& f = TheFixture();
  const int encoding = static_cast<int>(state.range(0));
  const char* accept = encoding == 0 ? "identity" : encoding == 1 ? "gzip" : "x-snappy-framed";
  HttpClient client(f.url);
  std::vector<std::string> forms;
  for (size_t i = 0; i < f.hashes.size(); i += 1000) forms.push_back(RefForm(f.hashes, i, 1000));
  uint64_t wire = 0;
  for (auto _ : state) {
    uint64_t got = 0;
    for (const std::string& form : forms) {
      client.Call(
          "POST", "/getRefs/",
          {{kVersionHeader, "2"},
           {"Accept-Encoding", accept},
           {"Content-Type", "application/x-www-form-urlencoded"}},
          [&](ByteWriter& w) { w.Write(form); },
          [&](const HttpReply&, ByteReader& body) {
            std::unique_ptr<ByteReader> dec;
            if (encoding == 1) dec = std::make_unique<GzipReader>(body);
            if (encoding == 2) dec = std::make_unique<SnappyFramedReader>(body);
            internal::BufferedReader r(dec ? *dec : body);
            while (std::optional<Chunk> c = DeserializeChunk(r)) got += c->Data().size();
          });
    }
    if (got != f.blob_bytes) state.SkipWithError("short answer");
    wire += got;
  }
  state.SetBytesProcessed(static_cast<int64_t>(wire));
  state.SetLabel(accept);
}
BENCHMARK(BM_RemoteGetRefsOfTheBlob)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same read through the client store: GetMany of every chunk, which
// sends its requests several at once and checks each chunk it receives.
void BM_RemoteStoreGetManyOfTheBlob(benchmark::State& state) {
  Fixture& f = TheFixture();
  HttpChunkStore store(f.url);
  uint64_t wire = 0;
  for (auto _ : state) {
    uint64_t got = 0;
    for (const Chunk& c : store.GetMany(f.hashes)) got += c.Data().size();
    if (got != f.blob_bytes) state.SkipWithError("short answer");
    wire += got;
  }
  state.SetBytesProcessed(static_cast<int64_t>(wire));
}
BENCHMARK(BM_RemoteStoreGetManyOfTheBlob)->Unit(benchmark::kMillisecond)->UseRealTime();

// hasRefs of 100 hashes a request, from 8 clients at once; items are
// requests.
void BM_RemoteHasRefs100(benchmark::State& state) {
  Fixture& f = TheFixture();
  thread_local std::unique_ptr<HttpClient> client;
  if (!client) client = std::make_unique<HttpClient>(f.url);
  const std::string form = RefForm(f.hashes, static_cast<size_t>(state.thread_index()) * 100, 100);
  for (auto _ : state) {
    client->Call(
        "POST", "/hasRefs/",
        {{kVersionHeader, "2"}, {"Content-Type", "application/x-www-form-urlencoded"}},
        [&](ByteWriter& w) { w.Write(form); },
        [&](const HttpReply&, ByteReader& body) {
          char buf[8192];
          while (body.Read(buf, sizeof buf) > 0) {
          }
        });
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RemoteHasRefs100)->Threads(8)->UseRealTime();

// A write request of 1 GiB: the same 1 MiB value 1024 times (validated once,
// stored once, then known), so what the process holds beyond it is what
// streaming the body costs. Reports the growth of the peak resident size of
// this process (client and server both).
long PeakRssKb() {
  FILE* f = std::fopen("/proc/self/status", "r");
  char line[256];
  long kb = 0;
  while (f && std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  }
  if (f) std::fclose(f);
  return kb;
}

void BM_RemoteWriteOneGiB(benchmark::State& state) {
  Fixture& f = TheFixture();
  HttpClient client(f.url);
  const Chunk big = EncodeValue(String(std::string((1 << 20) - 5, 'z')), nullptr);
  const long before = PeakRssKb();
  for (auto _ : state) {
    int status = 0;
    client.Call(
        "POST", "/writeValue/", {{kVersionHeader, "2"}},
        [&](ByteWriter& w) {
          SerializeHashes(w, {});
          for (int i = 0; i < 1024; i++) Serialize(big, w);
        },
        [&](const HttpReply& r, ByteReader&) { status = r.status; });
    if (status != 201) state.SkipWithError("write not acknowledged");
  }
  state.counters["peak_rss_growth_mb"] = static_cast<double>(PeakRssKb() - before) / 1024.0;
  state.SetBytesProcessed(state.iterations() * (int64_t(1) << 30));
}
BENCHMARK(BM_RemoteWriteOneGiB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Pulls of a commit of the same 32 MiB blob: within the process (memory
// database to memory database), into a server over loopback (an empty
// memory database behind it), and out of a server into an empty memory
// database. The server is the one `tarn serve` runs, in this process.
constexpr int kPullConcurrency = 8;

struct PullFixture {
  PullFixture() {
    src_cs = NewMemoryStore();
    src = NewDatabase(src_cs);
    const std::vector<uint8_t> bytes = valuebench::MakeBlobBytes(32 << 20);
    MemoryByteSource bs(bytes.data(), bytes.size());
    Blob blob = NewStreamingBlob(bs, src);
    head = NewDataset(src, "blob").Commit(blob).value.HeadRef();
    HttpServerOptions o;
    o.port = 0;
    server = std::make_unique<HttpServer>(o, NewRemoteService(src_cs));
    thread = std::thread([this] { server->Serve(); });
    url = "http://127.0.0.1:" + std::to_string(server->Port());
  }
  std::shared_ptr<ChunkStore> src_cs;
  DatabasePtr src;
  Ref head;
  std::unique_ptr<HttpServer> server;  // serves src
  std::thread thread;
  std::string url;
};

PullFixture& ThePullFixture() {
  static PullFixture* f = new PullFixture;
  return *f;
}

// A server over a new, empty memory store, for one pull into it.
struct EmptyServer {
  EmptyServer() {
    HttpServerOptions o;
    o.port = 0;
    server = std::make_unique<HttpServer>(o, NewRemoteService(NewMemoryStore()));
    thread = std::thread([this] { server->Serve(); });
  }
  ~EmptyServer() {
    server->Shutdown();
    thread.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(server->Port()); }
  std::unique_ptr<HttpServer> server;
  std::thread thread;
};

void BM_PullBlobCommit(benchmark::State& state) {
  PullFixture& f = ThePullFixture();
  const int where = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<EmptyServer> empty;
    DatabasePtr from = f.src, into;
    if (where == 0) into = NewDatabase(NewMemoryStore());
    if (where == 1) {
      empty = std::make_unique<EmptyServer>();
      into = NewDatabase(std::make_shared<HttpChunkStore>(empty->Url()));
    }
    if (where == 2) {
      from = NewDatabase(std::make_shared<HttpChunkStore>(f.url));
      into = NewDatabase(NewMemoryStore());
    }
    state.ResumeTiming();
    if (!NewDataset(into, "blob").Pull(from, f.head, kPullConcurrency).Ok()) {
      state.SkipWithError("pull failed");
    }
    state.PauseTiming();
    empty.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (32 << 20));
  state.SetLabel(where == 0 ? "in process" : where == 1 ? "into the server" : "out of the server");
}
BENCHMARK(BM_PullBlobCommit)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
