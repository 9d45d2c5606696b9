// Runs the built program: exit statuses, which stream gets the usage text,
// and the profile files a run leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tarn::valuebench {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a caller that must tell a missing file
// from an empty one has to check for existence itself.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What one run left behind: the exit status, or -1 when there was no normal exit, and the full
// text of both output streams.
struct RanProgram {
  int status;
  std::string out;
  std::string err;
};

// A fresh directory per test: the program runs in work/, its output streams
// land beside it.
class ValuebenchProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and afterwards tmpl holds
    // the real directory name.
    std::string tmpl = (fs::temp_directory_path() / "valuebench_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    work_ = root_ / "work";
    fs::create_directory(work_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs the program in work_ with args (shell words) and the environment
  // change env (shell words for env(1), may be empty).
  RanProgram Run(const std::string& args, const std::string& env = "") {
    // The paths are single-quoted, while args and env go in bare so that the shell splits them
    // into words. The streams are redirected to absolute paths under root_, which keeps work_ free
    // of anything but the program's own files.
    std::string cmd = "cd '" + work_.string() + "' && env " + env + " '" TARN_VALUEBENCH "' " +
                      args + " >'" + (root_ / "out").string() + "' 2>'" + (root_ / "err").string() +
                      "'";
    int rc = std::system(cmd.c_str());
    RanProgram r;
    // system() returns a wait status, not an exit code: an exit with 2 has to be unpacked by
    // WEXITSTATUS before it compares equal to 2.
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = Slurp(root_ / "out");
    r.err = Slurp(root_ / "err");
    return r;
  }

  fs::path root_;
  fs::path work_;
};

TEST_F(ValuebenchProgram, HelpGoesToStandardOutputWithStatusZero) {
  for (const char* h : {"-h", "-help", "--help"}) {
    RanProgram r = Run(h);
    EXPECT_EQ(r.status, 0) << h;
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
    EXPECT_EQ(r.out.rfind("usage: valuebench", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("number of elements"), std::string::npos);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(ValuebenchProgram, BadSwitchNamesTheProblemThenTheUsageOnStandardErrorWithStatusTwo) {
  // In turn: an unknown switch, a value that is no number, a negative count, a stray word, and a
  // switch whose value is missing.
  for (const char* args : {"-nosuch", "-count abc", "-count -1", "stray", "-memprofile"}) {
    RanProgram r = Run(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.out, "") << args;
    size_t nl = r.err.find('\n');
    ASSERT_NE(nl, std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("valuebench: ", 0), 0u) << r.err;
    // The search starts just past the first newline and must succeed right there, so the problem
    // takes exactly one line and the usage text follows without a gap.
    EXPECT_EQ(r.err.find("usage: valuebench", nl + 1), nl + 1) << r.err;
    EXPECT_NE(r.err.find("write block profile to this file"), std::string::npos) << r.err;
  }
}

TEST_F(ValuebenchProgram, NoProfileSwitchCreatesNoFile) {
  // No elements and an 8-byte blob keep the run short while still going through the whole driver.
  RanProgram r = Run("-count 0 -blobsize 8");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_empty(work_));
}

TEST_F(ValuebenchProgram, UncreatableProfileFileFailsBeforeAnyOutput) {
  for (const char* sw : {"-cpuprofile", "-memprofile", "-blockprofile"}) {
    // The parent directory is never made, so creating the file fails with "No such file or
    // directory". The empty standard output then shows that the profiles are opened before the
    // first report header.
    std::string missing = (root_ / "missing" / "a").string();
    RanProgram r = Run(std::string(sw) + " '" + missing + "' -count 0 -blobsize 8");
    EXPECT_EQ(r.status, 2) << sw;
    EXPECT_EQ(r.out, "") << sw;
    EXPECT_NE(r.err.find("open " + missing + ": No such file or directory"), std::string::npos)
        << r.err;
  }
}

TEST_F(ValuebenchProgram, AllThreeProfilesAreWritten) {
  // Without the variable the program turns on heap sampling itself.
  RanProgram r =
      Run("-count=0 -blobsize=8 -cpuprofile c.prof --memprofile=m.prof --blockprofile b.prof",
          "-u TCMALLOC_SAMPLE_PARAMETER");
  // Stops here on a failed run, because file_size below throws for a file that does not exist.
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"c.prof", "m.prof", "b.prof"}) {
    EXPECT_TRUE(fs::exists(work_ / name)) << name;
    EXPECT_GT(fs::file_size(work_ / name), 0u) << name;
  }
  // Created 0666 less the mask the shell inherited.
  mode_t mask = umask(0);
  // The mask can be read only by setting it, so the second call puts the old one back. With a mask
  // of 022 the expected mode is 0644.
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat((work_ / "b.prof").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  EXPECT_EQ(Slurp(work_ / "b.prof").rfind("# tarn block profile", 0), 0u);
  std::string mem = Slurp(work_ / "m.prof");
#if TARN_HAVE_GPERFTOOLS
  EXPECT_EQ(mem.rfind("heap profile:", 0), 0u) << mem.substr(0, 200);
  // Only the header line is searched. The number after "heap_v2/" is the sampling parameter in
  // force, here the one the program chose for itself.
  EXPECT_NE(mem.substr(0, mem.find('\n')).find("heap_v2/524288"), std::string::npos)
      << "heap sampling is off: " << mem.substr(0, 200);
#else
  EXPECT_NE(mem.find("no memory profiler built in"), std::string::npos) << mem;
  EXPECT_NE(Slurp(work_ / "c.prof").find("no cpu profiler built in"), std::string::npos);
#endif
}

TEST_F(ValuebenchProgram, ASampleParameterTheUserSetIsKept) {
#if TARN_HAVE_GPERFTOOLS
  RanProgram r =
      Run("-count=0 -blobsize=8 -memprofile m.prof", "TCMALLOC_SAMPLE_PARAMETER=1048576");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string mem = Slurp(work_ / "m.prof");
  // 1048576 differs from the 524288 the program picks when the variable is unset, so overwriting
  // the user's setting would show up here.
  EXPECT_NE(mem.substr(0, mem.find('\n')).find("heap_v2/1048576"), std::string::npos)
      << mem.substr(0, 200);
#else
  GTEST_SKIP() << "no memory profiler in this build";
#endif
}

}  // namespace
}  // namespace tarn::valuebench
