
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "tarn/chunks/memory_store.h"
#include "tarn/remote/http_server.h"
#include "tarn/remote/remote_service.h"
#include "tools/tarn/stores.h"
#include "tools/tarn/verb.h"

namespace tarn::cli {

namespace {

struct ServeOptions {
  std::string bind = "127.0.0.1";
  int port = 8000;
  std::string db = "mem";
};

int RunServe(const ServeOptions& o) {
  HttpServerOptions so;
  so.bind = o.bind;
  so.port = static_cast<uint16_t>(o.port);
  so.log = [](const std::string& line) {
    std::string l = line + "\n";
    std::fwrite(l.data(), 1, l.size(), stderr);
  };
  // SIGINT and SIGTERM are taken by a thread of their own, which asks the
  // server to stop: requests in flight finish, then Serve returns.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Opened after the mask is set, so that the threads a store starts (a
  // disk store's) inherit it and the signals reach the waiter alone.
  std::shared_ptr<ChunkStore> store = OpenStore(o.db, {.create = true});
  HttpServer server(so, NewRemoteService(store));
  std::fprintf(stderr, "tarn serve: serving %s on http://%s:%d\n", o.db.c_str(), o.bind.c_str(),
               server.Port());
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    if (sig != 0) {
      std::fprintf(stderr, "tarn serve: %s, finishing the requests in flight\n",
                   sig == SIGINT ? "interrupted" : "terminated");
    }
    server.Shutdown();
  });
  server.Serve();
  // Serve also returns when it stopped for another reason: wake the waiter.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  store->Close();
  return 0;
}

}  // namespace

void AddServeVerb(CLI::App& app, int* status) {
  auto o = std::make_shared<ServeOptions>();
  CLI::App* serve = app.add_subcommand(
      "serve",
      "Serve one database over HTTP: POST /writeValue/, POST /getRefs/, POST /hasRefs/, "
      "GET /root/ and POST /root/ (docs/remote.md). Logs a line per request on standard "
      "error; SIGINT or SIGTERM lets the requests in flight finish, then it exits 0.");
  serve->add_option("--port", o->port, "the port to listen on (0: any free one)")
      ->default_val(8000)
      ->check(CLI::Range(0, 65535));
  serve->add_option("--bind", o->bind, "the address to listen on")->default_val("127.0.0.1");
  serve->add_option("--db", o->db,
                   "the database to serve: mem (in memory, the default) or a directory (made "
                   "when missing)")
      ->default_val("mem");
  serve->callback([o, status] { *status = RunServe(*o); });
}

}  // namespace tarn::cli
