/*
 * Accepts connections and serves each on a detached thread, one request after another, by handing
 * the handler a request whose body is read as it arrives and a response that is buffered and then
 * streamed. The constructor binds and listens, Serve accepts until Shutdown, and both Serve and
 * the destructor wait until the set of connections is empty, because the threads use the server
 * itself. That set and the idle flags are guarded by mu_; stopping_ is what ends the loops.
 */
#include "tarn/remote/http_server.h"

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <exception>
#include <limits>
#include <optional>
#include <thread>

#include "absl/strings/str_format.h"
#include "tarn/base/error.h"
#include "tarn/remote/internal/timed_socket.h"

namespace tarn {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Body bytes gathered before they go out as one chunk: a handler may write
// a line at a time.
constexpr size_t kResponseBuffer = 64 * 1024;

// The body of a request as it arrives.
class BodyReader final : public ByteReader {
 public:
  BodyReader(internal::TimedSocket& s, beast::flat_buffer& buf,
             http::request_parser<http::buffer_body>& p)
      : s_(s), buf_(buf), p_(p) {}

  // Gives what has arrived, up to n bytes, and 0 only at the end of the body or for n = 0. A step
  // that consumed only framing leaves got at 0 and is repeated.
  size_t Read(char* out, size_t n) override {
    if (n == 0) return 0;
    while (!p_.is_done()) {
      p_.get().body().data = out;
      p_.get().body().size = n;
      beast::error_code ec;
      http::read(s_, buf_, p_, ec);
      if (ec == http::error::need_buffer) ec = {};
      if (ec) throw IoError("request body: " + ec.message());
      size_t got = n - p_.get().body().size;
      if (got > 0) return got;
    }
    return 0;
  }

  bool Done() const { return p_.is_done(); }

 private:
  internal::TimedSocket& s_;
  beast::flat_buffer& buf_;
  http::request_parser<http::buffer_body>& p_;
};

// A view of one request: headers and body stay in the parser, so it must not be used after the
// handler returns.
class Request final : public HttpRequest {
 public:
  Request(const http::request<http::buffer_body>& r, BodyReader& body) : r_(r), body_(body) {
    method_ = std::string(r.method_string());
    std::string_view target(r.target().data(), r.target().size());
    // Without a '?', q is npos and substr takes the whole target. "/a?x=1" gives path "/a" and
    // query "x=1".
    size_t q = target.find('?');
    path_ = std::string(target.substr(0, q));
    if (q != std::string_view::npos) query_ = std::string(target.substr(q + 1));
  }
  const std::string& Method() const override { return method_; }
  const std::string& Path() const override { return path_; }
  const std::string& Query() const override { return query_; }
  std::string Header(std::string_view name) const override {
    auto it = r_.find(beast::string_view(name.data(), name.size()));
    if (it == r_.end()) return "";
    return std::string(it->value());
  }
  ByteReader& Body() override { return body_; }

 private:
  const http::request<http::buffer_body>& r_;
  BodyReader& body_;
  std::string method_, path_, query_;
};

// Picks the framing by size. A body under kResponseBuffer is held back until Close and sent with a
// length; one that fills the buffer goes out chunked from then on. So 100 KiB sends 64 KiB during
// Write and 36 on Close, and exactly 64 KiB is already chunked. Headers and status can change
// until the first bytes go out.
class Response final : public HttpResponse {
 public:
  Response(internal::TimedSocket& s, bool keep_alive) : s_(s) {
    res_.version(11);
    res_.keep_alive(keep_alive);
  }

  void SetHeader(std::string_view name, std::string_view value) override {
    if (started_) throw InvariantError("response header set after the response began");
    res_.set(beast::string_view(name.data(), name.size()),
             beast::string_view(value.data(), value.size()));
  }
  void SetStatus(int status) override {
    if (started_) throw InvariantError("response status set after the response began");
    res_.result(static_cast<unsigned>(status));
  }
  bool Started() const override { return started_; }
  int Status() const { return static_cast<int>(res_.result_int()); }
  uint64_t BodyBytes() const { return body_bytes_; }
  bool Closed() const { return closed_; }

  void Write(std::string_view data) override {
    const char* p = data.data();
    size_t n = data.size();
    if (closed_) throw InvariantError("response written after it ended");
    body_bytes_ += n;
    while (n > 0) {
      size_t k = std::min(n, kResponseBuffer - pending_.size());
      pending_.append(p, k);
      p += k;
      n -= k;
      if (pending_.size() == kResponseBuffer) SendPending();
    }
  }

  void Close() override {
    if (closed_) return;
    closed_ = true;
    if (!started_) {
      // Everything fits in what is buffered: one response with a length.
      res_.chunked(false);
      res_.content_length(pending_.size());
      StartSerializer();
      Send(pending_.data(), pending_.size(), false);
      pending_.clear();
      return;
    }
    SendPending();
    Send(nullptr, 0, false);
  }

 private:
  void StartSerializer() {
    // Set before the write: if the header fails halfway, ServeConnection sees a started response
    // and does not send a second one after the fragment.
    started_ = true;
    sr_.emplace(res_);
    beast::error_code ec;
    http::write_header(s_, *sr_, ec);
    if (ec) throw IoError("response: " + ec.message());
  }
  void SendPending() {
    if (pending_.empty()) return;
    if (!started_) {
      res_.chunked(true);
      StartSerializer();
    }
    Send(pending_.data(), pending_.size(), true);
    pending_.clear();
  }
  void Send(const char* p, size_t n, bool more) {
    res_.body().data = const_cast<char*>(p);
    res_.body().size = n;
    res_.body().more = more;
    beast::error_code ec;
    http::write(s_, *sr_, ec);
    if (ec == http::error::need_buffer) ec = {};
    if (ec) throw IoError("response: " + ec.message());
  }

  internal::TimedSocket& s_;
  http::response<http::buffer_body> res_{http::status::ok, 11};
  std::optional<http::response_serializer<http::buffer_body>> sr_;
  std::string pending_;
  bool started_ = false;
  bool closed_ = false;
  uint64_t body_bytes_ = 0;
};

// Reads and drops what is left of a request body, up to kMaxDrain bytes;
// whether the body ended within them (a failing read counts as not).
bool DrainBounded(BodyReader& body) {
  constexpr uint64_t kMaxDrain = 16 << 20;
  uint64_t drained = 0;
  char buf[16384];
  try {
    while (!body.Done()) {
      size_t k = body.Read(buf, sizeof buf);
      if (k == 0) break;
      drained += k;
      if (drained > kMaxDrain) return false;
    }
  } catch (const Error&) {
    return false;
  }
  return body.Done();
}

}  // namespace

// Shared with each Connection, because their sockets run on ioc and a detached thread may drop its
// last reference after the server is gone.
struct HttpServer::Acceptor {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
};

struct HttpServer::Connection {
  Connection(std::shared_ptr<Acceptor> owner, tcp::socket s)
      : owner(std::move(owner)), socket(std::move(s)) {}
  std::shared_ptr<Acceptor> owner;  // outlives the socket
  tcp::socket socket;
  bool idle = true;  // guarded by the server's mu_: waiting for a request
};

HttpServer::HttpServer(HttpServerOptions options, HttpHandler handler)
    : options_(std::move(options)),
      handler_(std::move(handler)),
      acceptor_(std::make_shared<Acceptor>()) {
  beast::error_code ec;
  auto address = asio::ip::make_address(options_.bind, ec);
  if (ec) throw InvalidArgumentError("bad address to bind: " + options_.bind);
  tcp::endpoint ep(address, options_.port);
  tcp::acceptor& a = acceptor_->acceptor;
  a.open(ep.protocol(), ec);
  // Lets a restarted server bind while connections of the previous one linger in TIME_WAIT. Each
  // step runs only if those before it succeeded, so ec holds the first error.
  if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(ep, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    throw IoError(
        absl::StrFormat("cannot listen on %s:%d: %s", options_.bind, options_.port, ec.message()));
  }
  port_ = a.local_endpoint().port();
}

HttpServer::~HttpServer() {
  Shutdown();
  MutexLock l(mu_);
  while (!connections_.empty()) cv_.Wait(&mu_);
}

void HttpServer::Shutdown() {
  if (stopping_.exchange(true)) return;
  // Wakes the accept below: a listening socket shut down returns from accept.
  ::shutdown(acceptor_->acceptor.native_handle(), SHUT_RDWR);
  // Only idle connections are cut, by ending their read side, so that the blocked header read
  // returns; a busy one finishes its answer and then finds stopping_ set. stopping_ is set before
  // mu_ is taken, so a thread that marks itself idle either sees it or is found idle here.
  MutexLock l(mu_);
  for (const auto& c : connections_) {
    if (c->idle) ::shutdown(c->socket.native_handle(), SHUT_RD);
  }
}

void HttpServer::Serve() {
  while (!stopping_.load()) {
    {
      MutexLock l(mu_);
      // At the limit nothing is accepted, and new clients wait in the listen queue until a
      // connection ends.
      while (connections_.size() >= options_.max_connections && !stopping_.load()) {
        cv_.Wait(&mu_);
      }
    }
    if (stopping_.load()) break;
    tcp::socket socket(acceptor_->ioc);
    beast::error_code ec;
    acceptor_->acceptor.accept(socket, ec);
    if (ec) {
      if (stopping_.load()) break;
      continue;  // a connection that went away before it was taken
    }
    // Answers go out in pieces as they are made: no waiting to fill packets.
    socket.set_option(tcp::no_delay(true), ec);
    auto c = std::make_shared<Connection>(acceptor_, std::move(socket));
    {
      MutexLock l(mu_);
      // Entered before the thread starts, so that Shutdown and the waits for an empty set cannot
      // miss it.
      connections_.insert(c);
    }
    try {
      std::thread([this, c] { ServeConnection(c); }).detach();
    } catch (const std::system_error&) {
      MutexLock l(mu_);
      connections_.erase(c);  // no thread to serve it: drop the connection
    }
  }
  MutexLock l(mu_);
  while (!connections_.empty()) cv_.Wait(&mu_);
}

void HttpServer::ServeConnection(std::shared_ptr<Connection> c) {
  // Kept across requests: a read may bring in the first bytes of the next one.
  beast::flat_buffer buffer;
  internal::TimedSocket stream(c->socket.native_handle(), options_.idle_timeout);
  for (;;) {
    {
      MutexLock l(mu_);
      c->idle = true;
      if (stopping_.load()) break;
    }
    http::request_parser<http::buffer_body> parser;
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // streamed, never held
    parser.header_limit(64 * 1024);
    beast::error_code ec;
    http::read_header(stream, buffer, parser, ec);
    {
      MutexLock l(mu_);
      // From here on Shutdown leaves the connection alone, so the request can get its answer.
      c->idle = false;
    }
    if (ec) break;  // the client went away, timed out, or sent no HTTP
    const auto start = std::chrono::steady_clock::now();
    BodyReader body(stream, buffer, parser);
    Request req(parser.get(), body);
    Response res(stream, parser.get().keep_alive());
    bool healthy = true;
    std::string failure;
    try {
      handler_(req, res);
      res.Close();
    } catch (const std::exception& e) {
      failure = e.what();
      if (const auto* te = dynamic_cast<const Error*>(&e)) failure = te->Message();
      // While nothing has been sent, the failure can still become a 500. A new Response is used
      // because res may hold headers and bytes from the handler. An answer already in progress is
      // left without its end and the connection closes, which shows the client that it is
      // incomplete.
      if (!res.Started()) {
        try {
          Response err(stream, false);
          err.SetStatus(500);
          err.SetHeader("Content-Type", "text/plain");
          std::string text = "Error: " + failure + "\n";
          err.Write(text);
          err.Close();
        } catch (const std::exception&) {
        }
      }
      healthy = false;
    }
    if (options_.log) {
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      // A failure is logged as 500 even when another status was already sent, and the byte count
      // is that of res, without the error text.
      std::string line = absl::StrFormat("%s %s %d %d %.1fms", req.Method(), req.Path(),
                                         healthy ? res.Status() : 500, res.BodyBytes(), ms);
      if (!failure.empty()) line += " (" + failure + ")";
      options_.log(line);
    }
    // What the handler left of the body is read and dropped, so the client,
    // which may still be sending, reads the answer rather than a reset. A
    // body that goes on past kMaxDrain ends the connection instead.
    if (!DrainBounded(body)) break;
    if (!healthy || !parser.get().keep_alive()) break;
  }
  beast::error_code ignored;
  c->socket.shutdown(tcp::socket::shutdown_both, ignored);
  c->socket.close(ignored);
  MutexLock l(mu_);
  // The signal is given with mu_ held: a waiter may destroy the server once it sees the set empty,
  // and nothing of the server is used after the lock is released.
  connections_.erase(c);
  cv_.SignalAll();
}

}  // namespace tarn
