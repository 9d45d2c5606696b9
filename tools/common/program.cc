/*
 * Turns a failure that escapes a program into one line on standard error and exit status 2. Two
 * routes lead there: the catch around the program's main function, and a terminate handler for
 * failures that never reach that catch. Both format and write the line through the same code,
 * which uses the program name stored first.
 */
#include "tools/common/program.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "tarn/base/error.h"

namespace tarn::tools {

namespace {

const char* program_name = "tarn";

// The failure in one line for people: the Message() of a library failure,
// what() of anything else, with control characters turned into spaces.
std::string Describe(std::exception_ptr e) {
  std::string text = "unknown failure";
  try {
    std::rethrow_exception(e);
  } catch (const Error& x) {
    text = x.Message();
  } catch (const std::bad_alloc&) {
    text = "out of memory";
  } catch (const std::exception& x) {
    text = x.what();
  } catch (...) {
  }
  std::string line;
  for (char c : text) {
    // The cast keeps bytes of 0x80 and up, as in UTF-8 text, from counting as negative and so as
    // control characters.
    bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    // Runs collapse: "a\r\n\tb" becomes "a b".
    if (control && (line.empty() || line.back() == ' ')) continue;
    line.push_back(control ? ' ' : c);
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

void Report(std::exception_ptr e) {
  std::string line = std::string(program_name) + ": " + Describe(e) + "\n";
  (void)!write(STDERR_FILENO, line.data(), line.size());
}

[[noreturn]] void OnTerminate() {
  if (std::exception_ptr e = std::current_exception()) Report(e);
  _exit(2);
}

}  // namespace

int RunProgram(const char* name, int (*fn)(int, char**), int argc, char** argv) {
  program_name = name;
  std::set_terminate(OnTerminate);
  try {
    return fn(argc, argv);
  } catch (...) {
    std::fflush(stdout);
    Report(std::current_exception());
    return 2;
  }
}

}  // namespace tarn::tools
