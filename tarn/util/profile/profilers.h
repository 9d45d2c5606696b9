// The platform profilers behind the profiling switches. Builds that link
// gperftools (TARN_HAVE_GPERFTOOLS) use its processor-time sampler and
// tcmalloc's sampled heap; other builds (the sanitizer ones) have neither and
// write a one-line note into the profile file instead, so the file still says
// why it holds no profile. Called by the thread that owns the profile handle.
#pragma once

#include <string>

#include "tarn/util/profile/output_file.h"

namespace tarn {

// The note a profile file holds when no profiler of its kind is built in.
extern const char* const kNoCPUProfilerNote;
extern const char* const kNoMemoryProfilerNote;

// Starts processor-time sampling into the file at path, which the caller has
// just created. The sampler opens the path itself and owns what goes into it.
// Raises an IoError when the sampler does not start (for instance when
// it already runs in this process). Does nothing without a profiler.
void StartCpuProfiler(const std::string& path);

// Stops sampling and lets the sampler finish its file. Without a profiler,
// writes kNoCPUProfilerNote into file instead.
void StopCpuProfiler(OutputFile& file);

// Writes the heap sample of the objects alive now (tcmalloc's text heap
// profile), or kNoMemoryProfilerNote without a profiler.
void WriteMemoryProfile(OutputFile& file);

}  // namespace tarn
