/*
 * Binds three profile switches to one process-wide struct and runs the profiles they ask for. The
 * registered options write straight into that struct, so flags must be registered and parsed
 * before MaybeStartProfile reads it. A Prof then owns one output file per requested profile, and a
 * non-null file pointer tells Stop which profiles to finish.
 */
#include "tarn/util/profile/profile.h"

#include <boost/program_options/value_semantic.hpp>

#include "tarn/util/profile/profilers.h"
#include "tarn/util/sync/block_profile.h"

namespace tarn {

namespace po = boost::program_options;

namespace {

ProfileSwitches theSwitches;
bool flagsRegistered = false;

// An empty default so that every parse resets a switch it was not given.
po::typed_value<std::string>* FileSwitch(std::string* into) {
  return po::value<std::string>(into)->default_value(std::string(), "")->value_name("FILE");
}

std::unique_ptr<OutputFile> CreateOrRaise(const std::string& path) {
  return OutputFile::Create(path);
}

}  // namespace

void RegisterProfileFlags(po::options_description& flags) {
  if (flagsRegistered) return;
  flagsRegistered = true;
  auto add = flags.add_options();
  add("cpuprofile", FileSwitch(&theSwitches.cpu_profile), "write cpu profile to file");
  add("memprofile", FileSwitch(&theSwitches.mem_profile), "write memory profile to this file");
  add("blockprofile", FileSwitch(&theSwitches.block_profile), "write block profile to this file");
}

const ProfileSwitches& Switches() { return theSwitches; }

Prof StartProfile(const ProfileSwitches& switches) {
  Prof p;
  if (!switches.block_profile.empty()) {
    // Created before profiling is switched on, so a path that cannot be opened raises with block
    // profiling not yet enabled by this call.
    p.bp_ = CreateOrRaise(switches.block_profile);
    SetBlockProfileEnabled(true);
  }
  if (!switches.cpu_profile.empty()) {
    p.cpu_ = CreateOrRaise(switches.cpu_profile);
    StartCpuProfiler(switches.cpu_profile);
  }
  if (!switches.mem_profile.empty()) {
    // Only the file is opened now; the memory profile itself is written in Stop.
    p.mem_ = CreateOrRaise(switches.mem_profile);
  }
  return p;
}

Prof MaybeStartProfile() { return StartProfile(theSwitches); }

Prof& Prof::operator=(Prof&& other) {
  if (this != &other) {
    Stop();
    bp_ = std::move(other.bp_);
    cpu_ = std::move(other.cpu_);
    mem_ = std::move(other.mem_);
  }
  return *this;
}

// Each profile is written before its file is closed, as output after Close is dropped. Resetting
// the pointer makes a second Stop do nothing.
void Prof::Stop() {
  if (bp_) {
    WriteBlockProfile(bp_->Stream());
    bp_->Close();
    bp_.reset();
    SetBlockProfileEnabled(false);
  }
  if (cpu_) {
    StopCpuProfiler(*cpu_);
    cpu_->Close();
    cpu_.reset();
  }
  if (mem_) {
    WriteMemoryProfile(*mem_);
    mem_->Close();
    mem_.reset();
  }
}

}  // namespace tarn
