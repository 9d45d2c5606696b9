/*
 * Tests the checker through both of its outputs: the decorated report and the one-line message.
 * Failures on Chk arrive as exceptions, which FailureOf turns into a pair of texts to compare; a
 * StackTracer sink shows the same failure without an exception.
 */
#include "tarn/base/assertions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"

namespace tarn {
namespace {

// The report and the plain message of the InvariantError f raises.
std::pair<std::string, std::string> FailureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const InvariantError& e) {
    return {e.what(), e.Message()};
  }
  // Two empty texts mean that f raised nothing; an exception of another type passes through to the
  // test.
  return {"", ""};
}

TEST(Assertions, ChecksPassOrRaiseWithTheirMessages) {
  EXPECT_TRUE(Chk.True(true));
  EXPECT_TRUE(Chk.False(false));
  EXPECT_TRUE(Chk.NotEmpty(std::string("x")));
  EXPECT_TRUE(Chk.NotEqual(1, 2));
  struct Case {
    std::function<void()> f;
    std::string message;
  };
  std::vector<Case> cases = {
      {[] { Chk.True(false); }, "Should be true"},
      {[] { Chk.False(true); }, "Should be false"},
      {[] { Chk.NotEmpty(0); }, "Should NOT be empty, but was 0"},
      {[] { Chk.NotEmpty(std::vector<int>{}); }, "Should NOT be empty, but was [0 items]"},
      {[] { Chk.NotEqual(3, 3); }, "Should not be: 3"},
      {[] { Chk.Fail("custom"); }, "custom"},
  };
  for (auto& c : cases) {
    auto [report, message] = FailureOf(c.f);
    EXPECT_NE(report.find("\tError:\t\t" + c.message), std::string::npos) << report;
    EXPECT_EQ(report.find("Messages:"), std::string::npos);
    // NotEqual's message ends in a newline, which stays in the report but is dropped from the
    // plain message.
    EXPECT_EQ(message, c.message);
  }
}

TEST(Assertions, ReportLayoutNamesTheCallSiteAndCallerMessage) {
  // The call must stay on the very next line, since the report names the line where Chk.True is
  // called.
  int line = __LINE__ + 1;
  auto [text, message] = FailureOf([] { Chk.True(false, absl::StrFormat("count %d", 7)); });
  std::string site = "assertions_test.cc:" + std::to_string(line);
  // rfind from position 0 matches only at the start, so this checks the prefix.
  EXPECT_EQ(text.rfind("\r", 0), 0u);
  EXPECT_NE(text.find("\r\tError Trace:\t" + site + "\n\r\tError:\t\tShould be true\n\r"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\tMessages:\tcount 7\n\r"), std::string::npos);
  // The message for people carries none of the report's decoration.
  EXPECT_EQ(message, "Should be true: count 7");
  // The full stop makes the joint a space instead of a colon, and the line break before the comma
  // folds to nothing.
  EXPECT_EQ(PlainText("Missing.", Msg("sha1-1\n, contains sha1-2")),
            "Missing. sha1-1, contains sha1-2");
  // Later lines of a failure message are indented by a newline and a tab.
  std::string multi = FailureOf([] { Chk.Fail("one\ntwo"); }).first;
  EXPECT_NE(multi.find("Error:\t\tone\n\ttwo\n\r"), std::string::npos) << multi;
}

TEST(Assertions, StackTracerKeepsTheReportAndRaisesNothing) {
  StackTracer st;
  // Errorf returns here, so the check goes on to return false.
  EXPECT_FALSE(Assertions(&st).True(false, "kept"));
  EXPECT_NE(st.stack_trace.find("\tMessages:\tkept\n\r"), std::string::npos) << st.stack_trace;
}

}  // namespace
}  // namespace tarn
