// The program's command line: one process-wide switch set holding "count"
// and "blobsize" (and whatever else is registered on it before parsing, such
// as the profiling switches), and a parse that reports instead of exiting,
// so that Main decides the exit status and tests can parse freely.
//
// A switch is written -name VALUE, -name=VALUE, --name VALUE or
// --name=VALUE; names must be given in full. -h, -help and --help ask for the
// usage text. Start-up code on the main thread only.
#pragma once

#include <boost/program_options/options_description.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace tarn::valuebench {

// The process-wide switch set, with "count" (default 100000) and "blobsize"
// (default 33554432) registered on first use.
boost::program_options::options_description& CommandLine();

enum class ParseStatus {
  kRun,   // switches stored; go on
  kHelp,  // usage asked for: print it to standard output, exit 0
  kBad,   // unknown or malformed switch, or a stray argument: print
          // problem and usage to standard error, exit 2
};

struct ParseResult {
  ParseStatus status;
  std::string problem;  // for bad: one line naming what was wrong
};

// Parses args (the command line without the program name) against
// CommandLine(). On run, stores every switch's value, given or default, where
// the switch set binds it; on help or bad, stores nothing.
ParseResult ParseCommandLine(const std::vector<std::string>& args);

// "usage: valuebench [switches]" and every switch of CommandLine() with its
// default and help text, then -h; ends with a newline.
std::string UsageText();

// The values of "count" and "blobsize" after the last successful parse.
uint64_t CountSwitch();
uint64_t BlobSizeSwitch();

}  // namespace tarn::valuebench
