#include "tools/valuebench/valuebench.h"

#include <string>
#include <vector>

#include "tools/valuebench/collection_tests.h"
#include "tools/valuebench/report.h"
#include "tools/valuebench/switches.h"
#include "tarn/util/profile/heap_sampling.h"
#include "tarn/util/profile/profile.h"

namespace tarn::valuebench {

namespace {

// Flushed line by line: a full run takes minutes and the rows should show
// up as they are measured, also through a pipe.
void emit(std::FILE* out, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace

void runBenchmarks(std::FILE* out, const Counts& counts, uint64_t blobSize) {
  const auto& tests = collectionTests();
  for (size_t i = 0; i < kCollectionKinds; i++) {
    bool any = false;
    for (collectionTestFn fn : tests[i]) any = any || fn != nullptr;
    if (!any) continue;
    emit(out, collectionHeaderLine(collectionTypes[i], counts.buildCount, counts.insertCount));
    for (size_t j = 0; j < kElementKinds; j++) {
      if (tests[i][j] == nullptr) continue;
      collectionDurations d = tests[i][j](counts);
      uint64_t buildSize = counts.buildCount * elementSizes[j];
      uint64_t incrSize = counts.insertCount * elementSizes[j];
      emit(out, collectionRowLine(elementTypes[j], rate(d.buildDuration, buildSize),
                                  rate(d.readDuration, buildSize), rate(d.incrDuration, incrSize)));
    }
    emit(out, "\n");
  }
  if (blobTestFn blob = blobTest()) {
    emit(out, blobHeaderLine(blobSize));
    blobDurations d = blob(blobSize);
    emit(out, blobRowLine(rate(d.buildDuration, blobSize), rate(d.readDuration, blobSize)));
  }
}

int Main(int argc, char** argv) {
  RegisterProfileFlags(CommandLine());
  std::vector<std::string> args;
  for (int k = 1; k < argc; k++) args.emplace_back(argv[k]);
  ParseResult parsed = ParseCommandLine(args);
  switch (parsed.status) {
    case ParseStatus::help:
      emit(stdout, UsageText());
      return 0;
    case ParseStatus::bad:
      emit(stderr, "valuebench: " + parsed.problem + "\n" + UsageText());
      return 2;
    case ParseStatus::run:
      break;
  }
  MaybeRestartForHeapSampling(argc, argv);
  Counts counts = countsFor(CountSwitch());
  prof p = MaybeStartProfile();
  runBenchmarks(stdout, counts, BlobSizeSwitch());
  p.Stop();
  return 0;
}

}  // namespace tarn::valuebench
