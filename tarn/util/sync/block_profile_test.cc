#include "tarn/util/sync/block_profile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tarn/util/sync/channel.h"
#include "tarn/util/sync/mutex.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;

struct profileLine {
  uint64_t totalNs;
  uint64_t count;
  std::string kind, site, thread;
};

// The profile's lines about this test file (pool threads of other tests may
// add their own), after checking the header.
std::vector<profileLine> linesOfThisFile() {
  std::ostringstream os;
  WriteBlockProfile(os);
  std::istringstream in(os.str());
  std::string header;
  std::getline(in, header);
  EXPECT_EQ(header, "# tarn block profile 1: total_ns count kind site thread");
  std::vector<profileLine> out;
  std::string text;
  while (std::getline(in, text)) {
    std::istringstream ls(text);
    profileLine l;
    ls >> l.totalNs >> l.count >> l.kind >> l.site;
    ls.ignore(1);
    std::getline(ls, l.thread);
    EXPECT_FALSE(ls.fail()) << text;
    if (l.site.find("block_profile_test.cc:") != std::string::npos) out.push_back(l);
  }
  return out;
}

std::string site(int line) { return "tarn/util/sync/block_profile_test.cc:" + std::to_string(line); }

class BlockProfileConcurrent : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetBlockProfile();
    SetBlockProfileEnabled(true);
  }
  void TearDown() override {
    SetBlockProfileEnabled(false);
    ResetBlockProfile();
  }
};

// Holds mu on another thread until the calling thread is about to block.
template <class M>
std::thread holdBriefly(M& mu, std::atomic<bool>& held) {
  return std::thread([&] {
    std::lock_guard<M> l(mu);
    held = true;
    std::this_thread::sleep_for(50ms);
  });
}

TEST_F(BlockProfileConcurrent, ContendedLockIsRecordedAtTheGuardSite) {
  Mutex mu;
  std::atomic<bool> held{false};
  std::thread holder = holdBriefly(mu, held);
  while (!held) std::this_thread::yield();
  SetThreadName("test waiter");
  int line = __LINE__; { MutexLock l(mu); }
  holder.join();
  SetThreadName("main");

  auto lines = linesOfThisFile();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].kind, "mutex");
  EXPECT_EQ(lines[0].site, site(line));
  EXPECT_EQ(lines[0].count, 1u);
  EXPECT_GT(lines[0].totalNs, 0u);
  EXPECT_EQ(lines[0].thread, "test_waiter");
}

TEST_F(BlockProfileConcurrent, PlainLockIsRecordedAtTheConstructionSite) {
  int line = __LINE__; SharedMutex rw;
  std::atomic<bool> held{false};
  std::thread holder = holdBriefly(rw, held);
  while (!held) std::this_thread::yield();
  { std::shared_lock<SharedMutex> l(rw); }
  holder.join();

  auto lines = linesOfThisFile();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].kind, "shared-mutex-read");
  EXPECT_EQ(lines[0].site, site(line));
}

TEST_F(BlockProfileConcurrent, ChannelWaitsAreRecordedBySide) {
  Channel<int> ch(0);
  std::thread receiver([&] {
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ch.Receive(), 1);
  });
  int sendLine = __LINE__; ch.Send(1);
  receiver.join();
  std::thread sender([&] {
    std::this_thread::sleep_for(10ms);
    ch.Send(2);
  });
  int receiveLine = __LINE__; EXPECT_EQ(ch.Receive(), 2);
  sender.join();

  bool sawSend = false, sawReceive = false;
  for (const auto& l : linesOfThisFile()) {
    if (l.kind == "channel-send" && l.site == site(sendLine) && l.thread == "main") sawSend = true;
    if (l.kind == "channel-receive" && l.site == site(receiveLine)) sawReceive = true;
  }
  EXPECT_TRUE(sawSend);
  EXPECT_TRUE(sawReceive);
}

TEST_F(BlockProfileConcurrent, NothingIsRecordedWhileOffOrUncontended) {
  Mutex mu;
  { MutexLock l(mu); }  // uncontended
  SetBlockProfileEnabled(false);
  std::atomic<bool> held{false};
  std::thread holder = holdBriefly(mu, held);
  while (!held) std::this_thread::yield();
  { MutexLock l(mu); }  // contended, but off
  holder.join();
  RecordBlock("mutex", std::source_location::current(), 5ns);
  EXPECT_TRUE(linesOfThisFile().empty());
}

TEST_F(BlockProfileConcurrent, WaitsAtOneSiteAddUpAndLargestComesFirst) {
  auto small = std::source_location::current();
  auto large = std::source_location::current();
  RecordBlock("mutex", small, 100ns);
  RecordBlock("mutex", small, 200ns);
  RecordBlock("channel-send", large, 1000ns);
  std::thread([&] { RecordBlock("mutex", small, 7ns); }).join();

  auto lines = linesOfThisFile();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].totalNs, 1000u);
  EXPECT_EQ(lines[0].kind, "channel-send");
  EXPECT_EQ(lines[0].site, site(large.line()));
  EXPECT_EQ(lines[1].totalNs, 300u);
  EXPECT_EQ(lines[1].count, 2u);
  EXPECT_EQ(lines[1].thread, "main");
  EXPECT_EQ(lines[2].totalNs, 7u);
  EXPECT_EQ(lines[2].thread.rfind("tid-", 0), 0u) << lines[2].thread;
}

}  // namespace
}  // namespace tarn
