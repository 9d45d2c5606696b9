// What every verb of `tarn` shares: the failure rule, interruption, and the
// registration of the verbs.
//
// A verb's body runs under RunVerb: a failure it raises becomes one line on
// standard error, "tarn VERB: <message>", and the status the verb declares
// for failures (1; `diff` uses 2 since 1 means "different"). SIGINT and
// SIGTERM set a flag that long verbs poll (ThrowIfInterrupted) so that they
// stop between two steps, leaving every database as it was or at a
// consistent new state; a second signal ends the process at once (which
// the stores survive as they survive a crash). Called from the main thread.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>

#include "tarn/base/error.h"

namespace tarn::cli {

// The status of an interrupted verb, as shells give a process ended by
// SIGINT.
inline constexpr int kInterruptedStatus = 130;

// Raised by ThrowIfInterrupted.
class Interrupted : public Error {
 public:
  Interrupted() : Error("interrupted") {}
};

// Runs body and returns its status; a failure gives failure_status after
// its line on stderr, an interruption kInterruptedStatus.
int RunVerb(const char* verb, const std::function<int()>& body, int failure_status = 1);

// Takes SIGINT and SIGTERM from now on into the flag below.
void CatchInterrupts();
bool InterruptRequested();
// Raises Interrupted when a signal came.
void ThrowIfInterrupted();

// The verbs; each adds its subcommand to app, whose callback sets *status.
void AddDatasetsVerb(CLI::App& app, int* status);
void AddShowVerb(CLI::App& app, int* status);
void AddLogVerb(CLI::App& app, int* status);
void AddDiffVerb(CLI::App& app, int* status);
void AddPutVerb(CLI::App& app, int* status);
void AddCatVerb(CLI::App& app, int* status);
void AddImportVerb(CLI::App& app, int* status);
void AddExportVerb(CLI::App& app, int* status);
void AddPullVerb(CLI::App& app, int* status);
void AddFsckVerb(CLI::App& app, int* status);
void AddServeVerb(CLI::App& app, int* status);

}  // namespace tarn::cli
