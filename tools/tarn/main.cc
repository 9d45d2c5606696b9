// tarn: the command-line program of the tarn database.
#include <CLI/CLI.hpp>

#include "tools/common/program.h"
#include "tools/tarn/verb.h"

namespace {

constexpr char kDescription[] =
    "tarn: a content-addressed, versioned value database.\n"
    "\n"
    "Databases (DB):\n"
    "  DIR               a directory holding a disk store (made on first write)\n"
    "  http://HOST:PORT  a database served by `tarn serve`\n"
    "  mem               a new database in memory (for serve)\n"
    "Datasets and values:\n"
    "  DB::NAME          the dataset NAME; as a value, its head commit's value\n"
    "  DB::sha1-<hash>   the value with that hash (40 lower-case hex digits)\n"
    "Exit status: 0 done, 1 failure (one line on standard error), 2 usage error;\n"
    "diff: 0 equal, 1 different, 2 failure. docs/cli.md has the whole reference.";

// Registers the verbs, then parses. Parsing runs the callback of the chosen verb, which stores its
// result in status, so the exit status is ready when parse returns.
int Main(int argc, char** argv) {
  CLI::App app(kDescription, "tarn");
  // Exactly one verb must be given; a bare tarn is a usage error and ends with status 2.
  app.require_subcommand(1);
  // A usage error prints the usage of the verb it concerns.
  app.failure_message(CLI::FailureMessage::help);
  // The callbacks keep this address, so status must live until parse is done.
  int status = 0;
  tarn::cli::AddDatasetsVerb(app, &status);
  tarn::cli::AddShowVerb(app, &status);
  tarn::cli::AddLogVerb(app, &status);
  tarn::cli::AddDiffVerb(app, &status);
  tarn::cli::AddPutVerb(app, &status);
  tarn::cli::AddCatVerb(app, &status);
  tarn::cli::AddImportVerb(app, &status);
  tarn::cli::AddExportVerb(app, &status);
  tarn::cli::AddPullVerb(app, &status);
  tarn::cli::AddFsckVerb(app, &status);
  tarn::cli::AddServeVerb(app, &status);
  try {
    // The verb itself runs inside this call. On a ParseError, app.exit prints the message and
    // returns CLI11's own code, and the nonzero codes are folded into 2.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Usage errors print the verb's usage and give status 2; --help gives 0.
    return app.exit(e) == 0 ? 0 : 2;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) { return tarn::tools::RunProgram("tarn", Main, argc, argv); }
