// SpinUntil: a short busy wait in front of a blocking one.
//
// A thread that blocks sleeps in the kernel, and waking it costs a system
// call, a trip through the scheduler and, on a virtual machine whose idle
// processors halt, an interrupt to bring a processor back: far more than a
// hand-over that comes a few microseconds later. The channel spins here
// briefly, reading its state without its lock, before it blocks.
#pragma once

#include <chrono>

namespace tarn {

// How long SpinUntil spins before it gives up.
inline constexpr std::chrono::microseconds kSpinTime{50};

// Calls done() until it returns true or kSpinTime has passed; returns its
// last result. done must be cheap and must not block.
template <class Done>
bool SpinUntil(Done done) {
  const auto until = std::chrono::steady_clock::now() + kSpinTime;
  for (int i = 0;; ++i) {
    if (done()) return true;
    if ((i & 63) == 63 && std::chrono::steady_clock::now() >= until) return false;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

}  // namespace tarn
