/*
 * Restarts the program once with tcmalloc's sampling period in the environment; the variable's
 * presence stops the new process from restarting again.
 */
#include "tarn/util/profile/heap_sampling.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tarn/util/profile/profile.h"

namespace tarn {

void MaybeRestartForHeapSampling([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#if TARN_HAVE_GPERFTOOLS
  if (Switches().mem_profile.empty()) return;
  if (std::getenv("TCMALLOC_SAMPLE_PARAMETER") != nullptr) return;
  if (setenv("TCMALLOC_SAMPLE_PARAMETER", kHeapSamplePeriod, 1) != 0) return;
  std::vector<char*> args(argv, argv + argc);
  // execv needs a null-terminated array.
  args.push_back(nullptr);
  // execv discards unwritten stdio buffers along with the old process image.
  std::fflush(nullptr);
  execv("/proc/self/exe", args.data());
  // Still here: the restart failed. Leave the environment as it came.
  unsetenv("TCMALLOC_SAMPLE_PARAMETER");
#endif
}

}  // namespace tarn
