/*
 * Drives StartProfile and Stop with files in a fresh temporary directory for each test and
 * inspects what they leave on disk. Recording of blocking events is one process-wide switch, so
 * the tests also read BlockProfileEnabled to see that it goes on at start and off again at stop.
 * The switch values are passed by position, in the order cpu, memory, block.
 */
#include "tarn/util/profile/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tarn/base/try.h"
#include "tarn/util/profile/profilers.h"
#include "tarn/util/sync/block_profile.h"

namespace tarn {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Profile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so tmpl holds the real directory name
    // afterwards.
    std::string tmpl = (fs::temp_directory_path() / "profile_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const char* name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(Profile, NothingAskedGivesAHandleWhoseStopDoesNothing) {
  Prof p = StartProfile({});
  EXPECT_FALSE(BlockProfileEnabled());
  p.Stop();
  p.Stop();
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(Profile, FilesAreCreatedAtStartAndFilledAtStop) {
  // With a usual mask of 022 the files would come out as 0644, so the mask is cleared to make the
  // full 0666 visible. The mask belongs to the whole process and is put back right after the
  // start.
  mode_t old = umask(0);
  Prof p = StartProfile({Path("c"), Path("m"), Path("b")});
  umask(old);
  EXPECT_TRUE(BlockProfileEnabled());
  for (const char* name : {"c", "m", "b"}) {
    struct stat st;
    ASSERT_EQ(stat(Path(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0666u) << name;
  }
  // The cpu file is not checked for emptiness, since a linked sampler may write to it from the
  // start.
  EXPECT_EQ(fs::file_size(Path("b")), 0u);
  EXPECT_EQ(fs::file_size(Path("m")), 0u);
  p.Stop();
  EXPECT_FALSE(BlockProfileEnabled());
  for (const char* name : {"c", "m", "b"}) EXPECT_GT(fs::file_size(Path(name)), 0u) << name;
  EXPECT_EQ(Slurp(Path("b")).rfind("# tarn block profile", 0), 0u);
#if !TARN_HAVE_GPERFTOOLS
  EXPECT_EQ(Slurp(Path("c")), kNoCPUProfilerNote);
  EXPECT_EQ(Slurp(Path("m")), kNoMemoryProfilerNote);
#endif
  // Stopping again rewrites nothing.
  auto size = fs::file_size(Path("b"));
  p.Stop();
  EXPECT_EQ(fs::file_size(Path("b")), size);
}

TEST_F(Profile, ExistingFileIsTruncated) {
  std::ofstream(Path("b")) << std::string(100000, 'x');
  StartProfile({"", "", Path("b")}).Stop();
  EXPECT_EQ(Slurp(Path("b")).find('x'), std::string::npos);
}

TEST_F(Profile, DroppingARunningHandleStopsIt) {
  { Prof p = StartProfile({"", "", Path("b")}); }
  EXPECT_FALSE(BlockProfileEnabled());
  EXPECT_GT(fs::file_size(Path("b")), 0u);
}

TEST_F(Profile, UncreatableFileRaisesItsOpenError) {
  // The parent directory does not exist, so creating the file fails whichever switch names it.
  std::string missing = Path("missing/a");
  ProfileSwitches cases[] = {{missing, "", ""}, {"", missing, ""}, {"", "", missing}};
  for (const auto& c : cases) {
    try {
      StartProfile(c);
      ADD_FAILURE() << "no failure";
    } catch (const IoError& f) {
      EXPECT_EQ(f.Message(), "open " + missing + ": No such file or directory");
    }
    EXPECT_FALSE(BlockProfileEnabled());
  }
}

}  // namespace
}  // namespace tarn
