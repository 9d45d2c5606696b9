// The benchmark driver: parses the switches, starts the profiles they ask
// for, runs the benchmark rows, prints the report to standard output and
// stops the profiles. Single-threaded; call from main only.
#pragma once

#include <cstdio>

#include "tools/valuebench/tables.h"

namespace tarn::valuebench {

// Runs the whole program and returns the process exit status: 0 after a
// run or after printing the usage text for -h; 2 after printing a bad
// switch and the usage text to standard error. A failure raised by a test
// or by a profile file that cannot be created is not caught here (the
// process then ends with status 2). argv holds argc entries, argv[0] the
// program name.
int Main(int argc, char** argv);

// Runs every test that CollectionTests() and BlobTest() provide, in report
// order, writing the report to out as each line is known.
void RunBenchmarks(std::FILE* out, const Counts& counts, uint64_t blob_size);

}  // namespace tarn::valuebench
