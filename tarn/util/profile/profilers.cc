/*
 * Holds two sets of the same three functions, one of which is compiled in depending on
 * TARN_HAVE_GPERFTOOLS; the set without profilers starts nothing and writes its notes at stop.
 */
#include "tarn/util/profile/profilers.h"

#include "absl/strings/str_format.h"
#include "tarn/base/error.h"

#if TARN_HAVE_GPERFTOOLS
#include <gperftools/malloc_extension.h>
#include <gperftools/profiler.h>
#endif

namespace tarn {

const char* const kNoCPUProfilerNote =
    "no cpu profile: this build has no cpu profiler built in (gperftools is not linked)\n";
const char* const kNoMemoryProfilerNote =
    "no memory profile: this build has no memory profiler built in (gperftools is not linked)\n";

#if TARN_HAVE_GPERFTOOLS

void StartCpuProfiler(const std::string& path) {
  // ProfilerStart reports failure by returning 0.
  if (ProfilerStart(path.c_str()) == 0) {
    throw IoError(absl::StrFormat("cannot start the cpu profiler writing to %s", path));
  }
}

// The sampler writes through its own handle on the path, so the caller's file stays unused here.
void StopCpuProfiler(OutputFile&) { ProfilerStop(); }

void WriteMemoryProfile(OutputFile& file) {
  std::string sample;
  MallocExtension::instance()->GetHeapSample(&sample);
  file.Stream() << sample;
}

#else

void StartCpuProfiler(const std::string&) {}

void StopCpuProfiler(OutputFile& file) { file.Stream() << kNoCPUProfilerNote; }

void WriteMemoryProfile(OutputFile& file) { file.Stream() << kNoMemoryProfilerNote; }

#endif

}  // namespace tarn
