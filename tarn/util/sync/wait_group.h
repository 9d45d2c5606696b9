// WaitGroup: waits for a counted set of tasks to finish. Add(n) before
// starting n tasks, Done() at the end of each, Wait() until the count is
// back to zero. Safe from any thread; a blocking Wait reports to the
// blocking profile as "wait-group" under the caller's site. The group must
// outlive every call on it, including the last Done.
#pragma once

#include <cstdint>

#include "absl/strings/str_format.h"
#include "tarn/base/assertions.h"
#include "tarn/base/internal/source_location.h"
#include "tarn/util/sync/block_profile.h"
#include "tarn/util/sync/mutex.h"

namespace tarn {

class WaitGroup {
 public:
  WaitGroup() = default;
  WaitGroup(const WaitGroup&) = delete;
  WaitGroup& operator=(const WaitGroup&) = delete;

  // Adds n (which may be negative) to the count. Raises a Chk failure when
  // the count would drop below zero.
  void Add(int64_t n) {
    MutexLock l(mu_);
    if (count_ + n < 0) {
      Chk.Fail(
          absl::StrFormat("WaitGroup count below zero: %lld", static_cast<long long>(count_ + n)));
    }
    count_ += n;
    if (count_ == 0) cv_.SignalAll();
  }

  void Done() { Add(-1); }

  // Returns once the count is zero.
  void Wait(std::source_location where = std::source_location::current()) {
    MutexLock l(mu_, where);
    if (count_ == 0) return;
    BlockTimer timer("wait-group", where);
    while (count_ != 0) cv_.Wait(&mu_);
    timer.Finish();
  }

 private:
  Mutex mu_;
  CondVar cv_;
  int64_t count_ ABSL_GUARDED_BY(mu_) = 0;
};

}  // namespace tarn
