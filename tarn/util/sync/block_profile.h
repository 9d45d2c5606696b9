// The blocking profile: how long threads waited on locks and channels, and
// where. The primitives of util/sync report each wait that actually blocked
// through RecordBlock while recording is on; WriteBlockProfile prints the
// totals per (kind, call site, thread) in the text format of
// docs/block-profile.md. Every function here is safe to call from any thread.
//
// While recording is off a primitive pays one relaxed atomic load per wait it
// could not avoid, and nothing at all on its uncontended fast path.
#pragma once

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>

#include "tarn/base/internal/source_location.h"

namespace tarn {

namespace internal {
inline std::atomic<bool> blockProfileOn{false};
}  // namespace internal

// Turns recording of blocking events on or off. Turning it off keeps what
// was recorded; turning it on again adds to it.
void SetBlockProfileEnabled(bool on);

// True while recording is on.
inline bool BlockProfileEnabled() {
  return internal::blockProfileOn.load(std::memory_order_relaxed);
}

// Adds one wait of `waited` by the calling thread at `where` to the profile,
// under the kind `what`. Does nothing while recording is off.
// REQUIRES: `what` points to a string that lives as long as the process (a
// literal); the kinds the primitives use are "mutex", "shared-mutex",
// "shared-mutex-read", "channel-send", "channel-receive" and "wait-group".
void RecordBlock(const char* what, std::source_location where, std::chrono::nanoseconds waited);

// Writes the recorded totals: a header line, then one line per
// (kind, site, thread), largest total wait first. See docs/block-profile.md.
void WriteBlockProfile(std::ostream& os);

// Forgets everything recorded so far (recording stays as it was).
void ResetBlockProfile();

// Names the calling thread in the profile (whitespace becomes '_'). A thread
// that never names itself appears as "main" (the process's first thread) or
// "tid-N" with its kernel thread id.
void SetThreadName(const std::string& name);

// Measures one wait for the profile: started before blocking, Finish() (or
// the destructor) records it once. Inert when recording was off at start.
class BlockTimer {
 public:
  BlockTimer(const char* what, std::source_location where)
      : what_(what), where_(where), on_(BlockProfileEnabled()) {
    if (on_) start_ = std::chrono::steady_clock::now();
  }
  BlockTimer(const BlockTimer&) = delete;
  BlockTimer& operator=(const BlockTimer&) = delete;
  ~BlockTimer() { Finish(); }

  void Finish() {
    if (!on_) return;
    on_ = false;
    RecordBlock(what_, where_, std::chrono::steady_clock::now() - start_);
  }

 private:
  const char* what_;
  std::source_location where_;
  bool on_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace tarn
