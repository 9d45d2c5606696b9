// `tarn serve`: serves one database over HTTP until SIGINT or SIGTERM.
#pragma once

#include <CLI/CLI.hpp>

namespace tarn::cli {

// Adds the verb to app; its callback runs the server and sets *status.
void AddServeVerb(CLI::App& app, int* status);

}  // namespace tarn::cli
