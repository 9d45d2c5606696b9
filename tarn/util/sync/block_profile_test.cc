/*
 * Provokes real waits on locks and channels, or feeds RecordBlock directly, then parses the
 * written profile and checks kind, site, thread and totals. The profile is shared by the whole
 * process, so the fixture clears it around each test and lines from other source files are
 * filtered out. Expected sites come from __LINE__ + 1, so the statement that follows such a line
 * must stay directly below it.
 */
#include "tarn/util/sync/block_profile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tarn/util/sync/channel.h"
#include "tarn/util/sync/mutex.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;

struct ProfileLine {
  uint64_t total_ns;
  uint64_t count;
  std::string kind, site, thread;
};

// The profile's lines about this test file (pool threads of other tests may
// add their own), after checking the header.
std::vector<ProfileLine> LinesOfThisFile() {
  std::ostringstream os;
  WriteBlockProfile(os);
  std::istringstream in(os.str());
  std::string header;
  std::getline(in, header);
  EXPECT_EQ(header, "# tarn block profile 1: total_ns count kind site thread");
  std::vector<ProfileLine> out;
  std::string text;
  while (std::getline(in, text)) {
    std::istringstream ls(text);
    ProfileLine l;
    ls >> l.total_ns >> l.count >> l.kind >> l.site;
    // Skips the one space after the site, which getline would otherwise put at the front of the
    // thread name.
    ls.ignore(1);
    std::getline(ls, l.thread);
    EXPECT_FALSE(ls.fail()) << text;
    if (l.site.find("block_profile_test.cc:") != std::string::npos) out.push_back(l);
  }
  return out;
}

// The profile cuts the source root off file names, so the expected path starts inside the tree.
std::string Site(int line) {
  return "tarn/util/sync/block_profile_test.cc:" + std::to_string(line);
}

class BlockProfileConcurrent : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetBlockProfile();
    SetBlockProfileEnabled(true);
  }
  void TearDown() override {
    // Recording goes off before the reset, so that later waits do not refill the cleared profile.
    SetBlockProfileEnabled(false);
    ResetBlockProfile();
  }
};

// Holds mu on another thread until the calling thread is about to block.
template <class M>
std::thread HoldBriefly(M& mu, std::atomic<bool>& held) {
  // The flag is set only once the lock is taken, so a caller that has seen it finds the lock held
  // and has about 50 ms to block on it. The thread uses mu and held by reference; the caller must
  // join it before they go out of scope.
  return std::thread([&] {
    std::lock_guard<M> l(mu);
    held = true;
    std::this_thread::sleep_for(50ms);
  });
}

TEST_F(BlockProfileConcurrent, ContendedLockIsRecordedAtTheGuardSite) {
  Mutex mu;
  std::atomic<bool> held{false};
  std::thread holder = HoldBriefly(mu, held);
  while (!held) std::this_thread::yield();
  SetThreadName("test waiter");
  int line = __LINE__ + 1;
  { MutexLock l(mu); }
  holder.join();
  // The name sticks to the thread, and other tests here expect "main". The wait already recorded
  // keeps the name it was recorded under.
  SetThreadName("main");

  auto lines = LinesOfThisFile();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].kind, "mutex");
  EXPECT_EQ(lines[0].site, Site(line));
  EXPECT_EQ(lines[0].count, 1u);
  EXPECT_GT(lines[0].total_ns, 0u);
  EXPECT_EQ(lines[0].thread, "test_waiter");
}

TEST_F(BlockProfileConcurrent, PlainLockIsRecordedAtTheConstructionSite) {
  // std::shared_lock passes no call site on to the lock, so the wait is reported at the line that
  // declares rw.
  int line = __LINE__ + 1;
  SharedMutex rw;
  std::atomic<bool> held{false};
  std::thread holder = HoldBriefly(rw, held);
  while (!held) std::this_thread::yield();
  { std::shared_lock<SharedMutex> l(rw); }
  holder.join();

  auto lines = LinesOfThisFile();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].kind, "shared-mutex-read");
  EXPECT_EQ(lines[0].site, Site(line));
}

TEST_F(BlockProfileConcurrent, ChannelWaitsAreRecordedBySide) {
  Channel<int> ch(0);
  // The peer sleeps 10 ms so that the main thread reaches its side of the channel first and has to
  // wait; the second half swaps the roles.
  std::thread receiver([&] {
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ch.Receive(), 1);
  });
  int send_line = __LINE__ + 1;
  ch.Send(1);
  receiver.join();
  std::thread sender([&] {
    std::this_thread::sleep_for(10ms);
    ch.Send(2);
  });
  int receive_line = __LINE__ + 1;
  EXPECT_EQ(ch.Receive(), 2);
  sender.join();

  bool saw_send = false, saw_receive = false;
  for (const auto& l : LinesOfThisFile()) {
    if (l.kind == "channel-send" && l.site == Site(send_line) && l.thread == "main")
      saw_send = true;
    if (l.kind == "channel-receive" && l.site == Site(receive_line)) saw_receive = true;
  }
  EXPECT_TRUE(saw_send);
  EXPECT_TRUE(saw_receive);
}

TEST_F(BlockProfileConcurrent, NothingIsRecordedWhileOffOrUncontended) {
  Mutex mu;
  { MutexLock l(mu); }  // uncontended
  SetBlockProfileEnabled(false);
  std::atomic<bool> held{false};
  std::thread holder = HoldBriefly(mu, held);
  while (!held) std::this_thread::yield();
  { MutexLock l(mu); }  // contended, but off
  holder.join();
  // A direct call must be dropped too, since RecordBlock checks the switch itself.
  RecordBlock("mutex", std::source_location::current(), 5ns);
  EXPECT_TRUE(LinesOfThisFile().empty());
}

TEST_F(BlockProfileConcurrent, WaitsAtOneSiteAddUpAndLargestComesFirst) {
  // The two locations must stay on separate lines, because the line number is what tells the sites
  // apart.
  auto small = std::source_location::current();
  auto large = std::source_location::current();
  RecordBlock("mutex", small, 100ns);
  RecordBlock("mutex", small, 200ns);
  RecordBlock("channel-send", large, 1000ns);
  // The same kind and site on another thread forms a line of its own: main totals 100 + 200 = 300
  // over two waits, and the 7 stays separate under a "tid-" name.
  std::thread([&] { RecordBlock("mutex", small, 7ns); }).join();

  auto lines = LinesOfThisFile();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].total_ns, 1000u);
  EXPECT_EQ(lines[0].kind, "channel-send");
  EXPECT_EQ(lines[0].site, Site(large.line()));
  EXPECT_EQ(lines[1].total_ns, 300u);
  EXPECT_EQ(lines[1].count, 2u);
  EXPECT_EQ(lines[1].thread, "main");
  EXPECT_EQ(lines[2].total_ns, 7u);
  EXPECT_EQ(lines[2].thread.rfind("tid-", 0), 0u) << lines[2].thread;
}

}  // namespace
}  // namespace tarn
