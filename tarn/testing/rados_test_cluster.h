// The RADOS cluster of the tests (tests only): the one the CTest fixture
// ceph_cluster started (scripts/ceph-test-fixture), and a namespace of its
// pool "tarn" for each test, so that tests running at once share it without
// meeting. Any thread may call these.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "tarn/rados/rados_store.h"

namespace tarn::testutil {

// The pool scripts/ceph-cluster makes.
inline constexpr char kTestPool[] = "tarn";

// The test cluster's configuration file, or nothing when no cluster runs;
// then *why says why (the fixture's reason, or that it did not run).
inline std::optional<std::string> TestClusterConf(const std::string& fixture_dir,
                                                  std::string* why) {
  std::ifstream conf_path(fixture_dir + "/conf-path");
  std::string conf;
  if (conf_path && std::getline(conf_path, conf) && !conf.empty()) return conf;
  std::ifstream skipped(fixture_dir + "/skipped");
  std::stringstream reason;
  reason << skipped.rdbuf();
  *why = skipped ? reason.str()
                 : "no test cluster at " + fixture_dir +
                       " (run the tests with ctest, whose fixture ceph_cluster starts it)";
  return std::nullopt;
}

// A namespace no other test of any process uses.
inline std::string UniqueNamespace(const std::string& name) {
  static std::atomic<int> counter{0};
  const auto now = std::chrono::system_clock::now().time_since_epoch().count();
  return name + "-" + std::to_string(getpid()) + "-" + std::to_string(now) + "-" +
         std::to_string(counter++);
}

inline RadosStoreOptions TestStoreOptions(const std::string& conf, const std::string& ns) {
  RadosStoreOptions o;
  o.conf_path = conf;
  o.pool = kTestPool;
  o.ns = ns;
  return o;
}

}  // namespace tarn::testutil

// Skips the test, saying why, when no test cluster runs; else sets conf
// (a std::string) to its configuration file.
#define TARN_REQUIRE_TEST_CLUSTER(conf)                                                 \
  std::string conf;                                                                    \
  {                                                                                    \
    std::string why_;                                                                  \
    std::optional<std::string> found_ =                                                \
        ::tarn::testutil::TestClusterConf(TARN_CEPH_TEST_CLUSTER, &why_);              \
    if (!found_) GTEST_SKIP() << "RADOS test skipped: " << why_;                       \
    conf = *found_;                                                                    \
  }
