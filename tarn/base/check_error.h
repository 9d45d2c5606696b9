// Shortcuts that raise a wrapped failure: PanicIfError for an error value,
// PanicIfTrue for a condition with a formatted message. Thread-safe.
#pragma once

#include "tarn/base/internal/source_location.h"

#include "tarn/base/failure.h"
#include "tarn/base/format.h"
#include "tarn/base/try.h"

namespace tarn {

// A message format with the call site of the shortcut that uses it.
struct FormatAt {
  const char* fmt;
  std::source_location loc;
  FormatAt(const char* f, std::source_location l = std::source_location::current())
      : fmt(f), loc(l) {}
};

// Does nothing when err is null; otherwise raises a WrappedFailure of Wrap(err).
void PanicIfError(const ErrorPtr& err, std::source_location loc = std::source_location::current());

// Does nothing when b is false; otherwise raises a WrappedFailure whose cause
// is an error with msg formatted by args (msg unchanged when there are none).
template <class... Args>
void PanicIfTrue(bool b, FormatAt msg, const Args&... args) {
  if (!b) return;
  PanicIfError(NewError(Sprintf(msg.fmt, args...)), msg.loc);
}

// The contract of a process exit; nothing in the library calls it.
class Exiter {
 public:
  virtual ~Exiter() = default;
  [[noreturn]] virtual void Exit(int code) = 0;
};

// The process-wide Exiter: ends the process at once with the code.
extern Exiter* UtilExiter;

}  // namespace tarn
