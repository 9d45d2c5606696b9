// The profiling switches of a program: "cpuprofile", "memprofile" and
// "blockprofile" name files that receive a processor-time profile, a memory
// profile and a blocking-event profile of the run. The program registers the
// switches before it parses its command line, starts profiling right after,
// and stops the returned handle when it finishes normally; stopping writes
// the profiles. What each file holds and which tool reads it:
// docs/profiles.md.
//
// Registration, parsing and starting happen on the main thread at start-up;
// a handle is used by one thread at a time.
#pragma once

#include <boost/program_options/options_description.hpp>
#include <memory>
#include <string>

#include "tarn/util/profile/output_file.h"

namespace tarn {

// The values of the profiling switches; empty means "not asked for".
struct ProfileSwitches {
  std::string cpu_profile;
  std::string mem_profile;
  std::string block_profile;
};

// Registers "cpuprofile", "memprofile" and "blockprofile" (in that order) on
// flags, bound to the process-wide values that Switches returns; a parse
// stores them when its caller notifies the parsed values. Only the first
// call in a process registers; later calls do nothing, whatever set they get.
void RegisterProfileFlags(boost::program_options::options_description& flags);

// The process-wide switch values, as the last notified parse left them.
const ProfileSwitches& Switches();

// A running profile. Stop finishes each profile that was started and closes
// its file. Movable, not copyable; dropping a handle that was not stopped
// stops it.
class Prof {
 public:
  Prof() = default;
  Prof(Prof&&) = default;
  Prof& operator=(Prof&& other);  // stops this handle first
  Prof(const Prof&) = delete;
  Prof& operator=(const Prof&) = delete;
  ~Prof() { Stop(); }

  // In this order: writes the blocking-event profile, closes its file and
  // turns recording off; stops processor-time sampling, which flushes its
  // file, and closes it; writes the memory profile and closes its file.
  // Write and close errors are ignored. A second call does nothing.
  void Stop();

 private:
  friend Prof StartProfile(const ProfileSwitches& switches);

  std::unique_ptr<OutputFile> bp_;   // blocking-event profile
  std::unique_ptr<OutputFile> cpu_;  // processor-time profile
  std::unique_ptr<OutputFile> mem_;  // memory profile
};

// Starts what the non-empty fields of switches ask for, in this order:
// creates the block profile file and records every blocking event from now
// on; creates the cpu profile file and starts sampling into it; creates the
// memory profile file (the profile itself is taken at Stop). Files are
// created new or truncated, mode 0666 less the file-creation mask.
// Raises an IoError "open <path>: <reason>" when a file cannot
// be created (files created before it stay), or when the processor sampler
// cannot start. Always returns a handle; with every field empty it does
// nothing and neither does its Stop.
Prof StartProfile(const ProfileSwitches& switches);

// StartProfile(Switches()).
Prof MaybeStartProfile();

}  // namespace tarn
