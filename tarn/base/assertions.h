// The checker: checks of invariants that raise an InvariantError carrying a
// report text when they do not hold. Chk is the process-wide checker over a
// sink that raises; code checks what must hold on it. Any thread may use Chk
// at any time.
//
// Each check takes, last, an optional caller message: nothing, a text, or
// absl::StrFormat(format, args...) for a formatted one. The message's source
// location is the check's call site, which the report lists. The report
// (what() of the failure) is
//   "\r<padding>\r\tError Trace:\t<file:line>\n\r\tError:\t\t<message>\n\r"
// with "\tMessages:\t<caller message>\n\r" after it when there is one; the
// failure's Message() is the check's message, then ": " and the caller's.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>

#include "absl/strings/str_format.h"
#include "tarn/base/error.h"
#include "tarn/base/internal/source_location.h"

namespace tarn {

// The caller's own message of a check, with the check's call site.
// A literal message is kept as a pointer: a check that passes costs no copy.
struct Msg {
  const char* literal = nullptr;
  std::string owned;
  bool present = false;
  std::source_location loc;

  Msg(std::source_location l = std::source_location::current()) : loc(l) {}
  Msg(const char* s, std::source_location l = std::source_location::current())
      : literal(s), present(true), loc(l) {}
  Msg(std::string s, std::source_location l = std::source_location::current())
      : owned(std::move(s)), present(true), loc(l) {}

  std::string Text() const { return literal != nullptr ? std::string(literal) : owned; }
};

// The sink of a checker: receives the report text of a failed check and the
// failure in words (the check's message, then ": " and the caller's).
class TestingT {
 public:
  virtual ~TestingT() = default;
  virtual void Errorf(const std::string& report, const std::string& message) = 0;
};

// A sink that raises an InvariantError carrying the report.
class Panicker final : public TestingT {
 public:
  [[noreturn]] void Errorf(const std::string& report, const std::string& message) override;
};

// A sink that keeps the report in stack_trace and raises nothing.
class StackTracer final : public TestingT {
 public:
  void Errorf(const std::string& report, const std::string&) override { stack_trace = report; }
  std::string stack_trace;
};

// Builds the report text of a failed check raised at `where` with the
// failure message and the caller message.
std::string ReportText(const std::string& failure_message, const Msg& m);

// The failure in words: the failure message, then the caller message after
// ": " (or after a space when the failure message ends in a full stop), on
// one line.
std::string PlainText(const std::string& failure_message, const Msg& m);

// Raises an E (a kind of Error) whose what() is the report of a failed
// check with these messages and whose Message() is their PlainText: for
// failures whose text is fixed in the report form but that are not broken
// invariants (a missing chunk, corrupt data).
template <class E>
[[noreturn]] void RaiseReport(const std::string& failure_message, Msg m = Msg()) {
  throw E(ReportText(failure_message, m), PlainText(failure_message, m));
}

class Assertions {
 public:
  explicit Assertions(TestingT* t) : t_(t) {}

  // Always fails with failure_message.
  bool Fail(const std::string& failure_message, Msg m = Msg());
  // Fails with "Should be true" when value is false.
  bool True(bool value, Msg m = Msg());
  // Fails with "Should be false" when value is true.
  bool False(bool value, Msg m = Msg());

  // Fails with "Should NOT be empty, but was %v" when object is empty: a
  // false bool, a numeric zero, a null pointer, an empty text or container.
  template <class T>
  bool NotEmpty(const T& object, Msg m = Msg()) {
    if (!IsEmpty(object)) return true;
    return Fail("Should NOT be empty, but was " + Describe(object), std::move(m));
  }

  // Fails with "Should not be: %#v\n" when expected and actual are equal.
  template <class T, class U>
  bool NotEqual(const T& expected, const U& actual, Msg m = Msg()) {
    bool equal = false;
    if constexpr (std::is_same_v<std::decay_t<T>, std::decay_t<U>>) equal = expected == actual;
    if (!equal) return true;
    return Fail("Should not be: " + Describe(actual) + "\n", std::move(m));
  }

 private:
  template <class T>
  static bool IsEmpty(const T& v) {
    if constexpr (std::is_same_v<T, bool>) {
      return !v;
    } else if constexpr (std::is_arithmetic_v<T>) {
      return v == 0;
    } else if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
      return v == nullptr;
    } else if constexpr (requires { v.empty(); }) {
      return v.empty();
    } else if constexpr (requires { static_cast<bool>(v); }) {
      return !static_cast<bool>(v);
    } else {
      return false;
    }
  }

  template <class T>
  static std::string Describe(const T& v) {
    if constexpr (requires(std::ostream & os) { os << v; }) {
      std::ostringstream os;
      os << v;
      return os.str();
    } else if constexpr (requires { v.size(); }) {
      return absl::StrFormat("[%d items]", v.size());
    } else {
      return "<value>";
    }
  }

  TestingT* t_;
};

// The process-wide checker; its failures are raised as InvariantError.
extern Assertions Chk;

}  // namespace tarn
