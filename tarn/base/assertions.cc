#include "tarn/base/assertions.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tarn {

namespace {

// Indents a failure message: the first line after two tabs, each later line
// after a newline and one tab.
std::string IndentMessage(const std::string& message) {
  std::string out = "\t\t";
  size_t start = 0;
  bool first = true;
  while (true) {
    size_t nl = message.find('\n', start);
    std::string line = message.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!first) out += "\n\t";
    out += line;
    first = false;
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

}  // namespace

std::string ReportText(const std::string& failure_message, const Msg& m) {
  // The call-site list holds the check's caller; the frames of the checker
  // itself are left out.
  std::string call_sites = Sprintf("%s:%d", std::string(BaseName(m.loc.file_name())).c_str(),
                                  static_cast<int>(m.loc.line()));
  auto self = std::source_location::current();
  std::string padding(
      Sprintf("%s:%d:      ", std::string(BaseName(self.file_name())).c_str(),
              static_cast<int>(self.line()))
          .size(),
      ' ');
  std::string indented = IndentMessage(failure_message);
  if (!m.present) {
    return Sprintf("\r%s\r\tError Trace:\t%s\n\r\tError:%s\n\r", padding, call_sites, indented);
  }
  return Sprintf("\r%s\r\tError Trace:\t%s\n\r\tError:%s\n\r\tMessages:\t%s\n\r", padding,
                 call_sites, indented, m.Text());
}

void Panicker::Errorf(const std::string& report) { throw CheckFailure(report); }

bool Assertions::Fail(const std::string& failure_message, Msg m) {
  t_->Errorf(ReportText(failure_message, m));
  return false;
}

bool Assertions::True(bool value, Msg m) {
  if (value) return true;
  return Fail("Should be true", std::move(m));
}

bool Assertions::False(bool value, Msg m) {
  if (!value) return true;
  return Fail("Should be false", std::move(m));
}

bool Assertions::NoError(const ErrorPtr& err, Msg m) {
  if (!err) return true;
  return Fail(Sprintf("Received unexpected error %s", Quote(err->Error()).c_str()), std::move(m));
}

namespace {
Panicker thePanicker;

[[noreturn]] void OnUncaughtFailure() {
  const char* text = "uncaught failure";
  std::string keep;
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      keep = x.what();
      text = keep.c_str();
    } catch (...) {
    }
  }
  std::fputs(text, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  _exit(2);
}

struct InstallAtStartUp {
  InstallAtStartUp() { InstallUncaughtFailureHandler(); }
} installed;
}  // namespace

Assertions Chk(&thePanicker);

void InstallUncaughtFailureHandler() { std::set_terminate(OnUncaughtFailure); }

}  // namespace tarn
