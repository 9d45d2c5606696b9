#include "tarn/remote/remote_service.h"

#include <memory>
#include <string_view>
#include <utility>

#include "absl/strings/str_format.h"
#include "tarn/base/error.h"
#include "tarn/base/try.h"
#include "tarn/chunks/chunk_stream.h"
#include "tarn/chunks/chunk_stream_decoder.h"
#include "tarn/chunks/hash_list.h"
#include "tarn/remote/gzip_reader.h"
#include "tarn/remote/gzip_writer.h"
#include "tarn/remote/internal/form.h"
#include "tarn/remote/snappy_framed_reader.h"
#include "tarn/remote/snappy_framed_writer.h"
#include "tarn/store/validating_batching_sink.h"

namespace tarn {

namespace {

constexpr char kVersion[] = "2";
// Chunks decoded ahead of validation in a write request, in runs of a
// quarter of it or of 256 KiB, whichever comes first: a megabyte or so
// (besides a single larger chunk) waits per request.
constexpr size_t kWriteQueue = 256;
// The most hashes one getRefs request reads from the store at once.
constexpr size_t kGetBatch = 256;
// A form body larger than this is refused: 64 MiB is some 800 000 hashes.
constexpr size_t kMaxFormBytes = 64 << 20;

bool Contains(const std::string& header, std::string_view token) {
  return header.find(token) != std::string::npos;
}

// The request body decoded per its Content-Encoding ("gzip" is looked for
// first, then "x-snappy-framed").
class DecodedBody {
 public:
  explicit DecodedBody(HttpRequest& req) {
    std::string enc = req.Header("Content-Encoding");
    if (Contains(enc, "gzip")) {
      codec_ = std::make_unique<GzipReader>(req.Body());
    } else if (Contains(enc, "x-snappy-framed")) {
      codec_ = std::make_unique<SnappyFramedReader>(req.Body());
    }
    reader_ = codec_ ? codec_.get() : &req.Body();
  }
  ByteReader& Reader() { return *reader_; }

 private:
  std::unique_ptr<ByteReader> codec_;
  ByteReader* reader_;
};

// The response body encoded per the request's Accept-Encoding. Sets the
// Content-Encoding header, so it is made before anything is sent.
class EncodedResponse final : public ByteWriter {
 public:
  EncodedResponse(HttpRequest& req, HttpResponse& w) : w_(w) {
    std::string accept = req.Header("Accept-Encoding");
    if (Contains(accept, "gzip")) {
      w.SetHeader("Content-Encoding", "gzip");
      gzip_ = std::make_unique<GzipWriter>(w);
    } else if (Contains(accept, "x-snappy-framed")) {
      w.SetHeader("Content-Encoding", "x-snappy-framed");
      snappy_ = std::make_unique<SnappyFramedWriter>(w);
    }
  }
  void Write(std::string_view data) override {
    if (gzip_) {
      gzip_->Write(data);
    } else if (snappy_) {
      snappy_->Write(data);
    } else {
      w_.Write(data);
    }
  }
  // Finishes the encoding and the response.
  void Close() {
    if (gzip_) gzip_->Close();
    if (snappy_) snappy_->Close();
    w_.Close();
  }

 private:
  HttpResponse& w_;
  std::unique_ptr<GzipWriter> gzip_;
  std::unique_ptr<SnappyFramedWriter> snappy_;
};

void ExpectMethod(HttpRequest& req, std::string_view method) {
  if (req.Method() != method) {
    throw InvalidArgumentError(method == "POST" ? "Expected post method." : "Expected get method.");
  }
}

void Answer(HttpResponse& w, int status, const std::string& text) {
  w.SetStatus(status);
  w.SetHeader("Content-Type", "text/plain");
  w.Write(text);
  w.Close();
}

// The one value of a query parameter that must occur exactly once.
std::string OneQueryValue(const std::vector<std::pair<std::string, std::string>>& query,
                          const std::string& name) {
  const std::string* found = nullptr;
  int count = 0;
  for (const auto& [k, v] : query) {
    if (k == name) {
      found = &v;
      count++;
    }
  }
  if (count != 1) {
    throw InvalidArgumentError(absl::StrFormat("Expected \"%s\" query param value", name));
  }
  return *found;
}

}  // namespace

RemoteHandler VersionCheck(RemoteHandler h) {
  return [h = std::move(h)](HttpResponse& w, HttpRequest& req, ChunkStore& cs) {
    w.SetHeader(kVersionHeader, kVersion);
    const std::string version = req.Header(kVersionHeader);
    if (version != kVersion) {
      Answer(w, 400,
             absl::StrFormat("Error: SDK version %s is incompatible with data of version %s\n",
                             version, kVersion));
      return;
    }
    std::shared_ptr<const Error> err = Try([&] { h(w, req, cs); });
    if (!err) return;
    // Once the answer began, only a broken connection can tell the client.
    if (w.Started()) throw IoError("request failed after its answer began: " + err->Message());
    Answer(w, 400, "Error: " + err->Message() + "\n");
  };
}

std::vector<Hash> ExtractHashes(HttpRequest& req) {
  DecodedBody body(req);
  std::string form;
  char buf[16384];
  while (size_t k = body.Reader().Read(buf, sizeof buf)) {
    if (form.size() + k > kMaxFormBytes) {
      throw InvalidArgumentError(absl::StrFormat("form body larger than %d bytes", kMaxFormBytes));
    }
    form.append(buf, k);
  }
  std::vector<Hash> hashes;
  for (const auto& [k, v] : internal::ParseForm(form)) {
    if (k == "ref") hashes.push_back(Hash::Parse(v));
  }
  if (hashes.empty()) throw InvalidArgumentError("PostForm is empty");
  return hashes;
}

void HandleWriteValue(HttpResponse& w, HttpRequest& req, ChunkStore& cs) {
  ExpectMethod(req, "POST");
  DecodedBody body(req);
  // The sink writes into the served store, which outlives the request.
  ValidatingBatchingSink sink(std::shared_ptr<ChunkStore>(std::shared_ptr<void>(), &cs));
  std::vector<Hash> hint_list = DeserializeHashes(body.Reader());
  sink.Prepare(Hints(hint_list.begin(), hint_list.end()));

  std::vector<Hash> refused;
  {
    // Stopped (by its destructor) before anything else touches the body,
    // also when validation fails.
    ChunkStreamDecoder decoder(body.Reader(), kWriteQueue);
    while (std::optional<Chunk> c = decoder.Next()) {
      if (refused.empty()) {
        refused = sink.Enqueue(*c).AsHashes();
      } else {
        refused.push_back(c->Hash());
      }
    }
  }
  if (refused.empty()) refused = sink.Flush().AsHashes();
  if (refused.empty()) {
    w.SetStatus(201);
    w.Close();
    return;
  }
  w.SetHeader("Content-Type", "application/octet-stream");
  EncodedResponse out(req, w);
  w.SetStatus(429);
  SerializeHashes(out, refused);
  out.Close();
}

void HandleGetRefs(HttpResponse& w, HttpRequest& req, ChunkStore& cs) {
  ExpectMethod(req, "POST");
  std::vector<Hash> hashes = ExtractHashes(req);
  w.SetHeader("Content-Type", "application/octet-stream");
  EncodedResponse out(req, w);
  // Records are written on this thread, as the store gives the chunks: the
  // answer's buffer and the socket's already let reading and sending
  // overlap, and a writer task would cost a hand-over per chunk.
  for (size_t i = 0; i < hashes.size(); i += kGetBatch) {
    const size_t n = std::min(kGetBatch, hashes.size() - i);
    std::vector<Chunk> chunks = cs.GetMany(std::span<const Hash>(hashes.data() + i, n));
    for (const Chunk& c : chunks) {
      if (!c.IsEmpty()) Serialize(c, out);
    }
  }
  out.Close();
}

void HandleHasRefs(HttpResponse& w, HttpRequest& req, ChunkStore& cs) {
  ExpectMethod(req, "POST");
  std::vector<Hash> hashes = ExtractHashes(req);
  w.SetHeader("Content-Type", "text/plain");
  EncodedResponse out(req, w);
  // One question to the store for them all, and the lines written in runs.
  const std::vector<bool> has = cs.HasMany(hashes);
  std::string lines;
  for (size_t i = 0; i < hashes.size(); i++) {
    lines += hashes[i].ToString();
    lines += has[i] ? " true\n" : " false\n";
    if (lines.size() >= 16384 || i + 1 == hashes.size()) {
      out.Write(lines);
      lines.clear();
    }
  }
  out.Close();
}

void HandleRootGet(HttpResponse& w, HttpRequest& req, ChunkStore& cs) {
  ExpectMethod(req, "GET");
  w.SetHeader("Content-Type", "text/plain");
  w.Write(cs.Root().ToString());
  w.Close();
}

void HandleRootPost(HttpResponse& w, HttpRequest& req, ChunkStore& cs) {
  ExpectMethod(req, "POST");
  auto query = internal::ParseForm(req.Query());
  Hash last = Hash::Parse(OneQueryValue(query, "last"));
  Hash current = Hash::Parse(OneQueryValue(query, "current"));
  if (!cs.UpdateRoot(current, last)) w.SetStatus(409);
  w.Close();
}

HttpHandler NewRemoteService(std::shared_ptr<ChunkStore> cs) {
  struct Routes {
    RemoteHandler write_value = VersionCheck(HandleWriteValue);
    RemoteHandler get_refs = VersionCheck(HandleGetRefs);
    RemoteHandler has_refs = VersionCheck(HandleHasRefs);
    RemoteHandler root_get = VersionCheck(HandleRootGet);
    RemoteHandler root_post = VersionCheck(HandleRootPost);
  };
  auto routes = std::make_shared<Routes>();
  return [routes, cs = std::move(cs)](HttpRequest& req, HttpResponse& w) {
    const std::string& path = req.Path();
    if (path == "/writeValue/") {
      routes->write_value(w, req, *cs);
    } else if (path == "/getRefs/") {
      routes->get_refs(w, req, *cs);
    } else if (path == "/hasRefs/") {
      routes->has_refs(w, req, *cs);
    } else if (path == "/root/") {
      (req.Method() == "POST" ? routes->root_post : routes->root_get)(w, req, *cs);
    } else {
      w.SetHeader(kVersionHeader, kVersion);
      Answer(w, 404, "Error: no such route: " + req.Method() + " " + path + "\n");
    }
  };
}

}  // namespace tarn
