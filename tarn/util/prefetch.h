// Line: asks the processor to bring the cache line at an address into its
// caches, ahead of a load that would otherwise wait for memory.
//
// Loops that look up many keys in tables larger than the caches issue this
// for every key first, then do the lookups: the misses then overlap instead
// of each one waiting for the last (a locked instruction, as every mutex and
// shared_ptr copy has, waits for the loads before it). Purely a hint; safe on
// any address, including null and freed memory.
#pragma once

namespace tarn {

// A read prefetch of the line at p (none for null). On x86 an asm
// statement, which the compiler keeps: GCC drops __builtin_prefetch calls
// that sit under a condition inside inlined loops.
inline void Line(const void* p) {
  if (p == nullptr) return;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p);
#endif
}

}  // namespace tarn
