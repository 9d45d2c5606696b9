#include "tools/valuebench/switches.h"

#include <unistd.h>

#include <boost/program_options/errors.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/program_options/value_semantic.hpp>
#include <boost/program_options/variables_map.hpp>
#include <limits>

#include "absl/strings/str_format.h"
#include <sstream>

namespace tarn::valuebench {

namespace po = boost::program_options;

namespace {

// An unsigned 64-bit switch value. Its own type so that the parse below,
// found by argument-dependent lookup, replaces the stock conversion, which
// takes "-1" for 18446744073709551615.
struct UnsignedSwitch {
  uint64_t value;
};

// Accepts decimal digits only, up to 2^64-1.
void validate(boost::any& v, const std::vector<std::string>& values, UnsignedSwitch*, int) {
  po::validators::check_first_occurrence(v);
  const std::string& s = po::validators::get_single_string(values);
  if (s.empty()) throw po::invalid_option_value(s);
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') throw po::invalid_option_value(s);
    auto digit = static_cast<uint64_t>(c - '0');
    if (n > (std::numeric_limits<uint64_t>::max() - digit) / 10) throw po::invalid_option_value(s);
    n = n * 10 + digit;
  }
  v = boost::any(UnsignedSwitch{n});
}

constexpr uint64_t kDefaultCount = 100000;
constexpr uint64_t kDefaultBlobSize = 33554432;

UnsignedSwitch countValue{kDefaultCount};
UnsignedSwitch blobSizeValue{kDefaultBlobSize};

// Long names with one dash or two, values adjacent after '=' or in the next
// argument, the one short switch -h; no prefixes of names, no bundling.
constexpr int kStyle =
    po::command_line_style::allow_long | po::command_line_style::long_allow_adjacent |
    po::command_line_style::long_allow_next | po::command_line_style::allow_long_disguise |
    po::command_line_style::allow_short | po::command_line_style::allow_dash_for_short |
    po::command_line_style::short_allow_next;

po::typed_value<UnsignedSwitch>* UnsignedValue(UnsignedSwitch* into, uint64_t dflt) {
  return po::value<UnsignedSwitch>(into)
      ->default_value(UnsignedSwitch{dflt}, std::to_string(dflt))
      ->value_name("N");
}

// -h stays out of the process-wide set: it is the parser's own switch.
const po::options_description& HelpSwitch() {
  static const po::options_description* set = [] {
    auto* s = new po::options_description("");
    s->add_options()("help,h", "print this usage text and exit");
    return s;
  }();
  return *set;
}

// One flat list, so that the usage text shows no group breaks.
po::options_description EverySwitch() {
  po::options_description all(
      "switches (each as -name VALUE, -name=VALUE, --name VALUE or --name=VALUE)");
  for (const auto& opt : CommandLine().options()) all.add(opt);
  for (const auto& opt : HelpSwitch().options()) all.add(opt);
  return all;
}

}  // namespace

po::options_description& CommandLine() {
  static po::options_description* set = [] {
    auto* s = new po::options_description("");
    auto add = s->add_options();
    add("count", UnsignedValue(&countValue, kDefaultCount), "number of elements");
    add("blobsize", UnsignedValue(&blobSizeValue, kDefaultBlobSize), "size of blob of create");
    return s;
  }();
  return *set;
}

ParseResult ParseCommandLine(const std::vector<std::string>& args) {
  po::options_description all = EverySwitch();
  po::variables_map vm;
  try {
    po::parsed_options parsed = po::command_line_parser(args).options(all).style(kStyle).run();
    // The parser hands arguments that are no switch over as positional ones
    // and storing drops them; nothing here takes any.
    std::vector<std::string> stray =
        po::collect_unrecognized(parsed.options, po::include_positional);
    if (!stray.empty()) return {ParseStatus::kBad, "unexpected argument '" + stray.front() + "'"};
    po::store(parsed, vm);
  } catch (const po::error& e) {
    return {ParseStatus::kBad, e.what()};
  }
  if (vm.count("help") != 0) return {ParseStatus::kHelp, ""};
  po::notify(vm);
  return {ParseStatus::kRun, ""};
}

std::string UsageText() {
  std::ostringstream os;
  os << "usage: valuebench [switches]\n" << EverySwitch();
  return os.str();
}

std::string SizeProblem(uint64_t count, uint64_t blob_size, uint64_t memory) {
  auto too_large = [memory](const char* name, uint64_t value, uint64_t per, const char* unit,
                            const char* largest) -> std::string {
    const uint64_t most = memory / per;
    if (value <= most) return "";
    return absl::StrFormat(
        "-%s %d is too large: a run holds about %d bytes per %s and this machine has %d bytes of "
        "memory, so the largest %s is %d",
        name, value, per, unit, memory, largest, most);
  };
  std::string problem = too_large("count", count, kBytesPerCountedElement, "element", "count");
  if (problem.empty())
    problem = too_large("blobsize", blob_size, kBytesPerBlobByte, "blob byte", "blob size");
  return problem;
}

uint64_t PhysicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

uint64_t CountSwitch() { return countValue.value; }
uint64_t BlobSizeSwitch() { return blobSizeValue.value; }

}  // namespace tarn::valuebench
