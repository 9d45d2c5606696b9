/*
 * Exercises the failure helpers from both ends: checks and panics raise, while Try and Wrap turn
 * failures into error values. Most report checks search for fragments of the text, so they hold
 * whatever else the report contains. The death tests cover failures that nothing catches.
 */
#include <gtest/gtest.h>

#include <thread>

#include "tarn/base/assertions.h"
#include "tarn/base/check_error.h"
#include "tarn/base/try.h"

namespace tarn {
namespace {

// No test raises this kind, so naming it in Try shows that a failure of another kind passes
// through.
class OtherError final : public ErrorValue {
 public:
  std::string Error() const override { return "other"; }
};

// Runs f and returns the report of the check that fails in it. Exceptions other than CheckFailure
// pass through to the test.
std::string CheckFailureText(const std::function<void()>& f) {
  try {
    f();
  } catch (const CheckFailure& e) {
    return e.Text();
  }
  return "";
}

TEST(Assertions, ChecksPassOrRaiseWithTheirMessages) {
  EXPECT_TRUE(Chk.True(true));
  EXPECT_TRUE(Chk.False(false));
  EXPECT_TRUE(Chk.NoError(nullptr));
  EXPECT_TRUE(Chk.NotEmpty(std::string("x")));
  EXPECT_TRUE(Chk.NotEqual(1, 2));
  struct Case {
    std::function<void()> f;
    std::string message;
  };
  // The NoError case has quotes in its text to show that the error is printed quoted and escaped.
  std::vector<Case> cases = {
      {[] { Chk.True(false); }, "Should be true"},
      {[] { Chk.False(true); }, "Should be false"},
      {[] { Chk.NoError(NewError("bad \"x\"")); }, "Received unexpected error \"bad \\\"x\\\"\""},
      {[] { Chk.NotEmpty(0); }, "Should NOT be empty, but was 0"},
      {[] { Chk.NotEmpty(std::vector<int>{}); }, "Should NOT be empty, but was [0 items]"},
      {[] { Chk.NotEqual(3, 3); }, "Should not be: 3"},
      {[] { Chk.Fail("custom"); }, "custom"},
  };
  for (auto& c : cases) {
    std::string text = CheckFailureText(c.f);
    EXPECT_NE(text.find("\tError:\t\t" + c.message), std::string::npos) << text;
    // No case passes a caller message, so the report must leave that section out.
    EXPECT_EQ(text.find("Messages:"), std::string::npos);
  }
}

TEST(Assertions, ReportLayoutNamesTheCallSiteAndCallerMessage) {
  // The check must stay on the line right after this one, because the expected call site is
  // computed from it.
  int line = __LINE__ + 1;
  std::string text = CheckFailureText([] { Chk.True(false, Sprintf("count %d", 7)); });
  std::string site = "d_test.cc:" + std::to_string(line);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(text.rfind("\r", 0), 0u);
  EXPECT_NE(text.find("\r\tError Trace:\t" + site + "\n\r\tError:\t\tShould be true\n\r"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\tMessages:\tcount 7\n\r"), std::string::npos);
  // Later lines of a failure message are indented by a newline and a tab.
  std::string multi = CheckFailureText([] { Chk.Fail("one\ntwo"); });
  EXPECT_NE(multi.find("Error:\t\tone\n\ttwo\n\r"), std::string::npos) << multi;
}

TEST(CheckError, PanicIfTrueFormatsOnlyWithArguments) {
  EXPECT_NO_THROW(PanicIfTrue(false, "never"));
  EXPECT_NO_THROW(PanicIfError(nullptr));
  ErrorPtr err = Try<PlainError>([] { PanicIfTrue(true, "Invalid dataset ID: %s", std::string("a b")); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Error(), "Invalid dataset ID: a b");
  // Without arguments the text is not treated as a format, so its percent sign survives.
  err = Try<PlainError>([] { PanicIfTrue(true, "100% sure"); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Error(), "100% sure");
}

TEST(Try, TellsWrappedFailuresFromChecks) {
  ErrorPtr cause = NewError("boom");
  ErrorPtr wrapped = Try([&] { PanicIfError(cause); });
  ASSERT_TRUE(wrapped);
  EXPECT_TRUE(dynamic_cast<const WrappedError*>(wrapped.get()));
  EXPECT_NE(wrapped->Error().find("Error:\t\tboom"), std::string::npos);
  // This compares pointers: the cause comes back as the same object, not as a copy.
  EXPECT_EQ(Unwrap(wrapped), cause);
  EXPECT_EQ(Wrap(wrapped), wrapped) << "wrapping twice does not nest";
  EXPECT_EQ(Wrap(nullptr), nullptr);
  // Naming PlainError gives back the bare cause, where the plain Try above gives the wrapper.
  EXPECT_EQ(Try<PlainError>([&] { PanicIfError(cause); }), cause);
  EXPECT_THROW(Try<OtherError>([&] { PanicIfError(cause); }), WrappedFailure);
  EXPECT_THROW(Try([] { Chk.True(false); }), CheckFailure);
  EXPECT_EQ(Try([] {}), nullptr);
  // A null pointer of a derived error type must still count as no error.
  std::shared_ptr<const PlainError> null_typed;
  EXPECT_TRUE(Chk.NoError(null_typed));
}

TEST(UncaughtFailureDeathTest, EndsTheProcessWithStatusTwo) {
  // This style runs the test binary afresh for each child, which suits a statement that starts
  // threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A failure escaping the outermost frame of a thread reaches the handler.
  EXPECT_EXIT([]() noexcept { Chk.True(false, "main thread"); }(), ::testing::ExitedWithCode(2),
              "main thread");
  // The exception leaves the thread's function, so the process ends although the main thread is
  // only waiting in join.
  EXPECT_EXIT(
      {
        std::thread t([] { PanicIfTrue(true, "worker %d", 3); });
        t.join();
      },
      ::testing::ExitedWithCode(2), "worker 3");
}

}  // namespace
}  // namespace tarn
