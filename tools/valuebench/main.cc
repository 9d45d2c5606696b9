/*
 * Hands the process arguments to the benchmark's Main through RunProgram.
 */
#include "tools/common/program.h"
#include "tools/valuebench/valuebench.h"

int main(int argc, char** argv) {
  return tarn::tools::RunProgram("valuebench", tarn::valuebench::Main, argc, argv);
}
