/*
 * Turns reads and writes of chunks into requests, with one mutex, mu_, over the buffers, batches
 * and write numbers. Reads look in unacked_ first; single ones then join a batch that a waiting
 * thread sends for all, while bulk ones send their own requests. Puts enter unacked_ and one of
 * two buffers; a buffer becomes a numbered write in TakeLocked, goes out through SendLocked and
 * PostLocked, and leaves unacked_ only when acknowledged. Methods ending in Locked are entered and
 * left with mu_ held, though several release it to wait or send, so state read before may be stale
 * after.
 */
#include "tarn/remote/http_chunk_store.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <thread>

#include "absl/strings/str_format.h"
#include "tarn/base/error.h"
#include "tarn/chunks/chunk_stream.h"
#include "tarn/chunks/hash_list.h"
#include "tarn/remote/internal/buffered_reader.h"
#include "tarn/remote/internal/ref_free.h"
#include "tarn/remote/internal/write_waves.h"
#include "tarn/remote/remote_service.h"

namespace tarn {

namespace {

constexpr char kVersion[] = "2";
// A write the server refused as too much (429) is sent again this often.
constexpr int kWriteAttempts = 3;

// Reads to the end of r but keeps at most limit bytes, dropping the rest. Trailing line ends are
// stripped, so a caller that goes line by line finds no newline after the last line.
std::string ReadText(ByteReader& r, size_t limit = 1 << 20) {
  std::string out;
  char buf[4096];
  while (size_t k = r.Read(buf, sizeof buf)) {
    out.append(buf, std::min(k, limit - std::min(limit, out.size())));
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The form body naming the hashes: "ref=<hash>&ref=<hash>...".
void WriteRefForm(ByteWriter& w, std::span<const Hash> hs) {
  std::string line;
  for (size_t i = 0; i < hs.size(); i++) {
    line.clear();
    if (i > 0) line.push_back('&');
    line += "ref=" + hs[i].ToString();
    w.Write(line);
  }
}

}  // namespace

// The answers stand at the same index as their hash in hashes. While the batch is in open_, hashes
// grows under mu_; once it is taken out, only the sending thread touches its hashes and answers,
// without the lock, until it sets done under mu_. From then on the joined threads only read.
struct HttpChunkStore::Batch {
  std::vector<Hash> hashes;
  std::vector<Chunk> chunks;
  std::vector<bool> has;
  bool done = false;
  std::exception_ptr failure;
};

HttpChunkStore::HttpChunkStore(std::string url, HttpClientOptions options)
    : client_(std::move(url), options) {}

HttpChunkStore::~HttpChunkStore() = default;

HttpClient::Headers HttpChunkStore::RequestHeaders() const { return {{kVersionHeader, kVersion}}; }

void HttpChunkStore::CheckVersion(const HttpReply& reply) {
  std::string v = reply.Header(kVersionHeader);
  {
    MutexLock l(mu_);
    version_ = v;
  }
  if (v != kVersion) {
    throw VersionMismatchError(absl::StrFormat(
        "%s answers data version \"%s\"; this client speaks version %s", Url(), v, kVersion));
  }
}

void HttpChunkStore::FailStatus(const char* what, const HttpReply& reply, const std::string& body) {
  throw IoError(absl::StrFormat("%s%s answered %d: %s", Url(), what, reply.status, body));
}

std::vector<Chunk> HttpChunkStore::FetchPart(std::span<const Hash> part) {
  std::vector<Chunk> got;
  got.reserve(part.size());
  HttpClient::Headers headers = RequestHeaders();
  headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  client_.Call(
      "POST", "/getRefs/", headers, [&](ByteWriter& w) { WriteRefForm(w, part); },
      [&](const HttpReply& reply, ByteReader& body) {
        CheckVersion(reply);
        if (reply.status != 200) FailStatus("/getRefs/", reply, ReadText(body));
        internal::BufferedReader in(body);
        try {
          while (std::optional<Chunk> c = DeserializeChunk(in)) got.push_back(std::move(*c));
        } catch (const CorruptDataError& e) {
          throw CorruptDataError(e.Message() + " (from " + Url() + ")");
        }
      });
  return got;
}

std::vector<Chunk> HttpChunkStore::FetchChunks(std::span<const Hash> hs) {
  // Rounds up: 2500 hashes make (2500 + 999) / 1000 = 3 parts of 1000, 1000 and 500, and no hashes
  // make no request.
  const size_t parts = (hs.size() + kMaxHashesPerRequest - 1) / kMaxHashesPerRequest;
  std::vector<std::vector<Chunk>> answers(parts);
  auto part = [&](size_t p) {
    const size_t i = p * kMaxHashesPerRequest;
    return hs.subspan(i, std::min(kMaxHashesPerRequest, hs.size() - i));
  };
  if (parts <= 1) {
    if (parts == 1) answers[0] = FetchPart(part(0));
  } else {
    // Several requests at once, on connections of their own: the answers
    // are read, and their chunks checked against their hashes, side by
    // side. The threads end before this returns.
    std::atomic<size_t> next{0};
    std::vector<std::exception_ptr> failures(kParallelRequests);
    std::vector<std::thread> threads;
    const size_t n = std::min(kParallelRequests, parts);
    for (size_t t = 0; t < n; t++) {
      threads.emplace_back([&, t] {
        try {
          // fetch_add hands each part to exactly one thread, so the slots of answers need no lock;
          // a fast thread takes more parts than a slow one.
          for (size_t p; (p = next.fetch_add(1)) < parts;) answers[p] = FetchPart(part(p));
        } catch (...) {
          failures[t] = std::current_exception();
          next = parts;  // the others stop at their next part
        }
      });
    }
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& f : failures) {
      if (f) std::rethrow_exception(f);
    }
  }
  absl::flat_hash_map<Hash, Chunk, std::hash<Hash>> got;
  got.reserve(hs.size());
  for (std::vector<Chunk>& a : answers) {
    for (Chunk& c : a) got.emplace(c.Hash(), std::move(c));
  }
  std::vector<Chunk> out;
  out.reserve(hs.size());
  // The answer may leave chunks out, so the result is rebuilt by lookup: one entry per requested
  // hash, in request order, with kEmptyChunk where none came. Entries are copied rather than
  // moved, because hs may name a hash twice.
  for (const Hash& h : hs) {
    auto it = got.find(h);
    out.push_back(it == got.end() ? kEmptyChunk : it->second);
  }
  return out;
}

std::vector<bool> HttpChunkStore::FetchHas(std::span<const Hash> hs) {
  std::vector<bool> out;
  out.reserve(hs.size());
  for (size_t i = 0; i < hs.size(); i += kMaxHashesPerRequest) {
    std::span<const Hash> part = hs.subspan(i, std::min(kMaxHashesPerRequest, hs.size() - i));
    HttpClient::Headers headers = RequestHeaders();
    headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    std::string text;
    client_.Call(
        "POST", "/hasRefs/", headers, [&](ByteWriter& w) { WriteRefForm(w, part); },
        [&](const HttpReply& reply, ByteReader& body) {
          CheckVersion(reply);
          text = ReadText(body, 128 * kMaxHashesPerRequest);
          if (reply.status != 200) FailStatus("/hasRefs/", reply, text);
        });
    // One line per hash, in request order: "<hash> true" or "<hash> false".
    size_t pos = 0;
    // ReadText cut the final newline, so the last line runs to the end of text. An answer with too
    // few lines yields an empty line here, which fails the match, and lines past the last hash are
    // ignored.
    for (const Hash& h : part) {
      size_t nl = text.find('\n', pos);
      std::string_view line(text.data() + pos, (nl == std::string::npos ? text.size() : nl) - pos);
      std::string want = h.ToString() + " ";
      if (line.substr(0, want.size()) != want ||
          (line.substr(want.size()) != "true" && line.substr(want.size()) != "false")) {
        throw CorruptDataError(absl::StrFormat("%s/hasRefs/ answered \"%s\" for %s", Url(),
                                               std::string(line), h.ToString()));
      }
      out.push_back(line.substr(want.size()) == "true");
      pos = nl == std::string::npos ? text.size() : nl + 1;
    }
  }
  return out;
}

// Adds h to the open batch, then waits or sends. With no request of this kind out, the calling
// thread sends at once, a batch of one if it is alone. Hashes that arrive meanwhile gather in a
// new batch, and when the answer lands one of the woken threads sends it: with five threads asking
// together, the first may send one hash and the next request the other four. The index returned is
// h's place in *batch.
size_t HttpChunkStore::JoinBatch(bool has, const Hash& h, std::shared_ptr<Batch>* batch) {
  const int kind = has ? 1 : 0;
  mu_.lock();
  if (!open_[kind]) open_[kind] = std::make_shared<Batch>();
  std::shared_ptr<Batch> mine = open_[kind];
  const size_t idx = mine->hashes.size();
  mine->hashes.push_back(h);
  while (!mine->done) {
    if (sending_[kind]) {
      batch_done_.Wait(&mu_);
      continue;
    }
    // No request of this kind is out: send the batch gathered so far (this
    // thread's, or one that gathered while this thread's was out).
    sending_[kind] = true;
    // Taking the batch out of open_ before unlocking closes it: a later caller finds none and
    // starts a new one, so hashes cannot change during the fetch.
    std::shared_ptr<Batch> b = std::move(open_[kind]);
    open_[kind].reset();
    mu_.unlock();
    try {
      if (has) {
        b->has = FetchHas(b->hashes);
      } else {
        b->chunks = FetchChunks(b->hashes);
      }
    } catch (...) {
      // Kept in the batch, not thrown here, so that done is still set and each thread that joined
      // raises the same failure instead of waiting on.
      b->failure = std::current_exception();
    }
    mu_.lock();
    b->done = true;
    sending_[kind] = false;
    batch_done_.SignalAll();
  }
  mu_.unlock();
  if (mine->failure) std::rethrow_exception(mine->failure);
  *batch = std::move(mine);
  return idx;
}

Chunk HttpChunkStore::Get(const Hash& h) {
  {
    MutexLock l(mu_);
    auto it = unacked_.find(h);
    if (it != unacked_.end()) return it->second;
  }
  std::shared_ptr<Batch> b;
  size_t i = JoinBatch(false, h, &b);
  return b->chunks[i];
}

std::vector<Chunk> HttpChunkStore::GetMany(std::span<const Hash> hs) {
  std::vector<Chunk> out(hs.size());
  std::vector<Hash> ask;
  std::vector<size_t> where;
  {
    MutexLock l(mu_);
    for (size_t i = 0; i < hs.size(); i++) {
      auto it = unacked_.find(hs[i]);
      if (it != unacked_.end()) {
        out[i] = it->second;
      } else {
        ask.push_back(hs[i]);
        where.push_back(i);
      }
    }
  }
  // where carries each answer back to its place: with hs a, b, c and only b unacknowledged, ask is
  // a, c, where is 0, 2, and got[1] goes to out[2].
  if (!ask.empty()) {
    std::vector<Chunk> got = FetchChunks(ask);
    for (size_t k = 0; k < got.size(); k++) out[where[k]] = std::move(got[k]);
  }
  return out;
}

bool HttpChunkStore::Has(const Hash& h) {
  {
    MutexLock l(mu_);
    if (unacked_.contains(h)) return true;
  }
  std::shared_ptr<Batch> b;
  size_t i = JoinBatch(true, h, &b);
  return b->has[i];
}

std::vector<bool> HttpChunkStore::HasMany(std::span<const Hash> hs) {
  std::vector<bool> out(hs.size(), true);
  std::vector<Hash> ask;
  std::vector<size_t> where;
  {
    MutexLock l(mu_);
    for (size_t i = 0; i < hs.size(); i++) {
      if (unacked_.contains(hs[i])) continue;
      ask.push_back(hs[i]);
      where.push_back(i);
    }
  }
  if (!ask.empty()) {
    const std::vector<bool> got = FetchHas(ask);
    for (size_t k = 0; k < got.size(); k++) out[where[k]] = got[k];
  }
  return out;
}

void HttpChunkStore::Put(const Chunk& c) { PutMany({c}); }

BackpressureError HttpChunkStore::PutMany(const std::vector<Chunk>& chunks) {
  MutexLock l(mu_);
  RaiseIfFailedLocked();
  for (const Chunk& c : chunks) {
    // A chunk still unacknowledged is not buffered twice. One acknowledged earlier has left
    // unacked_ and is sent again.
    if (!unacked_.emplace(c.Hash(), c).second) continue;
    Buffer& b = internal::IsRefFreeEncoding(c.Data()) ? leaves_ : linked_;
    b.chunks.push_back(c);
    b.bytes += c.Data().size();
  }
  // Puts of other threads wait here while a full buffer waits for a place,
  // so that buffers cannot grow without bound.
  while (leaves_.bytes >= kWriteBytes) {
    if (writes_out_ >= kMaxWritesInFlight) {
      // The wait releases mu_, and another thread may take the buffer meanwhile, so the loop
      // measures it afresh before taking it.
      write_done_.Wait(&mu_);
      RaiseIfFailedLocked();
      continue;
    }
    SendLocked(TakeLocked(&leaves_));
  }
  // FlushLocked rather than a plain send, since these chunks may name leaves still in the other
  // buffer.
  if (linked_.bytes >= kWriteBytes) FlushLocked();
  return BackpressureError();
}

HttpChunkStore::Write HttpChunkStore::TakeLocked(Buffer* b) {
  Write w;
  if (b->chunks.empty()) return w;
  w.number = next_write_++;
  w.chunks = std::move(b->chunks);
  b->chunks.clear();
  b->bytes = 0;
  // Entered under the same hold of mu_ that gave the number, so a flush sees each lower-numbered
  // write as unended until it is erased at its end.
  unended_.insert(w.number);
  return w;
}

void HttpChunkStore::PostLocked(std::span<const Chunk> chunks) {
  while (writes_out_ >= kMaxWritesInFlight) write_done_.Wait(&mu_);
  writes_out_++;
  std::exception_ptr failure;
  mu_.unlock();
  try {
    PostWrite(chunks);
  } catch (...) {
    failure = std::current_exception();
  }
  mu_.lock();
  writes_out_--;
  // The chunks stay readable from unacked_; the store is spent.
  if (failure && !write_failure_) write_failure_ = failure;
  write_done_.SignalAll();
  if (failure) std::rethrow_exception(failure);
}

void HttpChunkStore::PostSideBySideLocked(const std::vector<Chunk>& chunks) {
  // The server's check of a chunk with refs costs a read of every target,
  // so even a few chunks are worth a write each.
  const size_t n = std::min(chunks.size(), kMaxWritesInFlight);
  auto part = [&](size_t i) {
    // Splits as evenly as whole numbers allow: 10 chunks over 4 writes break at 0, 2, 5, 7 and 10.
    // As n is at most the number of chunks, no part is empty.
    const size_t from = chunks.size() * i / n, to = chunks.size() * (i + 1) / n;
    return std::span<const Chunk>(chunks.data() + from, to - from);
  };
  std::vector<std::exception_ptr> failures(n);
  std::vector<std::thread> threads;
  try {
    for (size_t i = 1; i < n; i++) {
      threads.emplace_back([&, i] {
        try {
          MutexLock l(mu_);
          PostLocked(part(i));
        } catch (...) {
          failures[i] = std::current_exception();
        }
      });
    }
    PostLocked(part(0));
  } catch (...) {
    failures[0] = std::current_exception();
  }
  // The threads need mu_ to start and to finish their writes, so joining them while holding it
  // would deadlock.
  mu_.unlock();
  for (std::thread& t : threads) t.join();
  mu_.lock();
  for (const std::exception_ptr& f : failures) {
    if (!f) continue;
    if (!write_failure_) write_failure_ = f;
    std::rethrow_exception(f);
  }
}

void HttpChunkStore::SendLocked(Write w, const Waves* waves) {
  if (w.chunks.empty()) return;
  std::exception_ptr failure;
  try {
    if (waves == nullptr) {
      PostLocked(w.chunks);
    } else {
      // Each wave names only chunks of the waves before it, so its chunks
      // go out side by side once those are stored.
      for (const std::vector<Chunk>& wave : *waves) PostSideBySideLocked(wave);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Erased on failure too, or flushes waiting behind this number would never go on. They must
  // therefore check write_failure_ after the wait.
  unended_.erase(w.number);
  if (!failure) {
    for (const Chunk& c : w.chunks) unacked_.erase(c.Hash());
  }
  write_done_.SignalAll();
  if (failure) std::rethrow_exception(failure);
}

void HttpChunkStore::AwaitWritesBeforeLocked(uint64_t number) {
  while (!unended_.empty() && *unended_.begin() < number) write_done_.Wait(&mu_);
}

void HttpChunkStore::FlushLocked() {
  RaiseIfFailedLocked();
  // Taken together: every chunk a chunk of `linked` names was put before
  // it, so it is in `leaves`, in `linked` or in a write taken earlier.
  Write leaves = TakeLocked(&leaves_);
  Write linked = TakeLocked(&linked_);
  // One past the last number taken here. If next_write_ was 7 and both buffers held chunks, the
  // leaves are 7, the linked write 8 and end 9; writes taken by other threads after that are not
  // waited for.
  const uint64_t end = next_write_;
  const bool has_linked = !linked.chunks.empty();
  const uint64_t linked_number = linked.number;
  Waves waves;
  try {
    // The cut decodes every chunk with refs: done while the leaves go out.
    std::jthread cutter;
    if (has_linked) {
      // The cutter touches only linked and waves, never mu_, so it can run while this thread
      // sends, and its destructor can join it if sending the leaves throws.
      cutter = std::jthread([&] {
        std::optional<Waves> cut;
        try {
          cut = internal::CutIntoWaves(linked.chunks);
        } catch (...) {
        }
        // A chunk that does not decode: the server will say what is wrong.
        waves = cut ? std::move(*cut) : Waves(1, linked.chunks);
      });
    }
    SendLocked(std::move(leaves));
    if (has_linked) {
      mu_.unlock();
      cutter.join();
      mu_.lock();
      AwaitWritesBeforeLocked(linked_number);
      // The wait ends for failed writes as well, so this check keeps chunks from being sent whose
      // targets may not be stored.
      RaiseIfFailedLocked();
      SendLocked(std::move(linked), &waves);
    }
  } catch (...) {
    // Not sent: others must not wait for it.
    if (has_linked && unended_.erase(linked_number) > 0) write_done_.SignalAll();
    throw;
  }
  AwaitWritesBeforeLocked(end);
  RaiseIfFailedLocked();
}

void HttpChunkStore::RaiseIfFailedLocked() {
  if (write_failure_) std::rethrow_exception(write_failure_);
}

void HttpChunkStore::Flush() {
  MutexLock l(mu_);
  FlushLocked();
}

void HttpChunkStore::PostWrite(std::span<const Chunk> chunks) {
  // Each attempt makes a new call, so the body is written again from chunks. With three attempts
  // the pauses after a 429 are 50 and 100 ms, and a third 429 raises.
  for (int attempt = 1;; attempt++) {
    int status = 0;
    std::string text;
    client_.Call(
        "POST", "/writeValue/", RequestHeaders(),
        [&](ByteWriter& w) {
          SerializeHashes(w, {});
          for (const Chunk& c : chunks) Serialize(c, w);
        },
        [&](const HttpReply& reply, ByteReader& body) {
          CheckVersion(reply);
          status = reply.status;
          if (status != 201 && status != 429) text = ReadText(body);
        });
    if (status == 201) return;
    if (status == 400) {
      throw InvalidArgumentError(
          absl::StrFormat("%s refused a write of %d chunks: %s", Url(), chunks.size(), text));
    }
    if (status != 429 || attempt == kWriteAttempts) {
      throw IoError(absl::StrFormat("%s/writeValue/ answered %d after %d attempts: %s", Url(),
                                    status, attempt, text));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
  }
}

Hash HttpChunkStore::Root() {
  std::string text;
  client_.Call("GET", "/root/", RequestHeaders(), nullptr,
               [&](const HttpReply& reply, ByteReader& body) {
                 CheckVersion(reply);
                 text = ReadText(body, 4096);
                 if (reply.status != 200) FailStatus("/root/", reply, text);
               });
  std::optional<Hash> h = Hash::MaybeParse(text);
  if (!h) {
    throw CorruptDataError(
        absl::StrFormat("%s/root/ answered \"%s\", which is not a hash", Url(), text));
  }
  return *h;
}

bool HttpChunkStore::UpdateRoot(const Hash& current, const Hash& last) {
  // Throws if any write failed, in which case the swap is never asked for.
  Flush();
  const std::string target = "/root/?last=" + last.ToString() + "&current=" + current.ToString();
  int status = 0;
  std::string text;
  // Never sent twice: a repeat of a swap that took place would fail.
  client_.Call(
      "POST", target, RequestHeaders(), nullptr,
      [&](const HttpReply& reply, ByteReader& body) {
        CheckVersion(reply);
        status = reply.status;
        text = ReadText(body, 4096);
      },
      /*retry_safe=*/false);
  if (status == 200) return true;
  if (status == 409) return false;
  throw IoError(absl::StrFormat("%s/root/ answered %d: %s", Url(), status, text));
}

std::string HttpChunkStore::Version() {
  {
    MutexLock l(mu_);
    if (!version_.empty()) return version_;
  }
  // Any answer carries it; the root is the cheapest to ask for.
  std::string v;
  // No CheckVersion here: the caller learns the version even when other calls would refuse it. The
  // lock is not held during the request, so two first callers may both ask.
  client_.Call("GET", "/root/", RequestHeaders(), nullptr,
               [&](const HttpReply& reply, ByteReader&) { v = reply.Header(kVersionHeader); });
  MutexLock l(mu_);
  version_ = v;
  return v;
}

void HttpChunkStore::Close() { Flush(); }

}  // namespace tarn
