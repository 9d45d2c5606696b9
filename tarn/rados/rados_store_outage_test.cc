// A cluster that stops under its clients: every operation, and opening,
// fails with an IoError naming the cluster and the pool within the store's
// time-out, never hangs. The test starts a cluster of its own
// (scripts/ceph-cluster), since it stops it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tarn/base/error.h"
#include "tarn/rados/rados_store.h"
#include "tarn/testing/child_process.h"
#include "tarn/testing/rados_test_cluster.h"
#include "tarn/testing/temp_dir.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using testutil::ChildProcess;

constexpr char kCluster[] = TARN_SOURCE_DIR "/scripts/ceph-cluster";

// Runs scripts/ceph-cluster with args; returns its first line of output and
// whether it succeeded.
std::pair<std::string, bool> RunCluster(const std::vector<std::string>& args) {
  ChildProcess p(kCluster, args);
  std::optional<std::string> line = p.ReadLine(150s);
  const int status = p.Wait();
  return {line.value_or(""), WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

TEST(RadosStoreOutage, StoppedClusterFailsEveryOperationWithinTheTimeOut) {
  // Only where the shared cluster runs, so that a machine without Ceph skips.
  TARN_REQUIRE_TEST_CLUSTER(shared_conf);
  testutil::TempDir tmp;
  const std::string dir = tmp.Sub("cluster");
  auto [conf, started] = RunCluster({"start", dir});
  ASSERT_TRUE(started) << "scripts/ceph-cluster start " << dir << " failed";
  struct Stopper {
    std::string dir;
    ~Stopper() { RunCluster({"stop", dir}); }
  } stopper{dir};

  constexpr auto kTimeOut = 3s;
  RadosStoreOptions options = testutil::TestStoreOptions(conf, "outage");
  options.timeout = kTimeOut;
  auto store = OpenRadosStore(options);
  std::vector<Chunk> chunks;
  std::vector<Hash> hashes;
  for (int i = 0; i < 200; ++i) {
    chunks.push_back(NewChunk("outage " + std::to_string(i)));
    hashes.push_back(chunks.back().Hash());
  }
  store->PutMany(chunks);
  ASSERT_TRUE(store->UpdateRoot(hashes[0], kEmptyHash));
  ASSERT_TRUE(RunCluster({"stop", dir}).second);

  // Each must raise an IoError naming the cluster and the pool, between
  // the time-out and a little more (one batch of operations in flight times
  // out together; no new one starts after the first failure).
  const std::vector<std::pair<std::string, std::function<void()>>> ops = {
      {"Get", [&] { store->Get(hashes[1]); }},
      {"GetMany", [&] { store->GetMany(hashes); }},
      {"HasMany", [&] { store->HasMany(hashes); }},
      {"PutMany", [&] { store->PutMany(chunks); }},
      {"Root", [&] { store->Root(); }},
      {"UpdateRoot", [&] { store->UpdateRoot(hashes[2], hashes[0]); }},
      {"open", [&] { OpenRadosStore(options); }},
  };
  for (const auto& [name, op] : ops) {
    const auto start = std::chrono::steady_clock::now();
    try {
      op();
      ADD_FAILURE() << name << " succeeded on a stopped cluster";
    } catch (const IoError& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find("RADOS cluster v2:127.0.0.1:"), std::string::npos) << name << ": " << text;
      EXPECT_NE(text.find(conf), std::string::npos) << name << ": " << text;
      EXPECT_NE(text.find("pool tarn"), std::string::npos) << name << ": " << text;
      EXPECT_NE(text.find("within 3 s"), std::string::npos) << name << ": " << text;
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, kTimeOut + 4s) << name;
  }
  store->Close();
}

}  // namespace
}  // namespace tarn
