#include "tarn/util/profile/profile.h"

#include <boost/program_options/value_semantic.hpp>

#include "tarn/base/check_error.h"
#include "tarn/util/profile/profilers.h"
#include "tarn/util/sync/block_profile.h"

namespace tarn {

namespace po = boost::program_options;

namespace {

ProfileSwitches theSwitches;
bool flagsRegistered = false;

// An empty default so that every parse resets a switch it was not given.
po::typed_value<std::string>* fileSwitch(std::string* into) {
  return po::value<std::string>(into)->default_value(std::string(), "")->value_name("FILE");
}

std::unique_ptr<outputFile> createOrRaise(const std::string& path) {
  auto [file, err] = outputFile::Create(path);
  PanicIfError(err);
  return std::move(file);
}

}  // namespace

void RegisterProfileFlags(po::options_description& flags) {
  if (flagsRegistered) return;
  flagsRegistered = true;
  auto add = flags.add_options();
  add("cpuprofile", fileSwitch(&theSwitches.cpuProfile), "write cpu profile to file");
  add("memprofile", fileSwitch(&theSwitches.memProfile), "write memory profile to this file");
  add("blockprofile", fileSwitch(&theSwitches.blockProfile), "write block profile to this file");
}

const ProfileSwitches& Switches() { return theSwitches; }

prof StartProfile(const ProfileSwitches& switches) {
  prof p;
  if (!switches.blockProfile.empty()) {
    p.bp = createOrRaise(switches.blockProfile);
    SetBlockProfileEnabled(true);
  }
  if (!switches.cpuProfile.empty()) {
    p.cpu = createOrRaise(switches.cpuProfile);
    startCPUProfiler(switches.cpuProfile);
  }
  if (!switches.memProfile.empty()) {
    p.mem = createOrRaise(switches.memProfile);
  }
  return p;
}

prof MaybeStartProfile() { return StartProfile(theSwitches); }

prof& prof::operator=(prof&& other) {
  if (this != &other) {
    Stop();
    bp = std::move(other.bp);
    cpu = std::move(other.cpu);
    mem = std::move(other.mem);
  }
  return *this;
}

void prof::Stop() {
  if (bp) {
    WriteBlockProfile(bp->Stream());
    bp->Close();
    bp.reset();
    SetBlockProfileEnabled(false);
  }
  if (cpu) {
    stopCPUProfiler(*cpu);
    cpu->Close();
    cpu.reset();
  }
  if (mem) {
    writeMemoryProfile(*mem);
    mem->Close();
    mem.reset();
  }
}

}  // namespace tarn
