// Allocations made through operator new on the calling thread, counted by
// the benchmark binary's own operator new (alloc_count.cc). For benchmarks
// that show a step allocates nothing per item: read the count before and
// after the step.
#pragma once

#include <cstdint>

namespace tarn::bench {

// operator new calls (all forms but the aligned ones) made so far on this
// thread.
uint64_t AllocationsOnThisThread();

}  // namespace tarn::bench
