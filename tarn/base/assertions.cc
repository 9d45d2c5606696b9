#include "tarn/base/assertions.h"

#include "absl/strings/str_format.h"
#include "tarn/base/format.h"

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
    std::string line =
        message.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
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
  std::string call_sites = absl::StrFormat(
      "%s:%d", std::string(BaseName(m.loc.file_name())).c_str(), static_cast<int>(m.loc.line()));
  auto self = std::source_location::current();
  std::string padding(
      absl::StrFormat("%s:%d:      ", std::string(BaseName(self.file_name())).c_str(),
                      static_cast<int>(self.line()))
          .size(),
      ' ');
  std::string indented = IndentMessage(failure_message);
  if (!m.present) {
    return absl::StrFormat("\r%s\r\tError Trace:\t%s\n\r\tError:%s\n\r", padding, call_sites,
                           indented);
  }
  return absl::StrFormat("\r%s\r\tError Trace:\t%s\n\r\tError:%s\n\r\tMessages:\t%s\n\r", padding,
                         call_sites, indented, m.Text());
}

void Panicker::Errorf(const std::string& report, const std::string& message) {
  throw InvariantError(report, message);
}

std::string PlainText(const std::string& failure_message, const Msg& m) {
  std::string text = failure_message;
  if (m.present) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    text += (!text.empty() && text.back() == '.') ? " " : ": ";
    text += m.Text();
  }
  // One line: a line break and the blanks around it fold into one space, or
  // none before a comma.
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '\n' && text[i] != '\r' && text[i] != '\t') {
      out.push_back(text[i]);
      continue;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    while (i + 1 < text.size() && (text[i + 1] == '\n' || text[i + 1] == '\r' ||
                                   text[i + 1] == '\t' || text[i + 1] == ' ')) {
      i++;
    }
    if (!out.empty() && i + 1 < text.size() && text[i + 1] != ',') out.push_back(' ');
  }
  return out;
}

bool Assertions::Fail(const std::string& failure_message, Msg m) {
  t_->Errorf(ReportText(failure_message, m), PlainText(failure_message, m));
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

namespace {
Panicker the_panicker;
}  // namespace

Assertions Chk(&the_panicker);

}  // namespace tarn
