// Crash safety for real: a child process (disk_store_child commit-loop)
// commits in a loop and reports each acknowledged commit; it is killed
// with SIGKILL at random moments, and between kills the store is reopened
// and checked.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tarn/collections/set.h"
#include "tarn/db/database.h"
#include "tarn/db/dataset.h"
#include "tarn/disk/disk_store.h"
#include "tarn/disk/verify.h"
#include "tarn/testing/child_process.h"
#include "tarn/testing/temp_dir.h"
#include "tarn/value/struct.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testutil::ChildProcess;
using testutil::TempDir;

constexpr int kKills = 36;

// The hashes of every commit reachable from head through "parents".
std::set<Hash> History(const DatabasePtr& db, const Ref& head) {
  std::set<Hash> seen;
  std::vector<Hash> todo = {head.TargetHash()};
  while (!todo.empty()) {
    const Hash h = todo.back();
    todo.pop_back();
    if (!seen.insert(h).second) continue;
    Struct commit(db->ReadValue(h));
    Set(commit.Get("parents")).IterAll([&](const Value& p) {
      todo.push_back(Ref(p).TargetHash());
    });
  }
  return seen;
}

TEST(DiskStoreCrash, KilledAtRandomMomentsTheStoreKeepsEveryAcknowledgedCommit) {
  TempDir tmp;
  const std::string dir = tmp.Sub("store");
  const uint64_t seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);

  std::vector<Hash> acked;  // in the order the children reported them
  // The commit the head must be, or must have as its parent: the last one
  // acknowledged, or the head found at the last reopen when the child since
  // acknowledged none (that head may itself be a commit whose
  // acknowledgement a kill cut off).
  std::optional<Hash> last;
  int killed_before_any_commit = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const size_t acked_before = acked.size();
    {
      ChildProcess child(TARN_DISK_STORE_CHILD, {"commit-loop", dir, std::to_string(rng())});
      auto take = [&](std::chrono::milliseconds wait) {
        std::optional<std::string> line = child.ReadLine(wait);
        if (line) acked.push_back(Hash::Parse(*line));
        return line.has_value();
      };
      // A third of the kills fall anywhere from the start (opening and
      // recovering included); the others after a first commit.
      if (kill % 3 != 0) {
        ASSERT_TRUE(take(60s)) << "the child committed nothing";
      }
      const auto until = Clock::now() + std::chrono::milliseconds(rng() % 80);
      while (Clock::now() < until) {
        take(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
      }
      child.Kill(SIGKILL);
      const int status = child.Wait();
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
          << "the child ended by itself, status " << status;
      while (take(10s)) {
      }
    }
    if (acked.size() == acked_before) ++killed_before_any_commit;

    auto store = OpenDiskStore(dir);
    DatabasePtr db = NewDatabase(store);
    std::optional<Ref> head = NewDataset(db, "crash").MaybeHeadRef();
    if (acked.size() > acked_before) last = acked.back();
    if (last) {
      ASSERT_TRUE(head.has_value()) << "commits were made, and there is no head";
      // The last acknowledged commit, or the one after it, whose
      // acknowledgement the kill cut off.
      if (head->TargetHash() != *last) {
        Set parents(Struct(db->ReadValue(head->TargetHash())).Get("parents"));
        ASSERT_EQ(parents.Len(), 1u);
        ASSERT_EQ(Ref(parents.First()).TargetHash(), *last)
            << "the head is neither the last acknowledged commit nor the one after it";
      }
      const std::set<Hash> history = History(db, *head);
      for (const Hash& h : acked) ASSERT_TRUE(history.count(h)) << h << " is not in the history";
    }
    if (head) last = head->TargetHash();
    VerifyReport r = Verify(*store);
    ASSERT_TRUE(r.Ok()) << r.problems.size() << " problems, the first: " << r.problems[0].what;
    store->Close();
  }
  // The kills met commits under way, not only idle children.
  EXPECT_GE(acked.size(), static_cast<size_t>(kKills));
  EXPECT_LT(killed_before_any_commit, kKills);
}

}  // namespace
}  // namespace tarn
