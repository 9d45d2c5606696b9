// tarn: the command-line program of the tarn database.
#include <CLI/CLI.hpp>

#include "tools/common/program.h"
#include "tools/tarn/serve.h"

namespace {

int Main(int argc, char** argv) {
  CLI::App app("tarn: a content-addressed, versioned value database.", "tarn");
  app.require_subcommand(1);
  int status = 0;
  tarn::cli::AddServeVerb(app, &status);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Usage errors print the verb's usage and give status 2; --help gives 0.
    return app.exit(e) == 0 ? 0 : 2;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) { return tarn::tools::RunProgram("tarn", Main, argc, argv); }
