// The HTTP server and client against each other over loopback: bodies
// streamed both ways, connections kept alive, failures ending one request,
// bounded waits, and a clean shutdown with a request in flight.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <string>
#include <thread>

#include "tarn/base/error.h"
#include "tarn/remote/http_client.h"
#include "tarn/remote/http_server.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;

// A server on a free loopback port, serving on a thread of its own.
class ServerFixture {
 public:
  // The HttpServer constructor already listens, so a client may connect as soon as the fixture
  // exists, even if the new thread has not reached Serve yet.
  explicit ServerFixture(HttpHandler h) {
    HttpServerOptions o;
    o.port = 0;
    o.idle_timeout = 5s;
    server_ = std::make_unique<HttpServer>(o, std::move(h));
    thread_ = std::thread([this] { server_->Serve(); });
  }
  ~ServerFixture() {
    // Shutdown has to come before the join: Serve returns after Shutdown and once its connections
    // have ended, so joining first would hang.
    server_->Shutdown();
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(server_->Port()); }
  HttpServer& Server() { return *server_; }

 private:
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
};

// Echoes the request body, in the pieces it arrives in, with the request's
// path as a header.
void Echo(HttpRequest& req, HttpResponse& res) {
  // Headers must be set before the first Write, which sends them. The '?' is added even for an
  // empty query, so "/" comes back as "/?".
  res.SetHeader("X-Path", req.Path() + "?" + req.Query());
  res.SetHeader("Content-Type", "application/octet-stream");
  char buf[8192];
  while (size_t k = req.Body().Read(buf, sizeof buf)) res.Write(std::string_view(buf, k));
}

std::string ReadAll(ByteReader& r) {
  std::string out;
  char buf[8192];
  while (size_t k = r.Read(buf, sizeof buf)) out.append(buf, k);
  return out;
}

TEST(HttpConcurrent, BodiesStreamBothWaysAndConnectionsAreKept) {
  ServerFixture s(Echo);
  HttpClient client(s.Url());
  std::string big(5 << 20, '\0');
  // The low byte of i * 7 runs through all 256 values before repeating, so pieces swapped or
  // shifted by anything but a multiple of 256 bytes show up in the comparison.
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 7);
  // Later rounds use the same client, so bytes left over from an earlier exchange on a kept
  // connection would spoil them.
  for (int round = 0; round < 3; round++) {
    std::string got;
    HttpReply r = client.Call(
        "POST", "/echo/?x=1", {{"X-Test", "yes"}},
        [&](ByteWriter& w) {
          // 5,242,880 bytes in steps of 100,000 make 52 full pieces and a last one of 42,880, as
          // substr stops at the end. Echo answers while it reads, so the reply can begin before
          // the upload ends.
          for (size_t i = 0; i < big.size(); i += 100000) {
            w.Write(std::string_view(big).substr(i, 100000));
          }
        },
        [&](const HttpReply&, ByteReader& body) { got = ReadAll(body); });
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("x-path"), "/echo/?x=1");
    EXPECT_EQ(got, big);
  }
  // No body at all.
  HttpReply empty = client.Call("GET", "/", {}, nullptr, nullptr);
  EXPECT_EQ(empty.status, 200);
}

TEST(HttpConcurrent, AFailingHandlerEndsItsRequestAlone) {
  ServerFixture s([](HttpRequest& req, HttpResponse& res) {
    // Nothing has been sent at this point, so the failure can still become a status and a message.
    if (req.Path() == "/fail-early/") throw InvariantError("broken before any output");
    if (req.Path() == "/fail-late/") {
      // This Write sends the status line and headers, so the failure after it can be shown to the
      // client just by cutting the body short.
      res.Write(std::string(200000, 'x'));
      throw IoError("broken in the middle");
    }
    res.Write("fine");
  });
  HttpClient client(s.Url());
  std::string body;
  HttpReply r = client.Call("GET", "/fail-early/", {}, nullptr,
                            [&](const HttpReply&, ByteReader& b) { body = ReadAll(b); });
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(body, "Error: broken before any output\n");
  EXPECT_THROW(client.Call("GET", "/fail-late/", {}, nullptr,
                           [&](const HttpReply&, ByteReader& b) { ReadAll(b); }),
               IoError);
  // The server goes on serving.
  r = client.Call("GET", "/ok/", {}, nullptr,
                  [&](const HttpReply&, ByteReader& b) { body = ReadAll(b); });
  EXPECT_EQ(body, "fine");
}

TEST(HttpConcurrent, ShutdownLetsARequestInFlightFinish) {
  std::atomic<bool> in_handler{false};
  auto s = std::make_unique<ServerFixture>([&](HttpRequest&, HttpResponse& res) {
    // Set before the sleep, so that the shutdown below starts while the handler is still running.
    in_handler = true;
    std::this_thread::sleep_for(200ms);
    res.Write("done");
  });
  std::string url = s->Url();
  std::string got;
  std::thread client([&] {
    HttpClient c(url);
    c.Call("GET", "/slow/", {}, nullptr,
           [&](const HttpReply&, ByteReader& b) { got = ReadAll(b); });
  });
  while (!in_handler) std::this_thread::yield();
  s.reset();  // shuts down and waits
  // The client thread writes got, so it must be joined before got is read.
  client.join();
  EXPECT_EQ(got, "done");
}

TEST(HttpConcurrent, UnreachableOrSilentServersFailInBoundedTime) {
  // A port nobody listens on.
  int port;
  {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    // The acceptor closes at the end of this block, leaving a port number that was free a moment
    // ago and now refuses connections.
    port = a.local_endpoint().port();
  }
  HttpClientOptions fast;
  fast.connect_timeout = 500ms;
  fast.io_timeout = 300ms;
  HttpClient down("http://127.0.0.1:" + std::to_string(port), fast);
  try {
    down.Call("GET", "/", {}, nullptr, nullptr);
    FAIL() << "no failure";
  } catch (const IoError& e) {
    EXPECT_NE(e.Message().find("http://127.0.0.1:" + std::to_string(port)), std::string::npos)
        << e.Message();
  }
  // A listener that accepts nothing and answers nothing.
  boost::asio::io_context ioc;
  // The system completes the connection from the listen queue without an accept, so it is the wait
  // for an answer that has to time out, after 300ms.
  boost::asio::ip::tcp::acceptor silent(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  HttpClient mute("http://127.0.0.1:" + std::to_string(silent.local_endpoint().port()), fast);
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(mute.Call("GET", "/", {}, nullptr, nullptr), IoError);
  // The limit is far above the two time-outs, 500ms and 300ms, to leave room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(HttpClient, RefusesUrlsItCannotUse) {
  for (const char* bad :
       {"ftp://x:1", "http://", "http://h:port", "localhost:80", "http://h:1/p"}) {
    // The constructor itself must refuse the URL, before any Call: a wrong scheme, no host, a port
    // that is not a number, no scheme, a path.
    EXPECT_THROW(HttpClient{bad}, InvalidArgumentError) << bad;
  }
  EXPECT_EQ(HttpClient("http://localhost:8000/").Url(), "http://localhost:8000");
}

}  // namespace
}  // namespace tarn
