// A few seconds of load on the service from several client threads: valid
// writes and reads mixed with broken write requests. Every chunk whose
// write was acknowledged (201) must read back with its bytes, no chunk that
// followed a bad record may be stored, and the server must still answer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_set>

#include "tarn/chunks/chunk_stream.h"
#include "tarn/chunks/hash_list.h"
#include "tarn/chunks/memory_store.h"
#include "tarn/chunks/string_byte_writer.h"
#include "tarn/codec/encode.h"
#include "tarn/remote/http_chunk_store.h"
#include "tarn/remote/http_client.h"
#include "tarn/remote/http_server.h"
#include "tarn/remote/remote_service.h"
#include "tarn/util/sync/mutex.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;

// Six clients write until the deadline, and the store is judged only after all have joined. The
// server's answer to each request decides which list its chunks enter, and the two lists are
// checked in opposite ways at the end.
TEST(RemoteLoadConcurrent, AcknowledgedChunksStayAndBrokenRequestsStoreNothingAfterTheirFault) {
  auto backing = NewMemoryStore();
  HttpServerOptions o;
  // Port 0 lets the system pick a free port, which server.Port() then reports for the url.
  o.port = 0;
  HttpServer server(o, NewRemoteService(backing));
  std::thread serving([&] { server.Serve(); });
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port());

  Mutex mu;
  std::vector<Chunk> acknowledged;  // guarded by mu
  std::vector<Hash> never_stored;   // guarded by mu
  // Atomic because clients also count failures while they do not hold mu.
  std::atomic<int> failures{0};
  const auto until = std::chrono::steady_clock::now() + 3s;
  std::vector<std::thread> clients;
  for (int t = 0; t < 6; t++) {
    clients.emplace_back([&, t] {
      std::mt19937 rng(t);
      HttpClient client(url);
      for (int round = 0; std::chrono::steady_clock::now() < until; round++) {
        std::vector<Chunk> chunks;
        for (int i = 0; i < 1 + static_cast<int>(rng() % 20); i++) {
          // Client 3 in round 17 starts with the string "3.17.0", so no two chunks of the run hold
          // the same text.
          chunks.push_back(EncodeValue(
              String(std::to_string(t) + "." + std::to_string(round) + "." + std::to_string(i)),
              nullptr));
        }
        const bool broken = rng() % 3 == 0;
        // The loop above makes at least one chunk, so this never divides by zero.
        const size_t bad_at = rng() % chunks.size();
        StringByteWriter body;
        // The service reads a hash list before the chunks, so one is sent even without hints.
        SerializeHashes(body, {});
        for (size_t i = 0; i < chunks.size(); i++) {
          StringByteWriter record;
          Serialize(chunks[i], record);
          std::string r = record.Release();
          if (broken && i == bad_at) r[r.size() - 1] ^= 1;  // data no longer matches
          body.Write(r);
        }
        int status = 0;
        try {
          client.Call(
              "POST", "/writeValue/", {{kVersionHeader, "2"}},
              [&](ByteWriter& w) { w.Write(body.Bytes()); },
              [&](const HttpReply& reply, ByteReader&) { status = reply.status; });
        } catch (const Error&) {
          failures++;
          continue;
        }
        MutexLock l(mu);
        if (!broken) {
          if (status == 201) acknowledged.insert(acknowledged.end(), chunks.begin(), chunks.end());
        } else {
          if (status != 400) failures++;
          // With ten chunks and bad_at 4, chunks 4 to 9 must stay out. Chunks 0 to 3 came before
          // the fault and may or may not be stored, so neither list takes them.
          for (size_t i = bad_at; i < chunks.size(); i++) never_stored.push_back(chunks[i].Hash());
        }
        // A read between the writes.
        if (!acknowledged.empty()) {
          // Copied under the lock, as another client may grow the vector and move its elements
          // during the network read.
          Chunk want = acknowledged[rng() % acknowledged.size()];
          mu.unlock();
          HttpChunkStore reader(url);
          if (reader.Get(want.Hash()).Data() != want.Data()) failures++;
          mu.lock();
        }
      }
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(failures.load(), 0);
  HttpChunkStore check(url);
  MutexLock l(mu);
  ASSERT_FALSE(acknowledged.empty());
  std::vector<Hash> hashes;
  std::unordered_set<Hash> acked;
  for (const Chunk& c : acknowledged) {
    hashes.push_back(c.Hash());
    acked.insert(c.Hash());
  }
  std::vector<Chunk> back = check.GetMany(hashes);
  for (size_t i = 0; i < back.size(); i++) ASSERT_EQ(back[i].Data(), acknowledged[i].Data());
  // Asks the backing store directly, so the result does not depend on the service's own answers.
  for (const Hash& h : never_stored) {
    if (!acked.contains(h)) {
      EXPECT_FALSE(backing->Has(h)) << h;
    }
  }
  // No client posts a root, so it still has its initial value.
  EXPECT_EQ(check.Root(), Hash());  // still answering
  server.Shutdown();
  serving.join();
}

}  // namespace
}  // namespace tarn
