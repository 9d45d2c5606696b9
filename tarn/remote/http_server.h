// HttpServer: a small HTTP/1.1 server on Boost.Beast that streams bodies
// both ways. A handler reads the request body as it arrives (HttpRequest's
// Body()) and writes the response as it is produced (HttpResponse is a
// ByteWriter; a response with a body goes out with chunked encoding), so no
// body is held whole by the server.
//
// Each connection is served on a thread of its own, one request at a time,
// keeping the connection alive between requests; at most max_connections
// are open at once (more wait in the listen queue). A failure escaping a
// handler ends that request alone: with an error answer when nothing was
// sent yet (400 and the failure's message), with the connection closed
// otherwise. Shutdown stops accepting, lets requests in flight finish, and
// makes Serve return once every connection has ended.
//
// Serve runs on one thread; Shutdown may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarn/chunks/byte_stream.h"
#include "tarn/util/sync/mutex.h"

namespace tarn {

class HttpRequest {
 public:
  virtual ~HttpRequest() = default;
  virtual const std::string& Method() const = 0;
  // The path of the target, without the query ("/root/").
  virtual const std::string& Path() const = 0;
  // The query of the target, without the '?' ("last=...&current=...").
  virtual const std::string& Query() const = 0;
  // The value of the named header (any case), "" when absent.
  virtual std::string Header(std::string_view name) const = 0;
  // The request body, decoded from its transfer encoding but not from its
  // content encoding.
  virtual ByteReader& Body() = 0;
};

class HttpResponse : public ByteWriter {
 public:
  // Sets a header of the response. REQUIRES: nothing sent yet.
  virtual void SetHeader(std::string_view name, std::string_view value) = 0;
  // Sets the status (200 unless set). REQUIRES: nothing sent yet.
  virtual void SetStatus(int status) = 0;
  // Whether the status line and headers have gone out.
  virtual bool Started() const = 0;
  // Write sends the status line and headers before the first body bytes.
  // Ends the response (a response with no body at all goes out with
  // Content-Length 0); later calls do nothing.
  virtual void Close() = 0;
};

using HttpHandler = std::function<void(HttpRequest& request, HttpResponse& response)>;

struct HttpServerOptions {
  std::string bind = "127.0.0.1";
  uint16_t port = 8000;  // 0: any free port (see HttpServer::Port)
  size_t max_connections = 64;
  // How long a connection may stay silent, between requests or inside one,
  // before it is closed.
  std::chrono::seconds idle_timeout{120};
  // Receives one line per request ("POST /getRefs/ 200 1234 0.8ms"); none
  // when null.
  std::function<void(const std::string&)> log;
};

class HttpServer {
 public:
  // Binds and listens at once. Raises an IoError naming the address when it
  // cannot.
  HttpServer(HttpServerOptions options, HttpHandler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The port listened on (the one chosen when options.port was 0).
  uint16_t Port() const { return port_; }

  // Accepts and serves connections until Shutdown; returns once every
  // connection has ended.
  void Serve();
  // Stops accepting, wakes idle connections so they end, and lets requests
  // in flight finish. Idempotent; safe from any thread.
  void Shutdown();

 private:
  struct Connection;
  void ServeConnection(std::shared_ptr<Connection> c);

  const HttpServerOptions options_;
  const HttpHandler handler_;
  struct Acceptor;
  // Shared with every connection, whose socket needs its io_context to be
  // destroyed, possibly after the server.
  std::shared_ptr<Acceptor> acceptor_;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};

  Mutex mu_;
  CondVar cv_;
  std::set<std::shared_ptr<Connection>> connections_ ABSL_GUARDED_BY(mu_);
};

}  // namespace tarn
