// WaitGroup: waits for a counted set of tasks to finish. Add(n) before
// starting n tasks, Done() at the end of each, Wait() until the count is
// back to zero. Safe from any thread; a blocking Wait reports to the
// blocking profile as "wait-group" under the caller's site. The group must
// outlive every call on it, including the last Done.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include "absl/strings/str_format.h"
#include "tarn/base/internal/source_location.h"

#include "tarn/base/assertions.h"
#include "tarn/util/sync/block_profile.h"

namespace tarn {

class WaitGroup {
 public:
  WaitGroup() = default;
  WaitGroup(const WaitGroup&) = delete;
  WaitGroup& operator=(const WaitGroup&) = delete;

  // Adds n (which may be negative) to the count. Raises a Chk failure when
  // the count would drop below zero.
  void Add(int64_t n) {
    std::lock_guard<std::mutex> l(mu_);
    if (count_ + n < 0) {
      Chk.Fail(absl::StrFormat("WaitGroup count below zero: %lld", static_cast<long long>(count_ + n)));
    }
    count_ += n;
    if (count_ == 0) cv_.notify_all();
  }

  void Done() { Add(-1); }

  // Returns once the count is zero.
  void Wait(std::source_location where = std::source_location::current()) {
    std::unique_lock<std::mutex> l(mu_);
    if (count_ == 0) return;
    BlockTimer timer("wait-group", where);
    cv_.wait(l, [&] { return count_ == 0; });
    l.unlock();
    timer.Finish();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t count_ = 0;  // guarded by mu_
};

}  // namespace tarn
