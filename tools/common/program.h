// The failure rule of the project's programs: a failure that nothing in the
// program catches ends it with one line on standard error, "<program>:
// <message>", and exit status 2. The library installs no handler of its own;
// a program calls RunProgram from main and gets the rule for its main thread
// and, through std::terminate, for every thread it starts.
#pragma once

namespace tarn::tools {

// Runs fn(argc, argv) and returns its status; a failure escaping it is
// written as one line (no carriage returns or tabs) and gives status 2.
// Installs the terminate handler that does the same for other threads.
int RunProgram(const char* name, int (*fn)(int, char**), int argc, char** argv);

}  // namespace tarn::tools
