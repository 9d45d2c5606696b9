// Clients in other processes racing to move the root of one RADOS store
// (the clients are rados_store_child, tarn/testing/rados_store_child.cc).
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tarn/rados/rados_store.h"
#include "tarn/testing/child_process.h"
#include "tarn/testing/rados_test_cluster.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using testutil::ChildProcess;

// Two processes each try 150 times to move the root from what they last
// read. Every root is left by exactly one winner (no two compare-and-sets
// succeed from one root), and the winners' moves form one chain from the
// empty root to the final one: no update was lost.
TEST(RadosStoreProcess, RootRacesBetweenProcessesHaveOneWinnerEach) {
  TARN_REQUIRE_TEST_CLUSTER(conf);
  constexpr int kRounds = 150;
  const std::string ns = testutil::UniqueNamespace("race");
  // Made before the children, so that neither has to.
  auto store = OpenRadosStore(testutil::TestStoreOptions(conf, ns));

  std::vector<std::unique_ptr<ChildProcess>> children;
  for (const char* tag : {"left", "right"}) {
    children.push_back(std::make_unique<ChildProcess>(
        TARN_RADOS_STORE_CHILD,
        std::vector<std::string>{"race", conf, testutil::kTestPool, ns, std::to_string(kRounds), tag}));
  }
  for (auto& child : children) ASSERT_EQ(child->ReadLine(60s), "ready");
  for (auto& child : children) child->CloseStdin();

  std::map<std::string, std::string> next;  // old root -> the root its winner set
  std::vector<int> wins(children.size(), 0);
  for (size_t i = 0; i < children.size(); ++i) {
    for (;;) {
      std::optional<std::string> line = children[i]->ReadLine(120s);
      ASSERT_TRUE(line.has_value()) << "child " << i << " stopped early";
      if (*line == "done") break;
      std::istringstream in(*line);
      std::string word, from, to;
      in >> word >> from >> to;
      ASSERT_EQ(word, "won") << *line;
      EXPECT_TRUE(next.emplace(from, to).second) << "two winners from " << from;
      ++wins[i];
    }
    EXPECT_EQ(children[i]->Wait(), 0);
  }
  EXPECT_GT(wins[0], 0);
  EXPECT_GT(wins[1], 0);

  std::string at = kEmptyHash.ToString();
  size_t steps = 0;
  for (auto it = next.find(at); it != next.end(); it = next.find(at)) {
    at = it->second;
    ++steps;
  }
  EXPECT_EQ(steps, next.size()) << "the winners' moves are not one chain";
  EXPECT_EQ(at, store->Root().ToString());
  store->Close();
}

}  // namespace
}  // namespace tarn
