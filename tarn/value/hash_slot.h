// The lazily filled hash of a value. Filled at most once with the value's
// digest and shared by every copy of the value. Any number of threads may
// call Get and Set at once: the first Set publishes the digest, later ones
// are ignored (every writer stores the same digest), and a reader never
// sees a half-written digest.
#pragma once

#include <atomic>
#include <cstdint>

#include "tarn/hash/hash.h"

namespace tarn {

class HashSlot {
 public:
  HashSlot() = default;
  HashSlot(const HashSlot&) = delete;
  HashSlot& operator=(const HashSlot&) = delete;

  // Returns true and stores the digest in *out when the slot is filled.
  bool Get(Hash* out) const {
    if (state_.load(std::memory_order_acquire) != kReady) return false;
    *out = h_;
    return true;
  }

  bool IsSet() const { return state_.load(std::memory_order_acquire) == kReady; }

  // Fills the slot with h unless another thread is filling or has filled it.
  void Set(const Hash& h) const {
    // A filled slot, the common case when a decoded or encoded value is
    // hashed again, costs a load rather than a locked exchange.
    if (state_.load(std::memory_order_relaxed) != kEmpty) return;
    uint8_t expected = kEmpty;
    if (!state_.compare_exchange_strong(expected, kWriting, std::memory_order_acquire)) return;
    h_ = h;
    state_.store(kReady, std::memory_order_release);
  }

 private:
  static constexpr uint8_t kEmpty = 0, kWriting = 1, kReady = 2;
  mutable std::atomic<uint8_t> state_{kEmpty};
  mutable Hash h_;
};

}  // namespace tarn
