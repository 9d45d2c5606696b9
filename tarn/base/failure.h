// The two kinds of raised failure. A CheckFailure carries the report text of
// a failed check; a WrappedFailure carries a wrapped error value (raised by
// PanicIfError and PanicIfTrue), which only Try turns back into an error.
// A failure nothing catches prints its text to standard error and ends the
// process with status 2, on any thread.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "tarn/base/error.h"

namespace tarn {

class CheckFailure : public std::exception {
 public:
  explicit CheckFailure(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// An error with a cause: the message carries the report of where it was
// wrapped, Cause() the error as it was made.
class WrappedError : public ErrorValue {
 public:
  virtual ErrorPtr Cause() const = 0;
};

class WrappedErrorValue final : public WrappedError {
 public:
  WrappedErrorValue(std::string msg, ErrorPtr cause) : msg_(std::move(msg)), cause_(std::move(cause)) {}
  std::string Error() const override { return msg_; }
  ErrorPtr Cause() const override { return cause_; }

 private:
  std::string msg_;
  ErrorPtr cause_;
};

class WrappedFailure : public std::exception {
 public:
  explicit WrappedFailure(std::shared_ptr<const WrappedErrorValue> err)
      : err_(std::move(err)), text_(err_->Error()) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::shared_ptr<const WrappedErrorValue>& Error() const { return err_; }

 private:
  std::shared_ptr<const WrappedErrorValue> err_;
  std::string text_;
};

// Installs the handler that reports an uncaught failure on standard error
// and exits with status 2. Done once at start-up; calling it again is
// harmless.
void InstallUncaughtFailureHandler();

}  // namespace tarn
