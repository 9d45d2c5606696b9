// Turning on tcmalloc's allocation sampling for a memory profile. tcmalloc
// reads its sampling period from TCMALLOC_SAMPLE_PARAMETER once, while the
// process starts and before main runs, and the period is 0 (no sampling, so
// an empty heap profile) unless the environment sets it. A program that was
// asked for a memory profile therefore sets the period and starts itself
// over from the beginning.
#pragma once

namespace tarn {

// The sampling period set for a memory profile: one sample per 512 KiB
// allocated on average, cheap enough to leave the run's timings intact.
inline constexpr const char* kHeapSamplePeriod = "524288";

// When the "memprofile" switch is set, the build links tcmalloc and the
// environment has no TCMALLOC_SAMPLE_PARAMETER, sets it to kHeapSamplePeriod
// and re-executes this program (/proc/self/exe) with argv; the new process
// finds the variable set and carries on. A period the user set, even 0, is
// left alone. Returns when no restart is needed, or when the restart fails
// (the run then goes on and its memory profile holds tcmalloc's note that
// sampling was off).
// REQUIRES: called from a program's main() path after its switches are
// parsed and before it has printed or started anything: on success the
// process image is replaced. argv holds argc entries.
void MaybeRestartForHeapSampling(int argc, char** argv);

}  // namespace tarn
