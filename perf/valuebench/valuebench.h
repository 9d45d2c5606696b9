// The benchmark driver: parses the switches, runs the benchmark rows and
// prints the report. Single-threaded.
#pragma once

namespace tarn::valuebench {

// Runs the whole program; returns the process exit status.
int Main(int argc, char** argv);

}  // namespace tarn::valuebench
