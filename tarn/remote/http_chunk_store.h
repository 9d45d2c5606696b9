// HttpChunkStore: the ChunkStore of a database served by `tarn serve` (or
// any server of the remote service) at "http://HOST:PORT".
//
//   Get, GetMany  POST /getRefs/; calls from several threads at once are
//                 gathered into one request
//   Has           POST /hasRefs/, gathered the same way
//   HasMany       POST /hasRefs/ for all the hashes, kMaxHashesPerRequest a
//                 request
//   Put, PutMany  buffered, and sent through POST /writeValue/ when a
//                 buffer fills, before UpdateRoot, on Flush and on Close
//   Root          GET /root/
//   UpdateRoot    POST /root/; 409 is a failed compare-and-set (false)
//   Version       the server's "x-tarn-vers"
//
// The server is outside the process and may lie: every chunk received is
// checked against its hash, and one that does not match is a
// CorruptDataError naming the hash and the URL. A server that answers
// another data version is refused (VersionMismatchError) at the first
// answer; one that is down or answers garbage gives an IoError naming the
// URL within the client's time-outs, never a hang. Chunks put but not yet
// acknowledged are served from the buffers, so a store reads what it wrote.
//
// Writes: chunks that refer to nothing (the leaves of trees: blob leaves,
// leaves of scalars) fill one buffer, the others a second. A full buffer of
// leaves goes out at once, up to kMaxWritesInFlight writes side by side on
// connections of their own, sent by the thread whose put filled it. The
// other buffer goes out only after every write that could hold a chunk it
// names was acknowledged, so that the server finds each ref's target stored
// (its reference check); it is cut into waves, each naming only chunks of
// the waves before it, and a wave goes out in several writes at once. The
// thread sending a write waits for its answer,
// and a put that finds kMaxWritesInFlight out waits for one to end, which
// bounds memory to about kMaxWritesInFlight + 2 buffers. A failed write
// raises in the put that sent it and in every later Put, PutMany, Flush,
// UpdateRoot and Close: chunks may be lost, and no root may name them.
//
// Thread-safe: every operation may be called from any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "tarn/chunks/chunk_store.h"
#include "tarn/remote/http_client.h"
#include "tarn/util/sync/mutex.h"

namespace tarn {

class HttpChunkStore final : public ChunkStore {
 public:
  // A buffer of puts holding this many bytes is sent.
  static constexpr size_t kWriteBytes = 2 << 20;
  // The most writeValue requests out at once.
  static constexpr size_t kMaxWritesInFlight = 4;
  // The most hashes one getRefs or hasRefs request names.
  static constexpr size_t kMaxHashesPerRequest = 1000;
  // A read of more hashes than one request names sends this many requests
  // at once.
  static constexpr size_t kParallelRequests = 4;

  // Raises an InvalidArgumentError for a URL that is not http://HOST:PORT.
  // Connects lazily.
  explicit HttpChunkStore(std::string url, HttpClientOptions options = {});
  ~HttpChunkStore() override;
  HttpChunkStore(const HttpChunkStore&) = delete;
  HttpChunkStore& operator=(const HttpChunkStore&) = delete;

  const std::string& Url() const { return client_.Url(); }

  Chunk Get(const Hash& h) override;
  std::vector<Chunk> GetMany(std::span<const Hash> hs) override;
  bool Has(const Hash& h) override;
  // Chunks put but not sent yet count as present without a request.
  std::vector<bool> HasMany(std::span<const Hash> hs) override;
  void Put(const Chunk& c) override;
  BackpressureError PutMany(const std::vector<Chunk>& chunks) override;
  Hash Root() override;
  // Sends the buffered puts first, so the new root's chunks are stored.
  bool UpdateRoot(const Hash& current, const Hash& last) override;
  std::string Version() override;
  // Sends the buffered puts.
  void Close() override;

  // Sends the buffered puts now and returns once every chunk put before
  // the call is acknowledged. Raises the failure of any write of this store:
  // for chunks the server would not validate an InvalidArgumentError with
  // its text, else an IoError; both name the URL.
  void Flush();

 private:
  struct Batch;
  // Answers for hs from the server, in one request or several at once.
  std::vector<Chunk> FetchChunks(std::span<const Hash> hs);
  // The chunks one getRefs request for part answers, in the order sent.
  std::vector<Chunk> FetchPart(std::span<const Hash> part);
  std::vector<bool> FetchHas(std::span<const Hash> hs);
  // Joins h to the batch being gathered (kind get or has) and returns its
  // answer once a request carrying it has come back.
  size_t JoinBatch(bool has, const Hash& h, std::shared_ptr<Batch>* batch);
  HttpClient::Headers RequestHeaders() const;
  // Raises a VersionMismatchError unless the reply carries version "2".
  void CheckVersion(const HttpReply& reply);
  [[noreturn]] void FailStatus(const char* what, const HttpReply& reply, const std::string& body);

  // Puts waiting to be sent, in order.
  struct Buffer {
    std::vector<Chunk> chunks;
    size_t bytes = 0;
  };
  // A buffer taken to be sent, with its number in the order taken.
  struct Write {
    uint64_t number = 0;
    std::vector<Chunk> chunks;
  };
  // Takes *b as the next write (empty when *b is).
  Write TakeLocked(Buffer* b) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Waits for a free place among the writes out, sends the chunks as one
  // write and raises its failure, which spends the store. Releases mu_
  // while it waits and sends.
  void PostLocked(std::span<const Chunk> chunks) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // The chunks (none naming another) in up to kMaxWritesInFlight writes at
  // once, from threads that end before it returns.
  void PostSideBySideLocked(const std::vector<Chunk>& chunks) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Chunks with refs cut into waves (internal::CutIntoWaves).
  using Waves = std::vector<std::vector<Chunk>>;
  // Sends w as one write, or wave by wave when given its waves, and records
  // its end; raises its failure.
  void SendLocked(Write w, const Waves* waves = nullptr) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Waits until every write numbered below `number` has ended.
  void AwaitWritesBeforeLocked(uint64_t number) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Sends both buffers, the chunks with refs after every write before them
  // ended, and returns once those writes ended too.
  void FlushLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void RaiseIfFailedLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // One writeValue request of chunks, sent again on 429; raises a refusal.
  void PostWrite(std::span<const Chunk> chunks);

  HttpClient client_;

  Mutex mu_;
  CondVar batch_done_;
  CondVar write_done_;
  // Every chunk put and not acknowledged yet (buffered, or in a write out or
  // failed), by hash.
  absl::flat_hash_map<Hash, Chunk, std::hash<Hash>> unacked_ ABSL_GUARDED_BY(mu_);
  Buffer leaves_ ABSL_GUARDED_BY(mu_);  // chunks that refer to nothing
  Buffer linked_ ABSL_GUARDED_BY(mu_);  // the others
  uint64_t next_write_ ABSL_GUARDED_BY(mu_) = 0;
  // The writes taken and not ended, by number, and how many are being sent.
  std::set<uint64_t> unended_ ABSL_GUARDED_BY(mu_);
  size_t writes_out_ ABSL_GUARDED_BY(mu_) = 0;
  // The first failed write's failure.
  std::exception_ptr write_failure_ ABSL_GUARDED_BY(mu_);
  // The batches of Get and Has being gathered, and whether a thread is
  // sending one of each kind now.
  std::shared_ptr<Batch> open_[2] ABSL_GUARDED_BY(mu_);
  bool sending_[2] ABSL_GUARDED_BY(mu_) = {false, false};
  std::string version_ ABSL_GUARDED_BY(mu_);
};

}  // namespace tarn
