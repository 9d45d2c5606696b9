// The remote database service: one ChunkStore served over HTTP
// (docs/remote.md). Five handlers, each behind the version check:
//
//   POST /writeValue/   a hash list of hints, then a chunk stream: chunks
//                       validated and stored (201), or the refused ones (429)
//   POST /getRefs/      form values "ref": a chunk stream of those present
//   POST /hasRefs/      form values "ref": "<hash> true|false" lines
//   GET  /root/         the root hash's text
//   POST /root/?last=&current=  compare-and-set the root (200, or 409)
//
// Every response carries "x-tarn-vers: 2"; a request without that version
// gets 400. A failure while a handler runs becomes 400 with "Error: <the
// failure's message>" when nothing was sent yet; a failure after the answer
// began ends the connection. Bodies are decoded as they arrive (gzip or the
// Snappy framing, per Content-Encoding) and responses encoded as they are
// produced (per Accept-Encoding); a write request's chunk stream is decoded
// on a task of its own, at most 256 chunks ahead of validation.
//
// Handlers hold no state between requests; any number run at once, and the
// served store must allow that.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarn/chunks/byte_stream.h"
#include "tarn/chunks/chunk_store.h"
#include "tarn/hash/hash.h"
#include "tarn/remote/http_server.h"

namespace tarn {

inline constexpr char kVersionHeader[] = "x-tarn-vers";

// A handler of the service: the response, the request, the served store.
using RemoteHandler = std::function<void(HttpResponse& w, HttpRequest& req, ChunkStore& cs)>;

// Sets "x-tarn-vers: 2" on the response; answers 400 with "Error: SDK version
// %s is incompatible with data of version %s" when the request's version
// header is not "2"; otherwise runs h and answers a failure it raises with
// 400 "Error: <message>" (or ends the connection when the answer began).
RemoteHandler VersionCheck(RemoteHandler h);

void HandleWriteValue(HttpResponse& w, HttpRequest& req, ChunkStore& cs);
void HandleGetRefs(HttpResponse& w, HttpRequest& req, ChunkStore& cs);
void HandleHasRefs(HttpResponse& w, HttpRequest& req, ChunkStore& cs);
void HandleRootGet(HttpResponse& w, HttpRequest& req, ChunkStore& cs);
void HandleRootPost(HttpResponse& w, HttpRequest& req, ChunkStore& cs);

// The hashes named by the form values "ref" of the request body, in order.
// Raises an InvalidArgumentError "PostForm is empty" when there is none, and
// the failure of a malformed hash.
std::vector<Hash> ExtractHashes(HttpRequest& req);

// The routes above over one store, as an HttpServer's handler. Unknown paths
// get 404 (with the version header).
HttpHandler NewRemoteService(std::shared_ptr<ChunkStore> cs);

}  // namespace tarn
