#include "tools/valuebench/valuebench.h"

int main(int argc, char** argv) { return tarn::valuebench::Main(argc, argv); }
