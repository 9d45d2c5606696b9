// Channel<T>: a blocking, closable first-in-first-out queue of fixed
// capacity, the one queue type between the project's threads.
//
// Send blocks while the channel is full; with capacity 0 it is a hand-over
// and returns only once a receiver has taken the item. Receive blocks while
// the channel is empty and open; after Close it returns the items still in
// the channel, then std::nullopt for ever. Sending on a closed channel is a
// programming error and raises a Chk failure. Items are delivered in the
// order their Sends began, each exactly once.
//
// A Send already waiting when the channel is closed is not failed: it counts
// as sent before the close, its item is delivered to a receiver that drains
// the channel, and it returns when it would have had the channel stayed open.
//
// All operations are safe from any number of threads at once. The channel
// must outlive every call on it; it is usually shared through a shared_ptr.
// A wait spins for a few tens of microseconds (spin.h) before it sleeps.
// Waits are reported to the blocking profile as "channel-send" or
// "channel-receive" under the caller's site.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "tarn/base/assertions.h"
#include "tarn/base/internal/source_location.h"
#include "tarn/util/sync/block_profile.h"
#include "tarn/util/sync/mutex.h"
#include "tarn/util/sync/spin.h"

namespace tarn {

template <class T>
class Channel {
 public:
  explicit Channel(size_t capacity) : capacity(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Puts item at the back, then waits until the channel holds at most
  // capacity items up to and including it (capacity 0: until it is taken).
  // Raises a Chk failure when the channel is closed.
  void Send(T item, std::source_location where = std::source_location::current()) {
    uint64_t ticket;
    bool accepted;
    {
      MutexLock l(mu_, where);
      CheckOpen(where);
      items_.push_back(std::move(item));
      ticket = sent_++;
      sent_seen_.store(sent_, std::memory_order_release);
      accepted = Accepted(ticket);
    }
    // Signalled after unlocking, so the woken receiver does not at once
    // block on mu_ again. The caller keeps the channel alive meanwhile.
    recv_cv_.Signal();
    if (accepted) return;
    BlockTimer timer("channel-send", where);
    // A receiver that is awake takes the item within microseconds: spin
    // for that before sleeping.
    const bool taken = SpinUntil(
        [&] { return ticket < received_seen_.load(std::memory_order_acquire) + capacity; });
    if (!taken) {
      MutexLock l(mu_, where);
      waiting_senders_++;
      while (!Accepted(ticket)) send_cv_.Wait(&mu_);
      waiting_senders_--;
    }
  }

  // Sends without waiting: true and item moved from when the channel has
  // room now (capacity 0: when a receiver is waiting that no earlier item is
  // promised to); false and item untouched otherwise. Raises a Chk failure
  // when the channel is closed.
  bool TrySend(T&& item, std::source_location where = std::source_location::current()) {
    MutexLock l(mu_, where);
    CheckOpen(where);
    // With capacity 0 an item fits only if a waiting receiver is left for it
    // once each item queued before it has had one.
    if (items_.size() >= (capacity > 0 ? capacity : waiting_receivers_)) return false;
    items_.push_back(std::move(item));
    sent_++;
    sent_seen_.store(sent_, std::memory_order_release);
    recv_cv_.Signal();
    return true;
  }

  // The front item, waiting while the channel is empty and open; nullopt
  // once the channel is closed and empty.
  std::optional<T> Receive(std::source_location where = std::source_location::current()) {
    {
      MutexLock l(mu_, where);
      if (!items_.empty() || closed_) return TakeFront();
    }
    BlockTimer timer("channel-receive", where);
    // An item that comes within microseconds is taken without sleeping.
    SpinUntil([&] {
      return sent_seen_.load(std::memory_order_acquire) >
                 received_seen_.load(std::memory_order_acquire) ||
             closed_seen_.load(std::memory_order_acquire);
    });
    MutexLock l(mu_, where);
    waiting_receivers_++;
    while (items_.empty() && !closed_) recv_cv_.Wait(&mu_);
    waiting_receivers_--;
    return TakeFront();
  }

  // The front item if there is one now, else nullopt (open or closed).
  std::optional<T> TryReceive() {
    MutexLock l(mu_);
    return TakeFront();
  }

  // Closes the channel and wakes every waiting receiver. Idempotent.
  void Close() {
    MutexLock l(mu_);
    closed_ = true;
    closed_seen_.store(true, std::memory_order_release);
    recv_cv_.SignalAll();
  }

  bool Closed() const {
    MutexLock l(mu_);
    return closed_;
  }

  // Items in the channel now, including those of Sends still waiting.
  size_t Len() const {
    MutexLock l(mu_);
    return items_.size();
  }

  size_t Capacity() const { return capacity; }

 private:
  // The item sent with `ticket` counts as accepted once at most capacity
  // items are ahead of it or it has been taken.
  bool Accepted(uint64_t ticket) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    return ticket < received_ + capacity;
  }

  void CheckOpen(std::source_location where) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    if (closed_) Chk.Fail("send on closed channel", Msg(where));
  }

  std::optional<T> TakeFront() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    if (items_.empty()) return std::nullopt;
    std::optional<T> r(std::move(items_.front()));
    items_.pop_front();
    received_++;
    received_seen_.store(received_, std::memory_order_release);
    if (waiting_senders_ > 0) send_cv_.SignalAll();
    return r;
  }

  const size_t capacity;
  mutable Mutex mu_;
  // Copies of sent_, received_ and closed_ that spinning threads read
  // without the lock; written under it.
  std::atomic<uint64_t> sent_seen_{0}, received_seen_{0};
  std::atomic<bool> closed_seen_{false};
  CondVar send_cv_;
  CondVar recv_cv_;
  // Every sent item not yet received, including those whose Send still
  // waits: items_.size() == sent_ - received_.
  std::deque<T> items_ ABSL_GUARDED_BY(mu_);
  uint64_t sent_ ABSL_GUARDED_BY(mu_) = 0;
  uint64_t received_ ABSL_GUARDED_BY(mu_) = 0;
  size_t waiting_senders_ ABSL_GUARDED_BY(mu_) = 0;
  size_t waiting_receivers_ ABSL_GUARDED_BY(mu_) = 0;
  bool closed_ ABSL_GUARDED_BY(mu_) = false;
};

}  // namespace tarn
