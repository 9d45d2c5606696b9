#include "tools/valuebench/valuebench.h"

#include <string>
#include <vector>

#include "tarn/util/profile/heap_sampling.h"
#include "tarn/util/profile/profile.h"
#include "tools/valuebench/collection_tests.h"
#include "tools/valuebench/report.h"
#include "tools/valuebench/switches.h"

namespace tarn::valuebench {

namespace {

// Flushed line by line: a full run takes minutes and the rows should show
// up as they are measured, also through a pipe.
void Emit(std::FILE* out, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace

void RunBenchmarks(std::FILE* out, const Counts& counts, uint64_t blob_size) {
  const auto& tests = CollectionTests();
  for (size_t i = 0; i < kCollectionKinds; i++) {
    bool any = false;
    for (CollectionTestFn fn : tests[i]) any = any || fn != nullptr;
    if (!any) continue;
    Emit(out, CollectionHeaderLine(kCollectionTypes[i], counts.build_count, counts.insert_count));
    for (size_t j = 0; j < kElementKinds; j++) {
      if (tests[i][j] == nullptr) continue;
      CollectionDurations d = tests[i][j](counts);
      uint64_t build_size = counts.build_count * kElementSizes[j];
      uint64_t incr_size = counts.insert_count * kElementSizes[j];
      Emit(out,
           CollectionRowLine(kElementTypes[j], Rate(d.build_duration, build_size),
                             Rate(d.read_duration, build_size), Rate(d.incr_duration, incr_size)));
    }
    Emit(out, "\n");
  }
  if (BlobTestFn blob = BlobTest()) {
    Emit(out, BlobHeaderLine(blob_size));
    BlobDurations d = blob(blob_size);
    Emit(out, BlobRowLine(Rate(d.build_duration, blob_size), Rate(d.read_duration, blob_size)));
  }
}

int Main(int argc, char** argv) {
  RegisterProfileFlags(CommandLine());
  std::vector<std::string> args;
  for (int k = 1; k < argc; k++) args.emplace_back(argv[k]);
  ParseResult parsed = ParseCommandLine(args);
  switch (parsed.status) {
    case ParseStatus::kHelp:
      Emit(stdout, UsageText());
      return 0;
    case ParseStatus::kBad:
      Emit(stderr, "valuebench: " + parsed.problem + "\n" + UsageText());
      return 2;
    case ParseStatus::kRun:
      break;
  }
  // Sizes the machine cannot hold are refused up front with what was too
  // large, rather than failing in an allocation with a bare "bad_alloc".
  if (std::string problem = SizeProblem(CountSwitch(), BlobSizeSwitch(), PhysicalMemory());
      !problem.empty()) {
    Emit(stderr, "valuebench: " + problem + "\n");
    return 2;
  }
  MaybeRestartForHeapSampling(argc, argv);
  Counts counts = CountsFor(CountSwitch());
  Prof p = MaybeStartProfile();
  RunBenchmarks(stdout, counts, BlobSizeSwitch());
  p.Stop();
  return 0;
}

}  // namespace tarn::valuebench
