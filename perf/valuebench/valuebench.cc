/*
 * Does no work: ignores both arguments and returns status 0.
 */
#include "perf/valuebench/valuebench.h"

namespace tarn::valuebench {

int Main(int, char**) { return 0; }

}  // namespace tarn::valuebench
