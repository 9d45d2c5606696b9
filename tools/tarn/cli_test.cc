// tarn end to end: the built program run in temporary directories, as a
// person or a script runs it, for each verb, the name forms, the failures
// and their statuses, the progress bar on a terminal and not elsewhere, and
// interruptions that leave every database consistent.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tarn/chunks/chunk.h"
#include "tarn/disk/disk_store.h"
#include "tarn/hash/hash.h"
#include "tarn/testing/temp_dir.h"
#include "tools/tarn/testing/serve_process.h"

// POSIX leaves this declaration to the program. The spawns below pass it on, so tarn runs with the
// test's own environment.
extern char** environ;

namespace tarn {
namespace {

using namespace std::chrono_literals;

// The status is in the form StatusOf() gives, which is never negative, so -1 means that no run has
// been recorded.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Reads in binary so that blobs compare byte for byte. A file that cannot be opened gives an empty
// string, not a failure.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Follows the shell's convention for a death by signal: SIGINT is 2, so it gives 128 + 2 = 130. A
// program that catches the signal and exits with 130 looks the same here.
int StatusOf(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// The pointers lead into the strings of args, so args must stay alive and unchanged until the
// spawn has returned. The null pointer at the end is how the new program finds the end of its
// arguments.
std::vector<char*> Argv(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// The lines of text.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The hash that a line of text starts with.
std::string FirstHash(const std::string& text) { return text.substr(0, 45); }

// Each test gets a fresh fixture and with it an empty directory of its own, where databases, input
// files and captured output lie side by side. The helpers run the real program and wait for it, so
// one run has ended before the next begins.
class TarnCli : public ::testing::Test {
 protected:
  // Runs tarn with args, standard input from the file in.
  Outcome Tarn(std::vector<std::string> args, const std::string& in = "/dev/null") {
    args.insert(args.begin(), TARN_CLI);
    // Output goes to files and not to pipes, so a large output cannot block the child while the
    // test sits in waitpid. The next run truncates the same two files, which is why an Outcome
    // holds their contents and not their paths.
    const std::string out = dir_.Sub("stdout"), err = dir_.Sub("stderr");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    EXPECT_EQ(posix_spawn(&pid, TARN_CLI, &fa, nullptr, Argv(args).data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    int ws = 0;
    waitpid(pid, &ws, 0);
    return {StatusOf(ws), Slurp(out), Slurp(err)};
  }

  // Runs tarn with standard error on a pseudo-terminal and returns what it
  // drew there, with its status.
  Outcome TarnOnTerminal(std::vector<std::string> args) {
    args.insert(args.begin(), TARN_CLI);
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    // Copied at once, because ptsname returns a pointer to storage that a later call may
    // overwrite.
    const std::string slave = ptsname(master);
    const std::string out = dir_.Sub("stdout");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, slave.c_str(), O_RDWR | O_NOCTTY, 0);
    pid_t pid;
    EXPECT_EQ(posix_spawn(&pid, TARN_CLI, &fa, nullptr, Argv(args).data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    Outcome r;
    int ws = 0;
    bool exited = false;
    // The terminal is read while the child runs, since a child that fills it would block and never
    // exit. When 50 ms bring nothing, or the read fails because the child's side is closed, the
    // exit is checked. After the exit is seen the loop goes round again, so output written just
    // before it is still collected.
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char buf[4096];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) {
          r.err.append(buf, static_cast<size_t>(n));
          continue;
        }
      }
      if (exited) break;  // drained after the exit
      // With WNOHANG the call gives 0 while the child still runs. Once it has given the pid the
      // child is reaped, and the test above leaves the loop before a second call could be made.
      exited = waitpid(pid, &ws, WNOHANG) == pid;
    }
    close(master);
    r.status = StatusOf(ws);
    r.out = Slurp(out);
    return r;
  }

  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_.Sub(name);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a run can open it.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string Db(const std::string& name) { return dir_.Sub(name); }

  // The hash of DB::NAME's head, from tarn ds.
  std::string Head(const std::string& db, const std::string& name) {
    for (const std::string& line : Lines(Tarn({"ds", db}).out)) {
      // The space after the name keeps a longer name from matching: a search for "d" passes over a
      // line for "data". When no line matches the result is empty, which the tests read as "no
      // head".
      if (line.rfind(name + " ", 0) == 0) return line.substr(name.size() + 1);
    }
    return "";
  }

  testutil::TempDir dir_;
};

// The same seed gives the same bytes in every run, so a failure can be repeated. Each draw gives 8
// bytes and the last one is cut to fit: n = 20 copies 8, 8 and 4.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i += 8) {
    const uint64_t v = rng();
    std::memcpy(s.data() + i, &v, std::min<size_t>(8, n - i));
  }
  return s;
}

TEST_F(TarnCli, ImportShowChangeLogDiffAndExport) {
  // Both versions have their keys in sorted order, no blanks and a final newline, so that the
  // exports below can be compared with the input byte for byte.
  const std::string v1 = R"({"fruit":{"apple":3,"pear":1},"tags":["a","b"],"total":4})"
                         "\n";
  const std::string v2 = R"({"fruit":{"apple":5,"pear":1},"tags":["a","b","c"],"total":6})"
                         "\n";
  const std::string db = Db("db");
  Outcome r = Tarn({"import", db + "::inv", Write("v1.json", v1)});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string first = FirstHash(r.out);
  EXPECT_EQ(r.err, "");  // no progress bar on a file

  r = Tarn({"show", db + "::inv"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "{\n  \"fruit\": {\n    \"apple\": 3,\n    \"pear\": 1,\n  },\n  \"tags\": [\n    \"a\",\n"
            "    \"b\",\n  ],\n  \"total\": 4,\n}\n");
  EXPECT_EQ(Tarn({"export", db + "::inv"}).out, v1);

  r = Tarn({"import", db + "::inv", Write("v2.json", v2)});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string second = FirstHash(r.out);
  EXPECT_EQ(Head(db, "inv"), second);

  r = Tarn({"log", db + "::inv"});
  std::vector<std::string> commits;
  for (const std::string& line : Lines(r.out)) {
    // "commit " is 7 characters long, so substr(7) leaves the hash alone. The expected order is
    // newest first.
    if (line.rfind("commit ", 0) == 0) commits.push_back(line.substr(7));
  }
  EXPECT_EQ(commits, (std::vector<std::string>{second, first}));
  EXPECT_NE(r.out.find("parent " + first), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("3 items"), std::string::npos) << r.out;

  const std::vector<std::string> json = Lines(Tarn({"log", "--json", db + "::inv"}).out);
  ASSERT_EQ(json.size(), 2u);
  // The position 0 ties the match to the start of the line, and the bracket right after the first
  // hash shows that it is the only parent.
  EXPECT_EQ(json[0].find("{\"commit\":\"" + second + "\",\"parents\":[\"" + first + "\"],"), 0u)
      << json[0];
  EXPECT_NE(json[1].find("\"parents\":[],"), std::string::npos) << json[1];
  EXPECT_EQ(Lines(Tarn({"log", "-n", "1", db + "::inv"}).out).front(), "commit " + second);

  // The first version by its commit's hash, against the head.
  const std::string first_value = first;
  // The list gained one element: at index 2 nothing is removed and one is added, and the added
  // value follows on its own line. The unchanged "pear" must not appear.
  const std::string expected =
      "~ [\"fruit\"][\"apple\"]: 3 -> 5\n"
      "@ [\"tags\"][2]: -0 +1\n"
      "+ [\"tags\"][2]: \"c\"\n"
      "~ [\"total\"]: 4 -> 6\n";
  r = Tarn({"diff", db + "::" + first_value, db + "::inv"});
  // The status works like that of the usual diff tool: 1 when the values differ, 0 when they are
  // equal, as in the next run.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, expected);
  r = Tarn({"diff", db + "::inv", db + "::inv"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  r = Tarn({"log", "--diff", db + "::inv"});
  EXPECT_NE(r.out.find("  ~ [\"total\"]: 4 -> 6\n"), std::string::npos) << r.out;

  EXPECT_EQ(Tarn({"export", db + "::inv"}).out, v2);
  EXPECT_EQ(Tarn({"export", db + "::" + first_value}).out, v1);

  // Deleting the dataset leaves the others.
  ASSERT_EQ(Tarn({"import", db + "::other", dir_.Sub("v1.json")}).status, 0);
  EXPECT_EQ(Tarn({"ds", "--delete", db + "::inv"}).status, 0);
  // The new dataset is expected to have the very hash of the first import. That holds only if a
  // commit's hash depends on its value and parents and not on the dataset's name or the time.
  EXPECT_EQ(Tarn({"ds", db}).out, "other " + first + "\n");
  EXPECT_EQ(Tarn({"ds", "--json", db}).out,
            "{\"name\":\"other\",\"head\":\"" + first + "\"}\n");
}

TEST_F(TarnCli, ShowCutsLongCollectionsAndNamesBlobsBySize) {
  std::string list = "[";
  for (int i = 0; i < 30; ++i) list += (i ? "," : "") + std::to_string(i);
  list += "]";
  const std::string db = Db("db");
  ASSERT_EQ(Tarn({"import", db + "::l", Write("l.json", list)}).status, 0);
  const std::vector<std::string> lines = Lines(Tarn({"show", db + "::l"}).out);
  // One opening line, 20 items, the "more" line and the closing bracket make 23. With --all the 30
  // items and the two brackets make 32.
  ASSERT_EQ(lines.size(), 23u);
  EXPECT_EQ(lines[0], "[  // 30 items");
  EXPECT_EQ(lines[21], "  ... 10 more");
  EXPECT_EQ(Lines(Tarn({"show", "--all", db + "::l"}).out).size(), 32u);
  ASSERT_EQ(Tarn({"put", db + "::b", Write("b", std::string(2000, 'x'))}).status, 0);
  EXPECT_EQ(Tarn({"show", db + "::b"}).out.find("Blob 2.0 kB (2,000 bytes) sha1-"), 0u);
}

TEST_F(TarnCli, PutAndCatRoundTripTwentyMegabytes) {
  // 20 << 20 is 20,971,520 bytes, many times the 1 MiB buffers that put and cat use, so both have
  // to go through several rounds.
  const std::string bytes = RandomBytes(20 << 20, 7);
  const std::string file = Write("big", bytes);
  const std::string db = Db("db");
  Outcome r = Tarn({"put", db + "::file", file});
  ASSERT_EQ(r.status, 0) << r.err;
  r = Tarn({"cat", db + "::file"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Compared inside EXPECT_TRUE so that a mismatch prints the size and not twenty megabytes of
  // random bytes.
  EXPECT_TRUE(r.out == bytes) << "cat gave " << r.out.size() << " bytes";
  // The same bytes from standard input make the same blob.
  const std::string shown = Tarn({"show", db + "::file"}).out;
  ASSERT_EQ(Tarn({"put", db + "::piped", "-"}, file).status, 0);
  EXPECT_EQ(Tarn({"show", db + "::piped"}).out, shown);
  // "sha1-" and 40 digits make the 45 characters. Reading by this hash reaches the blob itself,
  // without going through a dataset's head.
  const std::string blob = shown.substr(shown.find("sha1-"), 45);
  EXPECT_TRUE(Tarn({"cat", db + "::" + blob}).out == bytes);
}

TEST_F(TarnCli, PullBetweenDirectoriesAndThroughServers) {
  const std::string a = Db("a"), b = Db("b"), c = Db("c"), served = Db("served");
  ASSERT_EQ(Tarn({"import", a + "::d", Write("1.json", "[1,2,3]")}).status, 0);
  Outcome r = Tarn({"pull", a + "::d", b + "::d"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Equal heads mean that the commit itself was carried over under its own hash, not that its
  // value was committed anew.
  EXPECT_EQ(Head(b, "d"), Head(a, "d"));
  // A second version on top: pulled on top of the first.
  ASSERT_EQ(Tarn({"import", a + "::d", Write("2.json", "[1,2,3,4]")}).status, 0);
  ASSERT_EQ(Tarn({"pull", a + "::d", b + "::d"}).status, 0);
  EXPECT_EQ(Head(b, "d"), Head(a, "d"));
  EXPECT_EQ(Lines(Tarn({"log", b + "::d"}).out).size(), 7u);  // two commits

  {
    testutil::ServeProcess server(dir_.Path());
    ASSERT_EQ(Tarn({"pull", b + "::d", server.Url() + "::d"}).status, 0);
    EXPECT_EQ(Head(server.Url(), "d"), Head(a, "d"));
    r = Tarn({"pull", server.Url() + "::d", c + "::copy"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Head(c, "copy"), Head(a, "d"));
    EXPECT_EQ(Tarn({"export", server.Url() + "::d"}).out, "[1,2,3,4]\n");
  }
  {
    testutil::ServeProcess server(dir_.Path(), {"--db", served});
    ASSERT_EQ(Tarn({"pull", c + "::copy", server.Url() + "::kept"}).status, 0);
    // The server has to end, and with status 0, before the directory is opened directly. The
    // checks after this block then read what it left on disk.
    EXPECT_EQ(server.Stop(), 0);
  }
  EXPECT_EQ(Head(served, "kept"), Head(a, "d"));
  EXPECT_EQ(Tarn({"fsck", served}).status, 0);

  // A head that is not an ancestor of the pulled one stays.
  ASSERT_EQ(Tarn({"import", c + "::other", Write("3.json", "[9]")}).status, 0);
  const std::string before = Head(c, "other");
  // The dataset "other" began with its own commit of [9], which is not in the history of the
  // pulled head. Moving to that head would drop it, so the pull has to refuse.
  r = Tarn({"pull", a + "::d", c + "::other"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not an ancestor"), std::string::npos) << r.err;
  EXPECT_EQ(Head(c, "other"), before);
}

TEST_F(TarnCli, FsckOfHealthyAndDamagedStores) {
  const std::string db = Db("db");
  ASSERT_EQ(Tarn({"import", db + "::d", Write("d.json", "{\"a\":[1,2],\"b\":\"x\"}")}).status,
            0);
  Outcome r = Tarn({"fsck", db});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(": ok"), std::string::npos) << r.out;

  // The head commit's chunk overwritten with other bytes.
  const std::string value = Head(db, "d");
  {
    // The store is opened without the program, because the bytes must go in under a hash that is
    // not theirs. The block closes it again before the next run opens the same directory.
    auto store = OpenDiskStore(db);
    store->Put(Chunk(Hash::Parse(value), std::make_shared<const std::string>("damaged")));
    store->Close();
  }
  r = Tarn({"fsck", db});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(value), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("problem"), std::string::npos) << r.out;
  r = Tarn({"show", db + "::d"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
  EXPECT_NE(r.err.find(value), std::string::npos) << r.err;
}

TEST_F(TarnCli, FailuresAreOneLineNamingWhatWasWrong) {
  const std::string db = Db("db");
  ASSERT_EQ(Tarn({"import", db + "::d", Write("d.json", "[1]")}).status, 0);
  const std::string zeros = "sha1-" + std::string(40, '0');
  // Each case gives the arguments, the expected status and a piece of text that must occur
  // somewhere on standard error. All of them run against the same database, whose dataset "d"
  // holds [1].
  const struct {
    std::vector<std::string> args;
    int status;
    std::string fragment;
  } cases[] = {
      {{"show", Db("none") + "::d"}, 1, Db("none") + " does not exist"},
      {{"show", db + "::nope"}, 1, "dataset nope has no head"},
      {{"show", "no-colons"}, 1, "\"no-colons\" is not DB::NAME"},
      {{"show", db + "::bad name"}, 1, "invalid dataset name \"bad name\""},
      {{"show", db + "::" + zeros}, 1, "no value " + zeros},
      {{"cat", db + "::d"}, 1, "is a List<Number>, not a blob"},
      {{"import", db + "::d", Write("null.json", "{\"a\":[0,null]}")}, 1, "$.a[1] (byte 0): null"},
      {{"import", db + "::d", Write("inf.json", "[1e999]")}, 1, "$[0] (byte 0): number out of range"},
      {{"import", db + "::d", Write("cut.json", "[1,")}, 1, "unexpected end of input"},
      {{"import", db + "::d", dir_.Sub("missing.json")}, 1, "missing.json: No such file"},
      {{"put", db + "::d", dir_.Path()}, 1, "is a directory"},
      {{"pull", db + "::nope", Db("b") + "::d"}, 1, "dataset nope has no head"},
      {{"ds", "--delete", db + "::nope"}, 1, "no dataset nope"},
      {{"ds", "--delete", db + "::" + zeros}, 1, "names a hash, not a dataset"},
      {{"ds", "http://127.0.0.1:1"}, 1, "127.0.0.1:1"},
      {{"fsck", "mem"}, 1, "mem is not a directory store"},
      {{"diff", db + "::d", db + "::nope"}, 2, "dataset nope has no head"},
      {{"show"}, 2, "Usage: tarn show"},
      {{"log", "-n", "x", db + "::d"}, 2, "Usage: tarn log"},
      {{"frobnicate"}, 2, "Usage: tarn"},
  };
  for (const auto& c : cases) {
    const Outcome r = Tarn(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.fragment << ": " << r.err;
    EXPECT_NE(r.err.find(c.fragment), std::string::npos) << r.err;
    // A verb that fails while running writes one line that starts with its own name. Wrong usage
    // gives status 2 and a usage text instead, so it is left out here. diff is named apart because
    // its status 1 already means "different", which leaves 2 for its failures.
    if (c.status == 1 || c.args[0] == "diff") {
      EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
      EXPECT_EQ(r.err.rfind("tarn " + c.args[0] + ": ", 0), 0u) << r.err;
    }
  }
  // Nothing failed half-way: the dataset is as it was.
  EXPECT_EQ(Tarn({"export", db + "::d"}).out, "[1]\n");
}

TEST_F(TarnCli, ProgressBarOnlyOnATerminal) {
  const std::string file = Write("big", RandomBytes(8 << 20, 3));
  const std::string db = Db("db");
  Outcome r = TarnOnTerminal({"put", db + "::p", file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("put    ["), std::string::npos) << r.err;
  // The file has 8 << 20 = 8,388,608 bytes, which is 8.4 MB when a megabyte is a million bytes.
  EXPECT_NE(r.err.find("100% 8.4 MB / 8.4 MB"), std::string::npos) << r.err;
  r = TarnOnTerminal({"pull", db + "::p", Db("b") + "::p"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("pull   ["), std::string::npos) << r.err;
  // A pull counts chunks where a put counts bytes.
  EXPECT_NE(r.err.find("chunks"), std::string::npos) << r.err;
  // --quiet, and standard error on a file: nothing.
  EXPECT_EQ(TarnOnTerminal({"put", "--quiet", db + "::q", file}).err, "");
  r = Tarn({"put", db + "::r", file});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// tarn reading its standard input from a pipe the test holds.
class PipedTarn {
 public:
  explicit PipedTarn(std::vector<std::string> args) {
    args.insert(args.begin(), TARN_CLI);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
    // If the child kept this copy of the write end, its own input would never come to an end, even
    // after the test had closed its side.
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    EXPECT_EQ(posix_spawn(&pid_, TARN_CLI, &fa, nullptr, Argv(args).data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[0]);
    in_ = fds[1];
  }
  // The write end is closed before the wait, so that a child still reading sees the end of its
  // input and can exit; the other order could wait forever. After Interrupt() pid_ is 0 and there
  // is nothing left to wait for.
  ~PipedTarn() {
    if (in_ >= 0) close(in_);
    if (pid_ > 0) Wait();
  }
  void Send(const std::string& bytes) { EXPECT_EQ(write(in_, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
  int Interrupt() {
    kill(pid_, SIGINT);
    return Wait();
  }

 private:
  int Wait() {
    int ws = 0;
    waitpid(pid_, &ws, 0);
    // Marks the child as reaped, so that the destructor does not wait for a pid the system may
    // have given to another process.
    pid_ = 0;
    return StatusOf(ws);
  }
  pid_t pid_ = 0;
  int in_ = -1;
};

TEST_F(TarnCli, InterruptionsLeaveTheDatabasesConsistent) {
  const std::string db = Db("db");
  ASSERT_EQ(Tarn({"import", db + "::d", Write("d.json", "[0]")}).status, 0);
  const std::string head = Head(db, "d");
  for (const char* verb : {"import", "put"}) {
    PipedTarn t({verb, db + "::d", "-"});
    // The input stays unfinished and the pipe open, so neither verb can get to its commit. The
    // text is 7 + 65,536 bytes, more than a Linux pipe holds by default, so Send() returns only
    // after the child has started to read.
    t.Send(std::string("[1,2,3,") + std::string(1 << 16, ' '));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(t.Interrupt(), 130) << verb;
    EXPECT_EQ(Head(db, "d"), head) << verb;
  }
  EXPECT_EQ(Tarn({"fsck", db}).status, 0);

  // A pull stopped at any moment: the sink has the whole new head or none.
  const std::string big = Write("big", RandomBytes(32 << 20, 5));
  ASSERT_EQ(Tarn({"put", db + "::big", big}).status, 0);
  const std::string sink = Db("sink");
  const std::vector<std::string> args = {TARN_CLI, "pull", db + "::big", sink + "::big"};
  // Argv() needs strings it can point into without const, hence the copy.
  std::vector<std::string> argv_strings = args;
  pid_t pid;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  ASSERT_EQ(posix_spawn(&pid, TARN_CLI, &fa, nullptr, Argv(argv_strings).data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  // The delay only aims at the middle of the pull. Where the signal lands depends on the machine,
  // so the checks accept a pull that was done already (0) as well as an interrupted one (130).
  std::this_thread::sleep_for(150ms);
  kill(pid, SIGINT);
  int ws = 0;
  waitpid(pid, &ws, 0);
  const int status = StatusOf(ws);
  EXPECT_TRUE(status == 0 || status == 130) << status;
  const std::string pulled = Head(sink, "big");
  EXPECT_TRUE(pulled.empty() || pulled == Head(db, "big")) << pulled;
  // The stricter half of the rule: a pull that reports an interruption must not have moved the
  // head.
  if (status == 130) {
    EXPECT_EQ(pulled, "");
  }
  // The signal may arrive before the pull has created the sink, and then there is no store to
  // check.
  if (std::filesystem::exists(sink)) {
    EXPECT_EQ(Tarn({"fsck", sink}).status, 0);
  }
}

}  // namespace
}  // namespace tarn
