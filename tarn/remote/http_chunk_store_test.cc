// A database over the HTTP chunk store, against a real server on loopback:
// commits and reads, concurrent committers, and servers that answer another
// version, lie about chunks, or are not there.
#include "tarn/remote/http_chunk_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "tarn/base/error.h"
#include "tarn/chunks/chunk_stream.h"
#include "tarn/chunks/memory_store.h"
#include "tarn/codec/encode.h"
#include "tarn/collections/blob_build.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/collections/memory_byte_source.h"
#include "tarn/db/database.h"
#include "tarn/db/dataset.h"
#include "tarn/remote/http_server.h"
#include "tarn/remote/remote_service.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;

// Runs an HttpServer on a thread of its own for as long as the object lives. The server listens
// from its constructor on, so Url() can be used at once. Whatever the handler captures by
// reference must be declared before the Served, to outlive the last request.
class Served {
 public:
  explicit Served(HttpHandler h) {
    HttpServerOptions o;
    // Port 0 lets the system pick a free port; Url() then asks the server which one it got.
    o.port = 0;
    server_ = std::make_unique<HttpServer>(o, std::move(h));
    thread_ = std::thread([this] { server_->Serve(); });
  }
  explicit Served(std::shared_ptr<ChunkStore> cs) : Served(NewRemoteService(cs)) {}
  // Shutdown must come first: Serve loops until it is told to stop, and then still waits for its
  // open connections, so the join would otherwise not return.
  ~Served() {
    server_->Shutdown();
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(server_->Port()); }

 private:
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
};

std::vector<Value> Numbers(int from, int n) {
  std::vector<Value> vs;
  for (int i = from; i < from + n; i++) vs.push_back(Number(i));
  return vs;
}

TEST(HttpChunkStoreConcurrent, ADatabaseCommitsAndReadsThroughTheServer) {
  auto backing = NewMemoryStore();
  Served s(backing);
  auto remote = std::make_shared<HttpChunkStore>(s.Url());
  Dataset ds = NewDataset(NewDatabase(remote), "ds");
  List big = NewList(Numbers(0, 50000));
  std::string bytes(3 << 20, '\0');
  // The i / 7 term breaks up the pattern: i * 31 alone repeats every 256 bytes once cut to a char,
  // and with the term the period is 1792 bytes.
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<char>(i * 31 + i / 7);
  MemoryByteSource src(bytes);
  Blob blob = NewBlob(src);
  CommitResult<Dataset> r = ds.Commit(NewMap({String("list"), big, String("blob"), blob}));
  ASSERT_TRUE(r.Ok()) << CommitStatusText(r.status);
  EXPECT_EQ(backing->Root(), remote->Root());

  // A fresh client reads everything back with the same hashes.
  auto reader = std::make_shared<HttpChunkStore>(s.Url());
  Dataset again = NewDataset(NewDatabase(reader), "ds");
  Map m(again.HeadValue());
  List back(m.Get(String("list")));
  EXPECT_EQ(back.Hash(), big.Hash());
  EXPECT_EQ(back.Len(), 50000u);
  EXPECT_TRUE(back.Get(49999).Equals(Number(49999)));
  Blob blob_back(m.Get(String("blob")));
  EXPECT_EQ(blob_back.Hash(), blob.Hash());
  EXPECT_EQ(again.HeadRef().TargetHash(), r.value.HeadRef().TargetHash());
}

TEST(HttpChunkStoreConcurrent, ConcurrentCommittersLoseNothing) {
  auto backing = NewMemoryStore();
  Served s(backing);
  constexpr int kThreads = 4, kCommits = 15;
  std::atomic<int> lost_races{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      auto store = std::make_shared<HttpChunkStore>(s.Url());
      Dataset ds = NewDataset(NewDatabase(store), "shared");
      for (int i = 0; i < kCommits; i++) {
        // Each round appends one number to the list at the current head and tries to commit it.
        // The round is repeated until the commit is accepted, so a thread that runs to its end
        // adds kCommits numbers.
        for (;;) {
          std::vector<Value> vs;
          if (std::optional<Value> head = ds.MaybeHeadValue()) vs = List(*head).ChildValues();
          // Distinct over all threads, since i stays below 1000: thread 2 at i = 3 appends 2003.
          vs.push_back(Number(t * 1000 + i));
          CommitResult<Dataset> r = ds.Commit(NewList(vs));
          // Taken over before the status is looked at: after a refused commit the next round must
          // start from the dataset in the result, not from the one that just lost.
          ds = r.value;
          if (r.Ok()) break;
          lost_races++;
          ASSERT_TRUE(r.status == CommitStatus::kOptimisticLockFailed ||
                      r.status == CommitStatus::kMergeNeeded);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  // Read from the backing store directly, so the check does not depend on a client's state.
  Dataset ds = NewDataset(NewDatabase(backing), "shared");
  List all(ds.HeadValue());
  EXPECT_EQ(all.Len(), static_cast<uint64_t>(kThreads * kCommits));
  // The length alone would miss a number that was added twice while another was lost; 60 distinct
  // values among 60 elements rule that out.
  std::set<double> seen;
  all.IterAll([&](const Value& v, uint64_t) { seen.insert(Number(v).value()); });
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kCommits)) << "a commit was lost";
  EXPECT_GT(lost_races.load(), 0) << "the committers never raced";
}

TEST(HttpChunkStoreConcurrent, GetsFromManyThreadsAreGatheredAndAnswered) {
  auto backing = NewMemoryStore();
  std::vector<Chunk> chunks;
  for (int i = 0; i < 400; i++) chunks.push_back(NewChunk(std::to_string(i)));
  backing->PutMany(chunks);
  Served s(backing);
  HttpChunkStore remote(s.Url());
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      // Thread t takes t, t + 8, t + 16 and so on, so the 400 chunks are split into eight disjoint
      // sets of 50.
      for (int i = t; i < 400; i += 8) {
        if (remote.Get(chunks[i].Hash()).Data() != chunks[i].Data()) wrong++;
        if (!remote.Has(chunks[i].Hash())) wrong++;
      }
      if (remote.Has(Hash::FromData("absent")) || !remote.Get(Hash::FromData("absent")).IsEmpty()) {
        wrong++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// HasMany asks one hasRefs request per 1000 hashes, answers in order, and
// answers the chunks put but not sent yet without asking.
TEST(HttpChunkStoreConcurrent, HasManyAsksInBoundedBatches) {
  auto backing = NewMemoryStore();
  std::atomic<int> has_requests{0};
  HttpHandler service = NewRemoteService(backing);
  Served s([&](HttpRequest& req, HttpResponse& w) {
    if (req.Path() == "/hasRefs/") has_requests++;
    service(req, w);
  });
  HttpChunkStore remote(s.Url());
  std::vector<Hash> hs;
  std::vector<bool> want;
  for (int i = 0; i < 2500; i++) {
    Chunk c = EncodeValue(Number(i), nullptr);  // the server takes values only
    hs.push_back(c.Hash());
    // Three cases by i % 3: 0 is stored nowhere, 1 only behind the server, 2 only in the client's
    // buffer. Of the 2500 hashes that makes 834, 833 and 833, so 834 + 833 = 1667 have to be asked
    // for.
    want.push_back(i % 3 != 0);
    if (i % 3 == 1) backing->Put(c);
    if (i % 3 == 2) remote.Put(c);  // buffered, not sent
  }
  EXPECT_EQ(remote.HasMany(hs), want);
  EXPECT_EQ(has_requests.load(), 2);  // 1667 hashes asked, 1000 a request
  EXPECT_TRUE(remote.HasMany({}).empty());
  remote.Flush();
  // After the flush nothing is buffered, so all 2500 hashes go to the server in three more
  // requests, 2 + 3 = 5.
  EXPECT_EQ(remote.HasMany(hs), want);
  EXPECT_EQ(has_requests.load(), 5);
}

// A pull of a blob's commit into a server whose writes are slow: the
// writes of leaves go out side by side, never more than the bound, and the
// chunks with refs only after the leaves they name were stored (else the
// server's reference check refuses them).
TEST(HttpChunkStoreConcurrent, LeafWritesGoSideBySideAndChunksWithRefsAfterThem) {
  auto backing = NewMemoryStore();
  HttpHandler service = NewRemoteService(backing);
  std::atomic<int> out{0}, most{0};
  Served s([&](HttpRequest& req, HttpResponse& w) {
    if (req.Path() != "/writeValue/") return service(req, w);
    // Raises most to now unless it is already as high. A failed exchange reloads m, so with most =
    // 2 and now = 3, a thread that finds 4 there by then stops without lowering it.
    const int now = ++out;
    for (int m = most; m < now && !most.compare_exchange_weak(m, now);) {
    }
    // Holds the request open long enough for others to arrive; with quick writes the overlap might
    // not show in most.
    std::this_thread::sleep_for(30ms);
    service(req, w);
    out--;
  });
  auto src = NewDatabase(NewMemoryStore());
  std::string bytes(12 << 20, '\0');
  // A fixed seed gives the same bytes on each run, and random bytes keep the leaves distinct, so
  // equal chunks do not shrink the number of writes.
  std::mt19937_64 rng(17);
  for (char& b : bytes) b = static_cast<char>(rng());
  MemoryByteSource bs(bytes);
  const Ref head = NewDataset(src, "blob").Commit(NewBlob(bs)).value.HeadRef();

  auto remote = std::make_shared<HttpChunkStore>(s.Url());
  ASSERT_TRUE(NewDataset(NewDatabase(remote), "blob").Pull(src, head, 8).Ok());
  EXPECT_GT(most.load(), 1);
  EXPECT_LE(most.load(), static_cast<int>(HttpChunkStore::kMaxWritesInFlight));
  Dataset back = NewDataset(NewDatabase(backing), "blob");
  EXPECT_EQ(back.HeadRef().TargetHash(), head.TargetHash());
  EXPECT_EQ(Blob(back.HeadValue()).Len(), bytes.size());
}

// A write the server refuses fails the put that sent it, and every later
// call that writes or waits for writes, with the server's text and the URL.
TEST(HttpChunkStoreConcurrent, ARefusedWriteFailsEveryLaterWrite) {
  // Takes the whole body and sets the version header before answering, so the client meets a plain
  // 400 on writeValue rather than a version or connection error.
  Served s([](HttpRequest& req, HttpResponse& w) {
    w.SetHeader(kVersionHeader, "2");
    char buf[4096];
    while (req.Body().Read(buf, sizeof buf) > 0) {
    }
    w.SetStatus(req.Path() == "/writeValue/" ? 400 : 200);
    w.Write(req.Path() == "/writeValue/" ? "Error: refused here\n" : Hash().ToString());
    w.Close();
  });
  HttpChunkStore remote(s.Url());
  // About 2.4 million bytes in all, enough for the put to start sending by itself; the appended
  // number keeps each leaf distinct.
  std::vector<Chunk> leaves;
  for (int i = 0; i < 600; i++) {
    leaves.push_back(EncodeValue(String(std::string(4000, 'a') + std::to_string(i)), nullptr));
  }
  const Chunk other = EncodeValue(Number(1), nullptr);
  // The order matters: the first call meets the refusal, and the others, run on the same store,
  // must report it again.
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"the put that sends", [&] { remote.PutMany(leaves); }},
      {"a later put", [&] { remote.Put(other); }},
      {"Flush", [&] { remote.Flush(); }},
      {"UpdateRoot", [&] { remote.UpdateRoot(other.Hash(), Hash()); }},
      {"Close", [&] { remote.Close(); }},
  };
  for (const auto& [name, call] : calls) {
    try {
      call();
      ADD_FAILURE() << name << ": no failure";
    } catch (const InvalidArgumentError& e) {
      EXPECT_NE(e.Message().find("refused here"), std::string::npos) << name << e.Message();
      EXPECT_NE(e.Message().find(s.Url()), std::string::npos) << name << e.Message();
    }
  }
  // What was put stays readable.
  EXPECT_EQ(remote.Get(leaves[0].Hash()).Data(), leaves[0].Data());
}

TEST(HttpChunkStoreConcurrent, ServersThatLieOrSpeakAnotherVersionAreRefused) {
  const Chunk real = NewChunk(std::string("real bytes"));
  // A server whose getRefs answers a record naming `real` with other bytes,
  // and whose every answer carries its own version.
  auto liar = [&](std::string version) {
    // version is copied because the parameter is gone when the handler runs; real is captured by
    // reference and outlives both servers.
    return [&, version](HttpRequest& req, HttpResponse& w) {
      w.SetHeader(kVersionHeader, version);
      char buf[4096];
      while (req.Body().Read(buf, sizeof buf) > 0) {
      }
      if (req.Path() == "/getRefs/") {
        // One record: the digest of the real chunk, a four-byte big-endian length of 5, then five
        // bytes that do not hash to that digest. The explicit size 4 is needed because the literal
        // starts with zero bytes, at which the string would otherwise end.
        std::string record(reinterpret_cast<const char*>(real.Hash().data()), kDigestSize);
        record += std::string("\0\0\0\x05", 4) + "fakes";
        w.Write(record);
      } else {
        w.Write(Hash().ToString());
      }
      w.Close();
    };
  };
  // Version 2 is one the client accepts, so the failure here comes from the chunk's bytes and not
  // from the version.
  Served lying(liar("2"));
  HttpChunkStore a(lying.Url());
  try {
    a.Get(real.Hash());
    FAIL() << "no failure";
  } catch (const CorruptDataError& e) {
    EXPECT_NE(e.Message().find(real.Hash().ToString()), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find(lying.Url()), std::string::npos) << e.Message();
  }
  Served other(liar("3"));
  auto b = std::make_shared<HttpChunkStore>(other.Url());
  EXPECT_THROW(b->Root(), VersionMismatchError);
  try {
    NewDatabase(b)->ReadValue(real.Hash());
    FAIL() << "no failure";
  } catch (const VersionMismatchError& e) {
    EXPECT_NE(e.Message().find(other.Url()), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("\"3\""), std::string::npos) << e.Message();
  }
}

TEST(HttpChunkStoreConcurrent, NoServerIsAnIoErrorNamingTheUrl) {
  // The scope ends before the client is built: the server has bound a port and released it, which
  // leaves a port number that nothing is expected to listen on.
  int port;
  {
    HttpServerOptions o;
    o.port = 0;
    HttpServer gone(o, [](HttpRequest&, HttpResponse&) {});
    port = gone.Port();
  }
  HttpClientOptions fast;
  fast.connect_timeout = 500ms;
  HttpChunkStore store("http://127.0.0.1:" + std::to_string(port), fast);
  try {
    store.Root();
    FAIL() << "no failure";
  } catch (const IoError& e) {
    EXPECT_NE(e.Message().find(store.Url()), std::string::npos) << e.Message();
  }
}

}  // namespace
}  // namespace tarn
