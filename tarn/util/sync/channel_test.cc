/*
 * Checks the channel's contract from two sides: single-threaded cases fix what a call returns or
 * raises in a known state, and threaded cases fix when a blocked call returns. The threaded cases
 * set a flag or counter after the blocking call, so reading it before and after the call that
 * should unblock it shows whether the wait held. Results are read after join, which also makes
 * plain variables written by a thread visible to the test.
 */
#include "tarn/util/sync/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tarn/base/error.h"

namespace tarn {
namespace {

using namespace std::chrono_literals;

TEST(Channel, BufferedChannelKeepsOrderAndRefusesPastCapacity) {
  Channel<int> ch(3);
  // Sizes 0, 1 and 2 are below the capacity of 3, so these sends fit; the next call finds 3 items
  // and is refused.
  for (int i = 0; i < 3; i++) {
    int v = i;
    EXPECT_TRUE(ch.TrySend(std::move(v)));
  }
  int extra = 99;
  EXPECT_FALSE(ch.TrySend(std::move(extra)));
  EXPECT_EQ(extra, 99);  // a refused item is left to the caller
  EXPECT_EQ(ch.Len(), 3u);
  for (int i = 0; i < 3; i++) EXPECT_EQ(ch.Receive(), i);
  EXPECT_EQ(ch.TryReceive(), std::nullopt);
}

TEST(Channel, CloseDeliversRemainingItemsThenEndForEver) {
  Channel<std::string> ch(4);
  ch.Send("a");
  ch.Send("b");
  ch.Close();
  ch.Close();  // idempotent
  EXPECT_TRUE(ch.Closed());
  EXPECT_EQ(ch.Receive(), "a");
  EXPECT_EQ(ch.TryReceive(), "b");
  // Closed and empty, so Receive returns from its first check under the lock, without spinning or
  // sleeping.
  EXPECT_EQ(ch.Receive(), std::nullopt);
  EXPECT_EQ(ch.Receive(), std::nullopt);
}

TEST(Channel, SendOnClosedChannelRaises) {
  // Capacity 0 matters for TrySend below: with no receiver waiting it would return false, so the
  // raise shows that closing is checked before room.
  for (size_t capacity : {0u, 2u}) {
    Channel<int> ch(capacity);
    ch.Close();
    try {
      ch.Send(1);
      ADD_FAILURE() << "Send on a closed channel did not raise";
    } catch (const InvariantError& f) {
      EXPECT_NE(std::string(f.what()).find("send on closed channel"), std::string::npos)
          << f.what();
      // The default source_location argument is evaluated at the call, so the message must name
      // this file and not the channel's header.
      EXPECT_NE(std::string(f.what()).find("channel_test.cc"), std::string::npos) << f.what();
    }
    int v = 1;
    EXPECT_THROW(ch.TrySend(std::move(v)), InvariantError);
    EXPECT_EQ(ch.Receive(), std::nullopt);
  }
}

TEST(Channel, HandOverTrySendNeedsAWaitingReceiver) {
  Channel<int> ch(0);
  int v = 1;
  EXPECT_FALSE(ch.TrySend(std::move(v)));
  EXPECT_EQ(ch.Len(), 0u);
}

TEST(Channel, CarriesMoveOnlyItems) {
  Channel<std::unique_ptr<int>> ch(1);
  ch.Send(std::make_unique<int>(7));
  ch.Close();
  auto got = ch.Receive();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(**got, 7);
}

TEST(ChannelConcurrent, HandOverSendReturnsOnlyOnceReceived) {
  Channel<int> ch(0);
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    ch.Send(5);
    sent = true;
  });
  // Far longer than the 50 microsecond spin, so the sender has normally gone to sleep and Receive
  // has to wake it, not merely be seen by its spin.
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(ch.Receive(), 5);
  sender.join();
  EXPECT_TRUE(sent.load());
}

TEST(ChannelConcurrent, BufferedSendBlocksWhileFull) {
  Channel<int> ch(1);
  ch.Send(1);
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    // This item has ticket 1, and 1 < 0 + 1 is false, so Send waits; the first Receive raises the
    // received count to 1, and 1 < 1 + 1 lets it return.
    ch.Send(2);
    sent = true;
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(ch.Receive(), 1);
  sender.join();  // the second item now fills the buffer; its Send has returned
  EXPECT_TRUE(sent.load());
  EXPECT_EQ(ch.Len(), 1u);
  EXPECT_EQ(ch.Receive(), 2);
}

TEST(ChannelConcurrent, CloseWakesWaitingReceivers) {
  Channel<int> ch(0);
  std::vector<std::thread> receivers;
  std::atomic<int> ended{0};
  for (int i = 0; i < 4; i++) {
    receivers.emplace_back([&] {
      if (!ch.Receive().has_value()) ended++;
    });
  }
  // Gives the receivers time to block. One that comes later still sees the channel closed and gets
  // nullopt, so the count of 4 does not depend on this sleep.
  std::this_thread::sleep_for(20ms);
  ch.Close();
  for (auto& t : receivers) t.join();
  EXPECT_EQ(ended.load(), 4);
}

TEST(ChannelConcurrent, SendWaitingAtCloseIsStillDelivered) {
  Channel<int> ch(0);
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    ch.Send(8);
    sent = true;
  });
  while (ch.Len() == 0) std::this_thread::yield();
  // Len counts the item of a Send that still waits, so the loop above proves the item was queued
  // first. Closing earlier would make Send raise inside the thread and end the process.
  ch.Close();
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(sent.load());  // still a hand-over: nobody took it yet
  EXPECT_EQ(ch.Receive(), 8);
  EXPECT_EQ(ch.Receive(), std::nullopt);
  sender.join();
  EXPECT_TRUE(sent.load());
}

TEST(ChannelConcurrent, HandOverTrySendSucceedsWithAWaitingReceiver) {
  Channel<int> ch(0);
  std::optional<int> got;
  std::thread receiver([&] { got = ch.Receive(); });
  int v = 3;
  auto deadline = std::chrono::steady_clock::now() + 5s;
  bool ok = false;
  // The receiver counts as waiting only after its spin, so early attempts may be refused. A
  // refused item is not moved from, which is why v can be offered again.
  while (!(ok = ch.TrySend(std::move(v))) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  // Lets a receiver that never got an item return nullopt, so the join ends and the test fails
  // instead of hanging.
  if (!ok) ch.Close();
  receiver.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(got, 3);
}

// Every item arrives exactly once, and each consumer sees each producer's
// items in the order they were sent.
TEST(ChannelConcurrent, ManyProducersAndConsumersLoseNothing) {
  constexpr int kProducers = 6, kConsumers = 6, kPerProducer = 1000;
  for (size_t capacity : {0u, 1u, 16u}) {
    SCOPED_TRACE(capacity);
    Channel<int> ch(capacity);
    std::vector<std::vector<int>> got(kConsumers);
    std::vector<std::thread> threads;
    for (int c = 0; c < kConsumers; c++) {
      // Each consumer appends to its own vector, so no lock is needed; the vectors are read after
      // the joins.
      threads.emplace_back([&, c] {
        while (auto v = ch.Receive()) got[c].push_back(*v);
      });
    }
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; p++) {
      producers.emplace_back([&, p] {
        for (int i = 0; i < kPerProducer; i++) ch.Send(p * kPerProducer + i);
      });
    }
    // Producers are joined before Close because a Send that began after it would raise. Close then
    // ends the consumers' loops once the channel is drained.
    for (auto& t : producers) t.join();
    ch.Close();
    for (auto& t : threads) t.join();

    std::vector<int> seen(kProducers * kPerProducer, 0);
    for (const auto& items : got) {
      std::vector<int> last(kProducers, -1);
      for (int v : items) {
        seen[v]++;
        // An item encodes its producer and position: 2005 is item 5 of producer 2. Starting last
        // at -1 lets item 0 pass.
        EXPECT_GT(v % kPerProducer, last[v / kPerProducer]);
        last[v / kPerProducer] = v % kPerProducer;
      }
    }
    for (size_t i = 0; i < seen.size(); i++) ASSERT_EQ(seen[i], 1) << "item " << i;
  }
}

}  // namespace
}  // namespace tarn
