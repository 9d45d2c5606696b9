// HttpChunkStore: the ChunkStore of a database served by `tarn serve` (or
// any server of the remote service) at "http://HOST:PORT".
//
//   Get, GetMany  POST /getRefs/; calls from several threads at once are
//                 gathered into one request
//   Has           POST /hasRefs/, gathered the same way
//   HasMany       POST /hasRefs/ for all the hashes, kMaxHashesPerRequest a
//                 request
//   Put, PutMany  buffered, and sent together in one POST /writeValue/ when
//                 the buffer fills, before UpdateRoot, on Flush and on Close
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
// sent are served from the buffer, so a store reads what it wrote.
//
// Thread-safe: every operation may be called from any number of threads.
#pragma once

#include <cstddef>
#include <memory>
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
  // Puts buffered beyond this many bytes are sent at once.
  static constexpr size_t kMaxBufferedBytes = 8 << 20;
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

  // Sends the buffered puts now. Raises the server's refusal: an
  // InvalidArgumentError with its text for chunks it would not validate.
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

  HttpClient client_;

  Mutex mu_;
  CondVar batch_done_;
  // Puts not sent yet, in order, and an index of them by hash.
  std::vector<Chunk> pending_ ABSL_GUARDED_BY(mu_);
  absl::flat_hash_map<Hash, size_t, std::hash<Hash>> pending_index_ ABSL_GUARDED_BY(mu_);
  size_t pending_bytes_ ABSL_GUARDED_BY(mu_) = 0;
  // The batches of Get and Has being gathered, and whether a thread is
  // sending one of each kind now.
  std::shared_ptr<Batch> open_[2] ABSL_GUARDED_BY(mu_);
  bool sending_[2] ABSL_GUARDED_BY(mu_) = {false, false};

  Mutex flush_mu_;  // one Flush at a time, in put order
  std::string version_ ABSL_GUARDED_BY(mu_);
};

}  // namespace tarn
