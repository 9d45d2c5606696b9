// `tarn serve` end to end: the program started on a free loopback port and
// spoken to with curl, for the raw protocol of each route, the body
// encodings both ways, broken requests, and a clean stop on SIGTERM; and
// with the client store, for commits, reads, pulls both ways and
// concurrent committers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "tarn/chunks/chunk.h"
#include "tarn/chunks/chunk_stream.h"
#include "tarn/chunks/hash_list.h"
#include "tarn/chunks/memory_byte_reader.h"
#include "tarn/chunks/string_byte_writer.h"
#include "tarn/codec/encode.h"
#include "tarn/collections/list.h"
#include "tarn/collections/map.h"
#include "tarn/db/dataset.h"
#include "tarn/db/pull.h"
#include "tarn/remote/gzip_writer.h"
#include "tarn/remote/http_chunk_store.h"
#include "tarn/remote/snappy_framed_reader.h"
#include "tarn/remote/snappy_framed_writer.h"
#include "tarn/testing/counting_chunk_store.h"
#include "tools/tarn/testing/serve_process.h"

extern char** environ;

namespace tarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

using testutil::ServeProcess;

struct Reply {
  int status = 0;
  std::string headers;
  std::string body;
};

class Serve : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tarn-serve-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    server_ = std::make_unique<ServeProcess>(dir_);
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(dir_);
  }

  // curl with the arguments (a path, headers, --data-binary @file, ...).
  Reply Curl(const std::string& args) {
    std::string cmd = "curl -s -o '" + (dir_ / "body").string() + "' -D '" +
                      (dir_ / "headers").string() + "' -w '%{http_code}' " + args;
    FILE* p = popen(cmd.c_str(), "r");
    std::string code;
    char buf[64];
    while (size_t k = fread(buf, 1, sizeof buf, p)) code.append(buf, k);
    pclose(p);
    Reply r;
    r.status = code.empty() ? 0 : std::stoi(code);
    r.headers = Slurp(dir_ / "headers");
    r.body = Slurp(dir_ / "body");
    return r;
  }
  std::string File(const std::string& name, const std::string& bytes) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return "@" + p.string();
  }
  std::string Url(const std::string& path) { return "'" + server_->Url() + path + "'"; }
  static std::string V() { return "-H 'x-tarn-vers: 2' "; }

  fs::path dir_;
  std::unique_ptr<ServeProcess> server_;
};

// A write body: an empty hint list, then the records of the chunks.
std::string WriteBody(const std::vector<Chunk>& chunks, std::vector<Hash> hints = {}) {
  StringByteWriter w;
  SerializeHashes(w, hints);
  for (const Chunk& c : chunks) Serialize(c, w);
  return w.Release();
}

TEST_F(Serve, VersionIsCheckedAndAlwaysAnswered) {
  Reply none = Curl(Url("/root/"));
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.body, "Error: SDK version  is incompatible with data of version 2\n");
  EXPECT_NE(none.headers.find("x-tarn-vers: 2"), std::string::npos) << none.headers;
  Reply one = Curl("-H 'x-tarn-vers: 1' " + Url("/root/"));
  EXPECT_EQ(one.status, 400);
  EXPECT_EQ(one.body, "Error: SDK version 1 is incompatible with data of version 2\n");
  Reply ok = Curl(V() + Url("/root/"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, Hash().ToString());
  EXPECT_NE(ok.headers.find("Content-Type: text/plain"), std::string::npos);
}

TEST_F(Serve, EachRouteAnswersWithItsStatusesAndTexts) {
  Chunk a = EncodeValue(NewList({Number(1), Number(2)}), nullptr);
  Chunk b = EncodeValue(String("b"), nullptr);
  // Write: 201 and nothing else.
  Reply w = Curl(V() + "--data-binary " + File("w", WriteBody({a, b})) + " " + Url("/writeValue/"));
  EXPECT_EQ(w.status, 201);
  EXPECT_EQ(w.body, "");
  // An empty write is fine too.
  EXPECT_EQ(
      Curl(V() + "--data-binary " + File("e", WriteBody({})) + " " + Url("/writeValue/")).status,
      201);
  // A GET to the write route is the wrong method.
  Reply get = Curl(V() + Url("/writeValue/"));
  EXPECT_EQ(get.status, 400);
  EXPECT_EQ(get.body, "Error: Expected post method.\n");
  // hasRefs: a line per hash in order.
  const std::string absent = Hash::FromData("absent").ToString();
  Reply has =
      Curl(V() + "-d ref=" + a.Hash().ToString() + " -d ref=" + absent + " " + Url("/hasRefs/"));
  EXPECT_EQ(has.status, 200);
  EXPECT_EQ(has.body, a.Hash().ToString() + " true\n" + absent + " false\n");
  EXPECT_EQ(Curl(V() + "-X POST " + Url("/hasRefs/")).body, "Error: PostForm is empty\n");
  EXPECT_EQ(Curl(V() + "-d ref=nonsense " + Url("/getRefs/")).body,
            "Error: Cound not parse Hash: nonsense\n");
  // getRefs: one record for the present hash, none for the absent one.
  Reply refs =
      Curl(V() + "-d ref=" + a.Hash().ToString() + " -d ref=" + absent + " " + Url("/getRefs/"));
  EXPECT_EQ(refs.status, 200);
  EXPECT_EQ(refs.body, WriteBody({a}).substr(4));
  EXPECT_NE(refs.headers.find("Content-Type: application/octet-stream"), std::string::npos);
  // root: 409 for a stale last, 400 for a repeated one, 200 for the right one.
  const std::string empty = Hash().ToString(), ha = a.Hash().ToString();
  EXPECT_EQ(Curl(V() + "-X POST " + Url("/root/?last=" + ha + "&current=" + ha)).status, 409);
  Reply twice =
      Curl(V() + "-X POST " + Url("/root/?last=" + empty + "&last=" + empty + "&current=" + ha));
  EXPECT_EQ(twice.status, 400);
  EXPECT_EQ(twice.body, "Error: Expected \"last\" query param value\n");
  EXPECT_EQ(Curl(V() + "-X POST " + Url("/root/?last=" + empty + "&current=" + ha)).status, 200);
  EXPECT_EQ(Curl(V() + Url("/root/")).body, ha);
  EXPECT_EQ(Curl(V() + Url("/nowhere/")).status, 404);
}

TEST_F(Serve, BodiesAreDecodedAndAnswersEncodedBothWays) {
  Chunk a = EncodeValue(String(std::string(5000, 'a')), nullptr);
  std::string body = WriteBody({a});
  StringByteWriter gz_out;
  GzipWriter gz(gz_out);
  gz.Write(body);
  gz.Close();
  EXPECT_EQ(Curl(V() + "-H 'Content-Encoding: gzip' --data-binary " + File("g", gz_out.Release()) +
                 " " + Url("/writeValue/"))
                .status,
            201);
  Chunk b = EncodeValue(String(std::string(7000, 'b')), nullptr);
  StringByteWriter sn_out;
  SnappyFramedWriter sn(sn_out);
  sn.Write(WriteBody({b}));
  sn.Close();
  EXPECT_EQ(Curl(V() + "-H 'Content-Encoding: x-snappy-framed' --data-binary " +
                 File("s", sn_out.Release()) + " " + Url("/writeValue/"))
                .status,
            201);
  const std::string form = "-d ref=" + a.Hash().ToString() + " -d ref=" + b.Hash().ToString() + " ";
  const std::string plain = WriteBody({a, b}).substr(4);
  // Asked for both, the answer is gzip; curl --compressed decodes it.
  Reply gz_reply = Curl(V() + "-H 'Accept-Encoding: x-snappy-framed, gzip' --compressed " + form +
                        Url("/getRefs/"));
  EXPECT_NE(gz_reply.headers.find("Content-Encoding: gzip"), std::string::npos) << gz_reply.headers;
  EXPECT_EQ(gz_reply.body, plain);
  Reply sn_reply = Curl(V() + "-H 'Accept-Encoding: x-snappy-framed' " + form + Url("/getRefs/"));
  EXPECT_NE(sn_reply.headers.find("Content-Encoding: x-snappy-framed"), std::string::npos);
  MemoryByteReader in(sn_reply.body);
  SnappyFramedReader reader(in);
  std::string decoded;
  char buf[4096];
  while (size_t k = reader.Read(buf, sizeof buf)) decoded.append(buf, k);
  EXPECT_EQ(decoded, plain);
}

TEST_F(Serve, ABrokenStreamFailsItsRequestAloneAndStoresNothingAfterIt) {
  Chunk good = EncodeValue(String("good"), nullptr);
  Chunk after = EncodeValue(String("after"), nullptr);
  std::string body = WriteBody({good, after});
  std::string altered = body;
  altered[4 + 24 + 1] ^= 1;  // inside the first record's data
  Reply r = Curl(V() + "--data-binary " + File("bad", altered) + " " + Url("/writeValue/"));
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find(" != "), std::string::npos) << r.body;
  // Cut inside the second record.
  Reply cut = Curl(V() + "--data-binary " + File("cut", body.substr(0, body.size() - 3)) + " " +
                   Url("/writeValue/"));
  EXPECT_EQ(cut.status, 400) << cut.body;
  // Nothing after the bad record of the first request; the second request's
  // first record was good and may be stored, its cut one is not.
  Reply has = Curl(V() + "-d ref=" + after.Hash().ToString() + " " + Url("/hasRefs/"));
  EXPECT_EQ(has.body, after.Hash().ToString() + " false\n");
  // The server goes on serving.
  EXPECT_EQ(Curl(V() + "--data-binary " + File("ok", body) + " " + Url("/writeValue/")).status,
            201);
  EXPECT_EQ(Curl(V() + "-d ref=" + after.Hash().ToString() + " " + Url("/hasRefs/")).body,
            after.Hash().ToString() + " true\n");
}

// A chunk store that forwards to another and remembers what was put.
class RecordingStore final : public ChunkStore {
 public:
  explicit RecordingStore(std::shared_ptr<ChunkStore> inner) : inner_(std::move(inner)) {}
  Chunk Get(const Hash& h) override { return inner_->Get(h); }
  std::vector<Chunk> GetMany(std::span<const Hash> hs) override { return inner_->GetMany(hs); }
  bool Has(const Hash& h) override { return inner_->Has(h); }
  void Put(const Chunk& c) override { PutMany({c}); }
  BackpressureError PutMany(const std::vector<Chunk>& cs) override {
    {
      MutexLock l(mu_);
      for (const Chunk& c : cs) put_.insert(c.Hash());
    }
    return inner_->PutMany(cs);
  }
  Hash Root() override { return inner_->Root(); }
  bool UpdateRoot(const Hash& current, const Hash& last) override {
    return inner_->UpdateRoot(current, last);
  }
  std::string Version() override { return inner_->Version(); }
  void Close() override { inner_->Close(); }
  // The chunks put since the last call, the datasets maps and commits aside.
  std::unordered_set<Hash> TakePuts() {
    MutexLock l(mu_);
    return std::exchange(put_, {});
  }

 private:
  std::shared_ptr<ChunkStore> inner_;
  Mutex mu_;
  std::unordered_set<Hash> put_ ABSL_GUARDED_BY(mu_);
};

std::vector<Value> Numbers(int n) {
  std::vector<Value> vs;
  for (int i = 0; i < n; i++) vs.push_back(Number(i));
  return vs;
}

TEST_F(Serve, AClientStoreCommitsReadsAndPullsBothWays) {
  // A local history of two commits: a big list, then one more item.
  auto local_cs = std::make_shared<testutil::CountingChunkStore>();
  DatabasePtr local = NewDatabase(local_cs);
  Dataset mine = NewDataset(local, "numbers");
  List big = NewList(Numbers(100000));
  mine = mine.Commit(big).value;
  const Ref first = mine.HeadRef();
  mine = mine.Commit(big.Append({Number(-1)})).value;
  const Ref second = mine.HeadRef();

  // Into the server: the first commit copies the whole list, the second
  // only what the appended item changed.
  auto to_server =
      std::make_shared<RecordingStore>(std::make_shared<HttpChunkStore>(server_->Url()));
  Dataset there = NewDataset(NewDatabase(to_server), "numbers");
  CommitResult<Dataset> r = there.Pull(local, first, 4);
  ASSERT_TRUE(r.Ok()) << CommitStatusText(r.status);
  const size_t whole = to_server->TakePuts().size();
  EXPECT_GT(whole, 50u);
  r = r.value.Pull(local, second, 4);
  ASSERT_TRUE(r.Ok()) << CommitStatusText(r.status);
  const size_t fresh = to_server->TakePuts().size();
  EXPECT_LT(fresh, 12u) << "of " << whole;

  // A fresh client reads the head back with the same hashes.
  Dataset read =
      NewDataset(NewDatabase(std::make_shared<HttpChunkStore>(server_->Url())), "numbers");
  EXPECT_EQ(read.HeadRef().TargetHash(), second.TargetHash());
  List back(read.HeadValue());
  EXPECT_EQ(back.Hash(), big.Append({Number(-1)}).Hash());
  EXPECT_TRUE(back.Get(100000).Equals(Number(-1)));

  // A commit made through the server, pulled back into the local database:
  // only its new chunks come over.
  CommitResult<Dataset> c = read.Commit(back.Append({Number(-2)}));
  ASSERT_TRUE(c.Ok());
  local_cs->ResetRecords();
  CommitResult<Dataset> home = mine.Pull(c.value.Database(), c.value.HeadRef(), 4);
  ASSERT_TRUE(home.Ok()) << CommitStatusText(home.status);
  EXPECT_EQ(home.value.HeadRef().TargetHash(), c.value.HeadRef().TargetHash());
  EXPECT_LT(local_cs->PutHashes().size(), 12u);
  EXPECT_TRUE(List(NewDataset(NewDatabase(local_cs), "numbers").HeadValue())
                  .Get(100001)
                  .Equals(Number(-2)));

  // And out again into an empty database.
  auto empty_cs = std::make_shared<testutil::CountingChunkStore>();
  CommitResult<Dataset> copy =
      NewDataset(NewDatabase(empty_cs), "copy").Pull(c.value.Database(), c.value.HeadRef(), 4);
  ASSERT_TRUE(copy.Ok());
  EXPECT_EQ(List(copy.value.HeadValue()).Len(), 100002u);
}

TEST_F(Serve, ClientStoresCommittingAtOnceLoseNothing) {
  constexpr int kClients = 3, kCommits = 8;
  std::atomic<int> lost_races{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; t++) {
    clients.emplace_back([&, t] {
      Dataset ds =
          NewDataset(NewDatabase(std::make_shared<HttpChunkStore>(server_->Url())), "shared");
      for (int i = 0; i < kCommits; i++) {
        for (;;) {
          std::vector<Value> vs;
          if (std::optional<Value> head = ds.MaybeHeadValue()) vs = List(*head).ChildValues();
          vs.push_back(Number(t * 100 + i));
          CommitResult<Dataset> r = ds.Commit(NewList(vs));
          ds = r.value;
          if (r.Ok()) break;
          // Another client's commit came first: its own retry sees it.
          EXPECT_TRUE(r.status == CommitStatus::kOptimisticLockFailed ||
                      r.status == CommitStatus::kMergeNeeded)
              << CommitStatusText(r.status);
          lost_races++;
        }
      }
    });
  }
  for (std::thread& t : clients) t.join();
  Dataset ds = NewDataset(NewDatabase(std::make_shared<HttpChunkStore>(server_->Url())), "shared");
  std::set<double> seen;
  List(ds.HeadValue()).IterAll([&](const Value& v, uint64_t) { seen.insert(Number(v).value()); });
  EXPECT_EQ(seen.size(), static_cast<size_t>(kClients * kCommits)) << "a commit was lost";
  EXPECT_GT(lost_races.load(), 0) << "the clients never raced";
}

TEST_F(Serve, SigtermEndsTheServerWithStatusZero) {
  EXPECT_EQ(Curl(V() + Url("/root/")).status, 200);
  EXPECT_EQ(server_->Stop(), 0);
  std::string log = server_->Log();
  EXPECT_NE(log.find("GET /root/ 200"), std::string::npos) << log;
}

}  // namespace
}  // namespace tarn
