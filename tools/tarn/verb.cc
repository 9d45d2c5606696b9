/*
 * Runs a verb's body and turns its failures into one line on stderr and an exit status. The signal
 * handler only sets a flag and restores the default action; running code polls the flag through
 * ThrowIfInterrupted, whose exception RunVerb maps to the interrupted status.
 */
#include "tools/tarn/verb.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <new>

namespace tarn::cli {

namespace {

std::atomic<bool> interrupt_requested{false};

void OnInterrupt(int sig) {
  interrupt_requested.store(true);
  // The next signal takes its default course.
  signal(sig, SIG_DFL);
}

// One line: control characters become spaces.
std::string OneLine(const std::string& text) {
  std::string line;
  for (char c : text) {
    const bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    // A control character after a space, or at the start, is dropped, so "a", newline, tab, "b"
    // becomes "a b".
    if (control && (line.empty() || line.back() == ' ')) continue;
    line.push_back(control ? ' ' : c);
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

void Report(const char* verb, const std::string& message) {
  // Output already printed goes out ahead of the error line, which bypasses stdio.
  std::fflush(stdout);
  std::string line = std::string("tarn ") + verb + ": " + OneLine(message) + "\n";
  (void)!write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

int RunVerb(const char* verb, const std::function<int()>& body, int failure_status) {
  // Interrupted derives from Error, so its handler must stand first, or an interruption would be
  // reported as an ordinary Error.
  try {
    return body();
  } catch (const Interrupted&) {
    Report(verb, "interrupted");
    return kInterruptedStatus;
  } catch (const Error& e) {
    if (InterruptRequested()) {
      // A stop forced on a running task (a pull's progress queue closed
      // under it) surfaces as that task's failure.
      Report(verb, "interrupted");
      return kInterruptedStatus;
    }
    Report(verb, e.Message());
  } catch (const std::bad_alloc&) {
    Report(verb, "out of memory");
  } catch (const std::exception& e) {
    Report(verb, e.what());
  }
  return failure_status;
}

void CatchInterrupts() {
  struct sigaction sa = {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool InterruptRequested() { return interrupt_requested.load(); }

void ThrowIfInterrupted() {
  if (InterruptRequested()) throw Interrupted();
}

}  // namespace tarn::cli
