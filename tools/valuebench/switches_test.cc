/*
 * Exercises the parser, the usage text and the size check on the one process-wide switch set.
 * Stored values outlive each test, so a test that reads them parses first instead of relying on
 * what another test left behind. Accepted input is judged by the stored values, refused input by
 * the status and a piece of the problem text.
 */
#include "tools/valuebench/switches.h"

#include <gtest/gtest.h>

#include "tarn/util/profile/profile.h"

namespace tarn::valuebench {
namespace {

// The program registers the profiling switches before it parses; so do the
// tests, on the same process-wide set.
ParseResult Parse(const std::vector<std::string>& args) {
  // Runs on every call, which works only because registering again adds nothing;
  // ProfileSwitchesRegisterOnlyOnce below checks that.
  RegisterProfileFlags(CommandLine());
  return ParseCommandLine(args);
}

TEST(Switches, EveryWrittenFormSetsTheValue) {
  std::vector<std::vector<std::string>> forms = {
      {"-count", "5"},
      {"-count=5"},
      {"--count=5"},
      {"--count", "5"},
  };
  for (const auto& args : forms) {
    ParseResult r = Parse(args);
    // Ends the test on a refused parse, since the values read next would then be left over from an
    // earlier one.
    ASSERT_EQ(r.status, ParseStatus::kRun) << args[0] << ": " << r.problem;
    EXPECT_EQ(CountSwitch(), 5u) << args[0];
    EXPECT_EQ(BlobSizeSwitch(), 33554432u) << args[0];
  }
  // Mixes the written forms in one command line and takes both ends of the range: 2^64-1 for the
  // blob size and 0 for the count.
  ASSERT_EQ(Parse({"-blobsize", "18446744073709551615", "--cpuprofile=c", "-memprofile", "m",
                   "--blockprofile", "b", "-count=0"})
                .status,
            ParseStatus::kRun);
  EXPECT_EQ(BlobSizeSwitch(), 18446744073709551615u);
  EXPECT_EQ(CountSwitch(), 0u);
  EXPECT_EQ(Switches().cpu_profile, "c");
  EXPECT_EQ(Switches().mem_profile, "m");
  EXPECT_EQ(Switches().block_profile, "b");
}

TEST(Switches, EachParseStartsFromTheDefaults) {
  ASSERT_EQ(Parse({"-count=7", "-cpuprofile=c"}).status, ParseStatus::kRun);
  // With no arguments the defaults are written over the 7 and the "c" stored just before.
  ASSERT_EQ(Parse({}).status, ParseStatus::kRun);
  EXPECT_EQ(CountSwitch(), 100000u);
  EXPECT_EQ(BlobSizeSwitch(), 33554432u);
  EXPECT_EQ(Switches().cpu_profile, "");
}

TEST(Switches, BadArgumentsAreReportedAndStoreNothing) {
  // 7 is neither the default nor a value in any case below, so the last check can tell that no
  // refused parse changed it.
  ASSERT_EQ(Parse({"-count=7"}).status, ParseStatus::kRun);
  struct Case {
    std::vector<std::string> args;
    std::string problem;  // a piece of the problem line
  };
  // The digit loop refuses 18446744073709551616 at its last digit: n is then 1844674407370955161,
  // above (2^64-1 - 6) / 10 = 1844674407370955160. After "--" everything is positional, so
  // "-count=5" counts as a stray argument there. A repeated switch is an error; the last one does
  // not win.
  std::vector<Case> cases = {
      {{"-nosuch"}, "'-nosuch'"},
      {{"-count", "abc"}, "'abc'"},
      {{"-count", "-1"}, "'-1'"},
      {{"-count=+5"}, "'+5'"},
      {{"-count=0x10"}, "'0x10'"},
      {{"-count=18446744073709551616"}, "'18446744073709551616'"},
      {{"-count="}, "count"},
      {{"-count"}, "count"},
      {{"-cou=5"}, "'-cou=5'"},  // no prefixes
      {{"-count=5", "stray"}, "'stray'"},
      {{"--", "-count=5"}, "'-count=5'"},
      {{"-count=5", "-count=6"}, "count"},
      {{"-h=1"}, "help"},
  };
  for (const auto& c : cases) {
    ParseResult r = Parse(c.args);
    EXPECT_EQ(r.status, ParseStatus::kBad) << c.args[0];
    EXPECT_NE(r.problem.find(c.problem), std::string::npos) << r.problem;
    EXPECT_EQ(r.problem.find('\n'), std::string::npos) << r.problem;
  }
  EXPECT_EQ(CountSwitch(), 7u);
}

TEST(Switches, HelpInEachForm) {
  for (const char* h : {"-h", "-help", "--help"}) {
    EXPECT_EQ(Parse({h}).status, ParseStatus::kHelp) << h;
    // A valid switch beside it does not outweigh the help request; the parse returns before
    // notify, so the 3 is not stored.
    EXPECT_EQ(Parse({"-count=3", h}).status, ParseStatus::kHelp) << h;
  }
}

TEST(Switches, ProfileSwitchesRegisterOnlyOnce) {
  RegisterProfileFlags(CommandLine());
  RegisterProfileFlags(CommandLine());
  std::vector<std::string> names;
  for (const auto& opt : CommandLine().options()) names.push_back(opt->long_name());
  // "count" and "blobsize" come first because CommandLine adds them while creating the set, before
  // a caller can register more.
  EXPECT_EQ(names, (std::vector<std::string>{"count", "blobsize", "cpuprofile", "memprofile",
                                             "blockprofile"}));
}

TEST(Switches, UsageShowsEverySwitchWithItsDefaultAndHelp) {
  RegisterProfileFlags(CommandLine());
  std::string usage = UsageText();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(usage.rfind("usage: valuebench", 0), 0u) << usage;
  for (const char* piece :
       {"--count N (=100000)", "number of elements", "--blobsize N (=33554432)",
        "size of blob of create", "--cpuprofile FILE", "write cpu profile to file",
        "--memprofile FILE", "write memory profile to this file", "--blockprofile FILE",
        "write block profile to this file", "-h [ --help ]"}) {
    EXPECT_NE(usage.find(piece), std::string::npos) << piece << "\n" << usage;
  }
  EXPECT_EQ(usage.back(), '\n');
}

// Huge counts once ended in "vector::reserve" or "std::bad_alloc"; now the
// run is refused naming the switch, its value and the largest that fits.
TEST(Switches, SizesBeyondTheMachineNameTheSwitchAndTheLimit) {
  // 24 GiB, or 25769803776 bytes, passed in so that the results do not depend on the machine
  // running the test.
  const uint64_t memory = uint64_t{24} << 30;
  EXPECT_EQ(SizeProblem(100000, 33554432, memory), "");
  // Both sizes sit exactly on their limits, which are still accepted.
  EXPECT_EQ(SizeProblem(memory / kBytesPerCountedElement, memory / kBytesPerBlobByte, memory), "");
  // 25769803776 / 512 = 50331648 is the largest count the message has to name.
  EXPECT_EQ(SizeProblem(1000000000000, 0, memory),
            "-count 1000000000000 is too large: a run holds about 512 bytes per element and this "
            "machine has 25769803776 bytes of memory, so the largest count is 50331648");
  // The count is checked first and hides a blob problem, so it is kept at 1 here. The blob size is
  // 2^40, and its limit of 6442450944 is a quarter of the memory.
  const std::string blob = SizeProblem(1, uint64_t{1} << 40, memory);
  EXPECT_EQ(blob.rfind("-blobsize 1099511627776 is too large", 0), 0u) << blob;
  EXPECT_NE(blob.find("the largest blob size is 6442450944"), std::string::npos) << blob;
  EXPECT_EQ(blob.find_first_of("\r\t"), std::string::npos);
}

}  // namespace
}  // namespace tarn::valuebench
