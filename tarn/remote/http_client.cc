/*
 * Sends HTTP/1.1 requests over plain TCP and streams bodies both ways, with Beast for the framing
 * and poll for the waits. Call takes an idle connection or opens one, writes the head, lets the
 * caller write the body in pieces, then reads the reply's head and lets the caller read its body.
 * Only a connection whose reply was read to the end and that may be kept alive goes back to the
 * idle list, which threads share under mu_. A failure destroys the connection on the way out.
 */
#include "tarn/remote/http_client.h"

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <cstring>
#include <limits>
#include <optional>

#include "absl/strings/str_format.h"
#include "tarn/base/error.h"
#include "tarn/remote/internal/timed_socket.h"

namespace tarn {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Size of the pieces a request body is sent in: a body of 150 KiB goes out as 64 and 64 KiB while
// it is written, and 22 KiB on Close.
constexpr size_t kRequestBuffer = 64 * 1024;

// Raised inside Call when a reused connection turns out dead before the
// server can have acted: the request may be sent again.
struct StaleConnection {};

}  // namespace

std::string HttpReply::Header(std::string_view name) const {
  auto same = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
      if (std::tolower(static_cast<unsigned char>(a[i])) !=
          std::tolower(static_cast<unsigned char>(b[i]))) {
        return false;
      }
    }
    return true;
  };
  for (const auto& [k, v] : headers) {
    if (same(k, name)) return v;
  }
  return "";
}

// buffer belongs to the connection and not to a call, since a read may take in more bytes than the
// current reply has. ioc comes before socket so that it is destroyed after the socket that uses
// it.
struct HttpClient::Connection {
  explicit Connection(std::chrono::milliseconds timeout) : timeout(timeout) {}
  asio::io_context ioc;
  tcp::socket socket{ioc};
  beast::flat_buffer buffer;
  std::chrono::milliseconds timeout;
  // The socket stays non-blocking: every wait goes through poll with the
  // time-out.
  internal::TimedSocket Stream() { return internal::TimedSocket(socket.native_handle(), timeout); }
};

// u is a view into url_, so url_ may be assigned only at the end, when host and port have been
// copied out. With "box:81/" after the scheme, the host is box, the port 81 and the slash is
// dropped; with no port, 80 is used and written into url_.
HttpClient::HttpClient(std::string url, HttpClientOptions options)
    : url_(std::move(url)), options_(options) {
  std::string_view u = url_;
  if (!u.empty() && u.back() == '/') u.remove_suffix(1);
  constexpr std::string_view kScheme = "http://";
  if (u.substr(0, kScheme.size()) != kScheme) {
    throw InvalidArgumentError("not an http:// URL: " + url_);
  }
  u.remove_prefix(kScheme.size());
  size_t colon = u.rfind(':');
  if (u.empty() || u.find('/') != std::string_view::npos) {
    throw InvalidArgumentError("expected http://HOST:PORT, got " + url_);
  }
  if (colon == std::string_view::npos) {
    host_ = std::string(u);
    port_ = "80";
  } else {
    host_ = std::string(u.substr(0, colon));
    port_ = std::string(u.substr(colon + 1));
    if (port_.empty() || port_.find_first_not_of("0123456789") != std::string::npos) {
      throw InvalidArgumentError("bad port in " + url_);
    }
  }
  url_ = std::string(kScheme) + host_ + ":" + port_;
}

HttpClient::~HttpClient() = default;

// Tries the resolved addresses in turn and returns the first that connects; if none does, the
// error gives the reason the last one failed.
std::unique_ptr<HttpClient::Connection> HttpClient::Connect() {
  auto c = std::make_unique<Connection>(options_.io_timeout);
  beast::error_code ec;
  tcp::resolver resolver(c->ioc);
  auto endpoints = resolver.resolve(host_, port_, ec);
  if (ec) throw IoError(absl::StrFormat("%s: cannot resolve %s: %s", url_, host_, ec.message()));
  std::string last_error = "no address";
  for (const auto& entry : endpoints) {
    beast::error_code e;
    c->socket.close(e);
    c->socket.open(entry.endpoint().protocol(), e);
    if (e) {
      last_error = e.message();
      continue;
    }
    // Made non-blocking before the connect, which then returns at once and leaves the waiting to
    // poll. The time-out starts anew for each address.
    c->socket.non_blocking(true, e);
    c->socket.connect(entry.endpoint(), e);
    if (e == asio::error::would_block || e == asio::error::in_progress) {
      pollfd pfd{c->socket.native_handle(), POLLOUT, 0};
      int n = poll(&pfd, 1, static_cast<int>(options_.connect_timeout.count()));
      if (n == 0) {
        last_error = absl::StrFormat("no answer within %d ms", options_.connect_timeout.count());
        continue;
      }
      int err = 0;
      socklen_t len = sizeof err;
      // A failed connect ends the poll too, so poll alone does not tell the outcome; SO_ERROR
      // does, with 0 for success.
      getsockopt(c->socket.native_handle(), SOL_SOCKET, SO_ERROR, &err, &len);
      e = err != 0 ? beast::error_code(err, boost::system::system_category()) : beast::error_code();
    }
    if (e) {
      last_error = e.message();
      continue;
    }
    c->socket.set_option(tcp::no_delay(true), e);
    return c;
  }
  throw IoError(absl::StrFormat("%s: cannot connect: %s", url_, last_error));
}

std::unique_ptr<HttpClient::Connection> HttpClient::TakeIdle() {
  MutexLock l(mu_);
  if (idle_.empty()) return nullptr;
  // The connection given back last, the one that has been idle for the shortest time.
  std::unique_ptr<Connection> c = std::move(idle_.back());
  idle_.pop_back();
  return c;
}

void HttpClient::GiveBack(std::unique_ptr<Connection> c) {
  MutexLock l(mu_);
  if (idle_.size() < options_.max_idle_connections) idle_.push_back(std::move(c));
}

namespace {

// The request body, sent in chunks as it is written.
class ChunkedBody final : public ByteWriter {
 public:
  ChunkedBody(internal::TimedSocket& s, http::request<http::buffer_body>& req,
              http::request_serializer<http::buffer_body>& sr, const std::string& url)
      : s_(s), req_(req), sr_(sr), url_(url) {}
  void Write(std::string_view data) override {
    const char* p = data.data();
    size_t n = data.size();
    while (n > 0) {
      size_t k = std::min(n, kRequestBuffer - pending_.size());
      pending_.append(p, k);
      p += k;
      n -= k;
      if (pending_.size() == kRequestBuffer) Flush(true);
    }
  }
  // Must run once the body is written: it sends what is pending and then an empty piece with more
  // = false, which writes the chunk that ends the body. A second call does nothing.
  void Close() {
    if (closed_) return;
    closed_ = true;
    Flush(true);
    Send(nullptr, 0, false);
  }

 private:
  void Flush(bool more) {
    if (pending_.empty()) return;
    Send(pending_.data(), pending_.size(), more);
    pending_.clear();
  }
  void Send(const char* p, size_t n, bool more) {
    req_.body().data = const_cast<char*>(p);
    req_.body().size = n;
    req_.body().more = more;
    beast::error_code ec;
    http::write(s_, sr_, ec);
    // need_buffer means that Beast has used up the piece it was given and wants the next, which is
    // the normal end of a step here.
    if (ec == http::error::need_buffer) ec = {};
    if (ec) throw IoError(absl::StrFormat("%s: sending the request: %s", url_, ec.message()));
  }
  internal::TimedSocket& s_;
  http::request<http::buffer_body>& req_;
  http::request_serializer<http::buffer_body>& sr_;
  const std::string& url_;
  std::string pending_;
  bool closed_ = false;
};

class ReplyBody final : public ByteReader {
 public:
  ReplyBody(internal::TimedSocket& s, beast::flat_buffer& buf,
            http::response_parser<http::buffer_body>& p, const std::string& url)
      : s_(s), buf_(buf), p_(p), url_(url) {}
  // Returns as soon as some bytes are there, so it may give fewer than n; for n > 0, a result of 0
  // means the end of the body. The loop is for reads that consume only chunk framing and yield no
  // body bytes.
  size_t Read(char* out, size_t n) override {
    if (n == 0) return 0;
    while (!p_.is_done()) {
      p_.get().body().data = out;
      p_.get().body().size = n;
      beast::error_code ec;
      http::read(s_, buf_, p_, ec);
      if (ec == http::error::need_buffer) ec = {};
      if (ec) throw IoError(absl::StrFormat("%s: reading the reply: %s", url_, ec.message()));
      size_t got = n - p_.get().body().size;
      if (got > 0) return got;
    }
    return 0;
  }

 private:
  internal::TimedSocket& s_;
  beast::flat_buffer& buf_;
  http::response_parser<http::buffer_body>& p_;
  const std::string& url_;
};

}  // namespace

HttpReply HttpClient::Call(std::string_view method, std::string_view target, const Headers& headers,
                           const BodyWriter& write_body, const ReplyReader& read_body,
                           bool retry_safe) {
  for (int attempt = 0;; ++attempt) {
    // Only the first attempt may use a kept connection. The second connects afresh, so reused is
    // false and StaleConnection cannot be thrown again, which ends the loop after two rounds at
    // most.
    std::unique_ptr<Connection> c = attempt == 0 ? TakeIdle() : nullptr;
    const bool reused = c != nullptr;
    if (!c) c = Connect();
    try {
      http::request<http::buffer_body> req;
      req.method_string(beast::string_view(method.data(), method.size()));
      req.target(beast::string_view(target.data(), target.size()));
      req.version(11);
      req.set(http::field::host, host_ + ":" + port_);
      req.keep_alive(true);
      for (const auto& [k, v] : headers) req.set(k, v);
      if (write_body) {
        req.chunked(true);
      } else {
        req.content_length(0);
      }
      http::request_serializer<http::buffer_body> sr(req);
      internal::TimedSocket stream = c->Stream();
      beast::error_code ec;
      http::write_header(stream, sr, ec);
      if (ec) {
        if (reused && retry_safe) throw StaleConnection{};
        throw IoError(absl::StrFormat("%s: sending the request: %s", url_, ec.message()));
      }
      ChunkedBody body(stream, req, sr, url_);
      if (write_body) {
        write_body(body);
        body.Close();
      } else {
        req.body().data = nullptr;
        req.body().size = 0;
        req.body().more = false;
        http::write(stream, sr, ec);
        if (ec == http::error::need_buffer) ec = {};
        if (ec) throw IoError(absl::StrFormat("%s: sending the request: %s", url_, ec.message()));
      }
      http::response_parser<http::buffer_body> parser;
      parser.body_limit(std::numeric_limits<std::uint64_t>::max());
      parser.header_limit(64 * 1024);
      http::read_header(stream, c->buffer, parser, ec);
      if (ec) {
        // These errors say that the server closed before answering. A time-out is not in the list,
        // as the server may still be at work on the request.
        if (reused && retry_safe &&
            (ec == http::error::end_of_stream || ec == asio::error::eof ||
             ec == asio::error::connection_reset || ec == asio::error::broken_pipe)) {
          throw StaleConnection{};
        }
        throw IoError(absl::StrFormat("%s: reading the reply: %s", url_, ec.message()));
      }
      HttpReply reply;
      reply.status = static_cast<int>(parser.get().result_int());
      for (const auto& f : parser.get()) {
        reply.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      }
      ReplyBody rb(stream, c->buffer, parser, url_);
      if (read_body) read_body(reply, rb);
      char sink[16384];
      // The rest of the body must be read before the connection is kept, or the next call would
      // take these bytes for the start of its reply.
      while (rb.Read(sink, sizeof sink) > 0) {
      }
      if (parser.get().keep_alive()) GiveBack(std::move(c));
      return reply;
    } catch (const StaleConnection&) {
      continue;  // once: the next attempt connects afresh
    }
  }
}

}  // namespace tarn
