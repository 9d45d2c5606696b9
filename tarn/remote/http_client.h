// HttpClient: HTTP/1.1 requests to one server ("http://HOST:PORT"), with
// bodies streamed both ways: the caller writes the request body as it
// produces it (chunked encoding) and reads the reply body as it arrives.
// A few connections are kept alive between requests.
//
// Every wait is bounded: connecting by connect_timeout, each read or write
// by io_timeout; a server that is down, silent or speaks something other
// than HTTP gives an IoError naming the URL, never a hang. A request that
// fails on a connection kept from before, while it is sent or before any
// byte of the reply arrived (the server may have closed the connection as
// idle), is sent once more on a fresh one when the caller says a repeat is
// harmless (retry_safe); otherwise it fails, since the server may have
// acted on it.
//
// Thread-safe: any number of threads may call Call at once, each on a
// connection of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarn/chunks/byte_stream.h"
#include "tarn/util/sync/mutex.h"

namespace tarn {

struct HttpClientOptions {
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds io_timeout{60000};
  size_t max_idle_connections = 4;
};

struct HttpReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  // The named header's value (any case), "" when absent.
  std::string Header(std::string_view name) const;
};

class HttpClient {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;
  using BodyWriter = std::function<void(ByteWriter& body)>;
  using ReplyReader = std::function<void(const HttpReply& reply, ByteReader& body)>;

  // url is "http://HOST:PORT" (a trailing slash is allowed). Raises an
  // InvalidArgumentError for anything else. Connects lazily.
  explicit HttpClient(std::string url, HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const std::string& Url() const { return url_; }

  // Sends `method target` with the headers; with write_body, its output is
  // the body (chunked), else there is none. Reads the reply's head, hands it
  // and the reply body to read_body (when given), drains what read_body
  // left, and returns the head. Raises an IoError naming the URL when the
  // server cannot be reached or the exchange fails; failures of write_body
  // or read_body pass through (the connection is then dropped). write_body
  // may be called twice when the request is sent again (retry_safe).
  HttpReply Call(std::string_view method, std::string_view target, const Headers& headers,
                 const BodyWriter& write_body, const ReplyReader& read_body,
                 bool retry_safe = true);

 private:
  struct Connection;
  std::unique_ptr<Connection> Connect();
  std::unique_ptr<Connection> TakeIdle();
  void GiveBack(std::unique_ptr<Connection> c);

  std::string url_;
  std::string host_;
  std::string port_;
  HttpClientOptions options_;

  Mutex mu_;
  std::vector<std::unique_ptr<Connection>> idle_ ABSL_GUARDED_BY(mu_);
};

}  // namespace tarn
