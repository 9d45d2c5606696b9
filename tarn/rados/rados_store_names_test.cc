// The command line's names of RADOS databases (tools/tarn/stores.h).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "tarn/base/error.h"
#include "tarn/testing/rados_test_cluster.h"
#include "tools/tarn/stores.h"

namespace tarn {
namespace {

TEST(RadosStoreNames, PoolAndNamespaceNameOneDatabase) {
  TARN_REQUIRE_TEST_CLUSTER(conf);
  // The database name has no room for a configuration path, so the cluster is found through
  // CEPH_CONF; the direct open below passes conf itself.
  ASSERT_EQ(setenv("CEPH_CONF", conf.c_str(), 1), 0);
  const std::string ns = testutil::UniqueNamespace("cli");
  auto a = cli::OpenStore(std::string("rados:") + testutil::kTestPool + "/" + ns);
  const Chunk c = NewChunk(std::string("named"));
  a->Put(c);
  ASSERT_TRUE(a->UpdateRoot(c.Hash(), kEmptyHash));
  a->Close();
  // The same name is the same store; the direct store sees it there too.
  auto b = cli::OpenStore(std::string("rados:") + testutil::kTestPool + "/" + ns);
  EXPECT_EQ(b->Root(), c.Hash());
  b->Close();
  EXPECT_EQ(OpenRadosStore(testutil::TestStoreOptions(conf, ns))->Root(), c.Hash());

  // In turn: no pool at all, an empty pool before a namespace, a slash with an empty namespace
  // after it, a misspelt scheme, and a word with no scheme.
  for (const char* bad : {"rados:", "rados:/ns", "rados:tarn/", "rado:tarn", "disk"}) {
    EXPECT_THROW(cli::OpenStore(bad), InvalidArgumentError) << bad;
  }
  try {
    // This name is well formed, so the refusal has to come from the cluster's answer, and the
    // message must repeat the pool.
    cli::OpenStore("rados:no-such-pool");
    ADD_FAILURE() << "opened a missing pool";
  } catch (const InvalidArgumentError& e) {
    EXPECT_NE(std::string(e.what()).find("no-such-pool"), std::string::npos) << e.what();
  }
  // The environment belongs to the whole process, so the variable would otherwise reach tests that
  // run later in it.
  unsetenv("CEPH_CONF");
}

}  // namespace
}  // namespace tarn
