/*
 * Tests TFileUtil's path queries, input-file classification, glob matching, folder listings,
 * copies with inserted text, table writers and line scanning. It also covers the free helpers for
 * environment, hashing, CPU time, time stamps, temporary files and folder creation. TFileUtilTest
 * gives each test a fresh folder from mkdtemp, resolved to its canonical path so it compares equal
 * to the paths the library resolves, and removes it afterwards. Checks that could block on FIFOs
 * or devices run in a forked child through statusWithin, which turns a hang into a status of -1.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <boost/regex.hpp>

#include "TCellTable.h"
#include "TFileUtil.h"
#include "TLogger.h"
#include "TTextUtil.h"

using namespace KRV;
namespace fs = std::filesystem;

namespace {

typedef std::vector<std::string> StrList;

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Each test works in a folder of its own, removed afterwards.
class TFileUtilTest : public ::testing::Test {
protected:
  // mkdtemp replaces the trailing XXXXXX in the string's own buffer. canonical then resolves any
  // symbolic link in the temp path so expected paths match resolved ones. A failed ASSERT here
  // skips the test body.
  void SetUp() override {
    std::string templ = ::testing::TempDir() + "fileutil_XXXXXX";
    ASSERT_NE(mkdtemp(&templ[0]), nullptr);
    mDir = fs::canonical(templ).string();
  }
  // Removes the folder with everything made in it, FIFOs and symbolic links included.
  void TearDown() override { fs::remove_all(mDir); }
  std::string path(const std::string& name) const { return mDir + "/" + name; }
  std::string file(const std::string& name, const std::string& text = "x") const {
    writeText(path(name), text);
    return path(name);
  }

  std::string mDir;
};

// Empty when the current folder does not fit the 4096-byte buffer or cannot be read.
std::string cwd() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

void setMTime(const std::string& path, std::time_t t) {
  struct utimbuf times;
  times.actime = t;
  times.modtime = t;
  ASSERT_EQ(utime(path.c_str(), &times), 0);
}

}  // namespace

// Surrounding whitespace is trimmed first. Only a trailing '/' on an existing folder makes
// isDirectory true, and a folder named without it still exists. A text holding a pattern counts as
// a folder without touching the disk, so the missing "*.raw" path reports true.
TEST_F(TFileUtilTest, ExistsAndIsDirectory) {
  const std::string f = file("file.txt");
  fs::create_directory(path("sub"));
  struct Case {
    std::string path;
    bool exists, isDir;
  } cases[] = {
      {f, true, false},
      {"  " + f + " \n", true, false},
      {"", false, false},
      {" \t\r\n", false, false},
      {path("sub"), true, false},  // found through the file-open test
      {path("sub") + "/", true, true},
      {f + "/", false, false},
      {path("missing"), false, false},
      {path("missing") + "/", false, false},
      {path("missing") + "/*.raw", false, true},  // a pattern: no disk access for the test
      {path("sub") + "\\", false, false},      // on Linux that is a name, not a folder
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TFileUtil::exists(c.path), c.exists) << "'" << c.path << "'";
    EXPECT_EQ(TFileUtil::isDirectory(c.path), c.isDir) << "'" << c.path << "'";
  }
}

// The name starts after the last '/' or '\', whichever comes later. By default only the part from
// the last '.' is dropped, so "name.tar.gz" gives "name.tar" and ".hidden" gives an empty name. A
// dot in a folder name is ignored.
TEST_F(TFileUtilTest, FileNamesWithBothSeparators) {
  struct Case {
    const char *path, *name, *kept;
  } cases[] = {
      {"dir/name.ext", "name", "name.ext"},
      {"name.tar.gz", "name.tar", "name.tar.gz"},
      {"dir.d/name", "name", "name"},
      {"C:\\dir\\f.sp", "f", "f.sp"},
      {"noext", "noext", "noext"},
      {"a\\b/c.d", "c", "c.d"},
      {"a/b\\c.d", "c", "c.d"},
      {"dir/", "", ""},
      {"dir\\.hidden", "", ".hidden"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TFileUtil::getFileName(c.path, false), c.name) << c.path;
    EXPECT_EQ(TFileUtil::getFileName(c.path, true), c.kept) << c.path;
    EXPECT_EQ(TFileUtil::getFileName(c.path), c.name) << c.path;
  }
}

// A bare name gives the current folder. An existing folder comes back resolved, with no "." or
// ".." and no final separator. A path whose folder is missing is cut after its last '/' or '\',
// keeping that separator, which is why "sub\f.raw" is cut after the backslash.
TEST_F(TFileUtilTest, FileRootsWithBothSeparators) {
  fs::create_directory(path("sub"));
  struct Case {
    std::string path, root;
  } cases[] = {
      {"f.raw", cwd()},
      {"missing/dir/f", "missing/dir/"},
      {"missing\\dir\\f", "missing\\dir\\"},
      {"missing/dir\\f", "missing/dir\\"},
      {path("f.raw"), mDir},
      {path("sub/./f.raw"), mDir + "/sub"},
      {path("sub/../sub/"), mDir + "/sub"},
      {path("sub") + "\\f.raw", path("sub") + "\\"},  // no such folder on Linux
      {"/f", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(TFileUtil::getFileRoot(c.path), c.root) << c.path;
}

// getFullPath follows ".." and symbolic links and gives "" for a missing file. getFileSize counts
// every byte, the NUL included, and gives 0 for both an empty and a missing file.
TEST_F(TFileUtilTest, FullPathAndSize) {
  const std::string f = file("data.bin", std::string("ab\0\ncd", 6));
  fs::create_directory(path("sub"));
  fs::create_symlink(f, path("link"));
  EXPECT_EQ(TFileUtil::getFullPath(path("sub/../data.bin")), f);
  EXPECT_EQ(TFileUtil::getFullPath(path("link")), f);
  EXPECT_EQ(TFileUtil::getFullPath(path("missing")), "");

  EXPECT_EQ(TFileUtil::getFileSize(f), 6);
  EXPECT_EQ(TFileUtil::getFileSize(file("empty", "")), 0);
  EXPECT_EQ(TFileUtil::getFileSize(path("missing")), 0);
}

// Runs the body in a child process and gives its exit status, or -1 when it did not end
// within the time: a test of something that may block cannot block itself.
int statusWithin(int seconds, const std::function<int()>& body) {
  // The child leaves through _exit, so none of the copied process's exit handlers or test teardown
  // run. The parent polls every 10 ms, seconds·100 times. -2 means fork failed and -3 that the
  // child did not exit normally. On time-out the child is killed and reaped, so no zombie is left.
  const pid_t child = fork();
  if (child == 0) _exit(body());
  if (child < 0) return -2;
  for (int waited = 0; waited < seconds * 100; ++waited) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
    usleep(10000);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return -1;
}

// What each kind of path is as an input file, found from its status alone: the FIFO without
// a writer neither blocks the test nor the open, the devices are never read, the bound refuses
// a file larger than it (a sparse one: nothing is written).
TEST_F(TFileUtilTest, InputFilesAreRegularFilesOnly) {
  // The bound is 999 bytes throughout. The 1000-byte sparse file is TOO_LARGE yet exists. FIFOs
  // and devices, also behind a symbolic link, are SPECIAL and do not exist for exists(). A
  // dangling link is MISSING.
  const std::string text = file("table.csv", "a,b\r\n1,2\n");
  fs::create_directory(path("folder"));
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/urandom", path("random.csv"));
  fs::create_symlink(path("gone"), path("dangling.csv"));
  const std::string big = path("big.csv");
  { std::ofstream out(big); }
  fs::resize_file(big, 1000);
  const std::string locked = file("locked.csv", "secret\n");
  fs::permissions(locked, fs::perms::none);
  // Permission bits do not stop root: there the file reads like any other.
  const TInputFile::State lockedState = geteuid() == 0 ? TInputFile::READY : TInputFile::UNREADABLE;

  struct Case {
    std::string path;
    TInputFile::State state;
    bool exists;
  } cases[] = {
      {text, TInputFile::READY, true},
      {file("empty", ""), TInputFile::READY, true},
      {path("folder"), TInputFile::FOLDER, true},
      {path("fifo"), TInputFile::SPECIAL, false},
      {"/dev/zero", TInputFile::SPECIAL, false},
      {path("random.csv"), TInputFile::SPECIAL, false},
      {path("dangling.csv"), TInputFile::MISSING, false},
      {path("missing"), TInputFile::MISSING, false},
      {"", TInputFile::MISSING, false},
      {big, TInputFile::TOO_LARGE, true},
      {locked, lockedState, lockedState == TInputFile::READY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const int status = statusWithin(10, [&] {
      if (TFileUtil::inputState(c.path, 999) != c.state) return 1;
      if (TFileUtil::exists(c.path) != c.exists) return 2;
      TInputFile in(c.path, 999);
      if (in.state() != c.state) return 3;
      if (in.is_open() != (c.state == TInputFile::READY) || in.good() != in.is_open()) return 4;
      return 0;
    });
    EXPECT_EQ(status, 0) << "1: state, 2: exists, 3: open's state, 4: stream; -1: it blocked";
  }
  // Without the bound argument no size limit applies, so the same file is READY.
  EXPECT_EQ(TFileUtil::inputState(big), TInputFile::READY);  // no bound
  EXPECT_EQ(TFileUtil::getFileSize(big), 1000);
  EXPECT_EQ(TFileUtil::getFileSize("/dev/zero"), 0);
  // The message is the setting name, a colon, "the file", the path, the state's text and "; it is
  // not read".
  EXPECT_EQ(TFileUtil::refusalText("CTLE_PARM_FILE", path("fifo"), TInputFile::SPECIAL),
            "CTLE_PARM_FILE: the file " + path("fifo") +
                " is not a regular file (a FIFO, a device or a socket); it is not read");
  // Only TOO_LARGE puts the bound into its text.
  EXPECT_EQ(TFileUtil::stateText(TInputFile::TOO_LARGE, 999),
            "is larger than 999 bytes, more than a real file of its kind holds");
  EXPECT_EQ(TFileUtil::stateText(TInputFile::UNREADABLE), "cannot be read (permission denied)");
  EXPECT_EQ(TFileUtil::stateText(TInputFile::FOLDER), "is a folder, not a file");
  EXPECT_EQ(TFileUtil::stateText(TInputFile::MISSING), "does not exist");
}

// Files of /proc show a size of 0 and read what they like (the page map of the reading
// process, hundreds of megabytes): a regular file from its status, refused as it is opened,
// without reading it, and a table read from one says so. A file the system gives no more than
// its size (an empty one, one of /sys) opens as ever.
TEST_F(TFileUtilTest, FilesThatReadPastTheirSizeAreRefused) {
  // From its status alone a /proc file is regular with size 0, so inputState gives READY.
  // openState gives PAST_SIZE, and a TInputFile opened with true as its third argument refuses
  // such a file and stays closed. The link named like a table is followed to its /proc target.
  const std::string table = path("status.csv");
  fs::create_symlink("/proc/self/status", table);
  for (const std::string& proc : {std::string("/proc/self/pagemap"), std::string("/proc/cpuinfo"), table}) {
    SCOPED_TRACE(proc);
    const int status = statusWithin(10, [&] {
      if (TFileUtil::inputState(proc, 1000) != TInputFile::READY) return 1;  // size 0, regular
      if (TFileUtil::openState(proc, 1000) != TInputFile::PAST_SIZE) return 2;
      TInputFile in(proc, 1000, true);
      if (in.is_open() || in.state() != TInputFile::PAST_SIZE) return 3;
      return 0;
    });
    EXPECT_EQ(status, 0) << "1: status, 2: openState, 3: open; -1: it blocked";
  }
  EXPECT_EQ(TFileUtil::refusalText("MDL_IDX_FILE", "/proc/self/pagemap", TInputFile::PAST_SIZE),
            "MDL_IDX_FILE: the file /proc/self/pagemap reads past the size it shows (a /proc "
            "file, or one that grows while it is read); it is not read");
  // readTable fails on such a file and logs an error naming the table and the reason.
  std::ostringstream log;
  TLogger::getInstance()->setAMIStream(&log);
  TCellTable cells;
  int numCols = -1;
  EXPECT_FALSE(TTextUtil::readTable("/proc/self/pagemap", numCols, nullptr, cells, TLogger::INFO));
  TLogger::getInstance()->setAMIStream(nullptr);
  EXPECT_NE(log.str().find("E[000]: The table /proc/self/pagemap reads past the size it shows"),
            std::string::npos)
      << log.str();
  // A file that reads no more than its size, whether empty or under /sys, still opens READY. The
  // /sys check runs only where that file exists.
  EXPECT_EQ(TFileUtil::openState(file("empty", "")), TInputFile::READY);
  if (fs::exists("/sys/kernel/mm/transparent_hugepage/enabled")) {
    EXPECT_EQ(TFileUtil::openState("/sys/kernel/mm/transparent_hugepage/enabled"),
              TInputFile::READY);
  }
}

// isOlder is strict, so equal times give false, and a missing file on either side gives true.
TEST_F(TFileUtilTest, IsOlder) {
  const std::string a = file("a"), b = file("b");
  setMTime(a, 1000000);
  setMTime(b, 2000000);
  EXPECT_TRUE(TFileUtil::isOlder(a, b));
  EXPECT_FALSE(TFileUtil::isOlder(b, a));
  EXPECT_FALSE(TFileUtil::isOlder(a, a));
  EXPECT_TRUE(TFileUtil::isOlder(a, path("missing")));
  EXPECT_TRUE(TFileUtil::isOlder(path("missing"), a));
}

// dirFiles clears the list first, so "stale" is gone. It lists hidden files and folders alike. A
// missing folder gives false and an empty list.
TEST_F(TFileUtilTest, DirectoryListings) {
  for (const char* name : {"a.tr0", "b.tr0", "c.raw", ".hidden", "a.tr"}) file(name);
  fs::create_directory(path("sub.tr0"));
  StrList names{"stale"};
  EXPECT_TRUE(TFileUtil::dirFiles(mDir, names));
  std::sort(names.begin(), names.end());
  const StrList all{".hidden", "a.tr", "a.tr0", "b.tr0", "c.raw", "sub.tr0"};
  EXPECT_EQ(names, all);
  EXPECT_FALSE(TFileUtil::dirFiles(path("missing"), names));
  EXPECT_TRUE(names.empty());

  // listFiles matches the last part of the path as a glob in which a leading '.' is ordinary. "*"
  // takes ".hidden", while "?.*" keeps only names whose second character is a dot. A folder path
  // without a trailing '/' and without a pattern lists nothing. The return value is the count.
  struct Case {
    std::string arg;
    StrList names;
  } cases[] = {
      {path("*.tr0"), {"a.tr0", "b.tr0", "sub.tr0"}},
      {path("*.tr[0-9]"), {"a.tr0", "b.tr0", "sub.tr0"}},
      {path("?.*"), {"a.tr", "a.tr0", "b.tr0", "c.raw"}},
      {path("*"), all},
      {mDir + "/", all},
      {mDir, {}},  // neither a directory path nor a pattern
      {path("missing/*"), {}},
  };
  for (const Case& c : cases) {
    int n = TFileUtil::listFiles(c.arg, names);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names) << c.arg;
    EXPECT_EQ(n, static_cast<int>(c.names.size())) << c.arg;
  }
}

// A pattern without a folder lists the current folder and gives bare names; the working folder is
// restored before the checks.
TEST_F(TFileUtilTest, ListFilesInTheCurrentFolder) {
  const std::string old = cwd();
  ASSERT_EQ(chdir(mDir.c_str()), 0);
  file("one.sp");
  file("two.sp");
  file("three.raw");
  StrList names;
  int n = TFileUtil::listFiles("*.sp", names);
  std::sort(names.begin(), names.end());
  ASSERT_EQ(chdir(old.c_str()), 0);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(names, (StrList{"one.sp", "two.sp"}));
}

// The pattern must cover the whole text. '*' matches any run, '?' exactly one character, and
// '[...]' a set with ranges and '^' for negation. '\' makes the next character literal, and a
// final lone '\' matches itself. Matching is case-sensitive, bytes above 0x7F match in sets and
// ranges, and a set without its ']' matches nothing.
TEST(TFileUtil, GlobMatch) {
  struct Case {
    const char *pattern, *text;
    bool match;
  } cases[] = {
      {"*.tr[0-9]", "a.tr0", true},
      {"*.tr[0-9]", "a.tr", false},
      {"*.tr[0-9]", "a.tr01", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"[^a]x", "bx", true},
      {"[^a]x", "ax", false},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"a\\?", "a?", true},
      {"a\\?", "ab", false},
      {"*", "", true},
      {"***", "", true},
      {"", "", true},
      {"?", "", false},
      {"a", "", false},
      {"", "a", false},
      {"*", "anything", true},
      {"a**b", "axxb", true},
      {"*a*b*c", "xxaxxbxxc", true},
      {"*a*b*c", "xxaxxcxxb", false},
      {"*ab", "aab", true},
      {"*ab", "abab", true},
      {"*ab", "abac", false},
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[a-c]x", "cx", true},
      {"[a-c]x", "dx", false},
      {"[0-9a-f]*", "e1", true},
      {"[ab", "a", false},  // a set without its closing ']' matches nothing
      {"x[ab", "xa", false},
      {"Case", "case", false},
      {"*.RAW", "a.raw", false},
      {"\xe9*", "\xe9t\xe9", true},
      {"[\xe0-\xef]", "\xe9", true},
      {"a\\", "a\\", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TFileUtil::globMatch(c.pattern, c.text), c.match)
        << "'" << c.pattern << "' on '" << c.text << "'";
  }
  EXPECT_FALSE(TFileUtil::globMatch(nullptr, "a"));
  EXPECT_FALSE(TFileUtil::globMatch("a", nullptr));
}

// Ten stars before a 'b' that never comes, over 20000 characters. The call must fail quickly, so
// it may not retry every position for every star.
TEST(TFileUtil, GlobMatchStaysFastOnManyStars) {
  // A naive retry at every position for every '*' would take ages here.
  const std::string text(20000, 'a');
  EXPECT_FALSE(TFileUtil::globMatch("*a*a*a*a*a*a*a*a*a*a*b", text.c_str()));
}

// makeTempFile replaces the six trailing X's in place, creates an empty regular file and returns
// the buffer it got. Its second argument is the buffer size with the final NUL. The exported form
// takes only the buffer, and two calls from one template give different names.
TEST_F(TFileUtilTest, TempFiles) {
  std::string t1 = path("tmpXXXXXX"), t2 = t1;
  char* r1 = TFileUtil::makeTempFile(&t1[0], static_cast<int>(t1.size() + 1));
  char* r2 = makeTempFile(&t2[0]);  // the exported form
  ASSERT_EQ(r1, &t1[0]);
  ASSERT_EQ(r2, &t2[0]);
  EXPECT_NE(t1, t2);
  for (const std::string& name : {t1, t2}) {
    EXPECT_EQ(name.substr(0, name.size() - 6), path("tmp"));
    EXPECT_NE(name.substr(name.size() - 6), "XXXXXX");
    EXPECT_TRUE(fs::is_regular_file(name)) << name;
    EXPECT_EQ(fs::file_size(name), 0u);
  }

  std::string noX = path("tmp");
  std::string missing = path("missing/tmpXXXXXX");
  // A template without X's, a missing folder and a null buffer each give nullptr.
  EXPECT_EQ(TFileUtil::makeTempFile(&noX[0], 0), nullptr);
  EXPECT_EQ(makeTempFile(&missing[0]), nullptr);
  EXPECT_EQ(TFileUtil::makeTempFile(nullptr, 0), nullptr);
  EXPECT_EQ(makeTempFile(nullptr), nullptr);
}

// Lines of 20000 characters, a missing final line feed and CR LF ends all survive. A missing
// source gives false without creating the target.
TEST_F(TFileUtilTest, CopyFileIsExact) {
  const std::string longLine(20000, 'q');
  const std::string texts[] = {"a\nb\n", "a\nb", "", "\n\n", longLine + "\n" + longLine,
                               "x\r\ny\r\n"};
  for (const std::string& text : texts) {
    const std::string src = file("src", text);
    EXPECT_TRUE(TFileUtil::copyFile(src, path("dst")));
    EXPECT_EQ(readText(path("dst")), text);
  }
  EXPECT_FALSE(TFileUtil::copyFile(path("missing"), path("new")));
  EXPECT_FALSE(fs::exists(path("new")));
  EXPECT_FALSE(TFileUtil::copyFile(file("src", "keep"), path("missing/dst")));

  // Copying a file onto itself would truncate it first: refused, the file stays.
  const std::string self = file("self", "keep me\n");
  EXPECT_FALSE(TFileUtil::copyFile(self, self));
  fs::create_directory(path("sub"));
  // The same file reached through a different spelling of its path is refused too.
  EXPECT_FALSE(TFileUtil::copyFile(self, path("sub/../self")));
  EXPECT_EQ(readText(self), "keep me\n");
}

// Offsets must be line starts, here 0, 6, 12 and 18, or 24, the end of the file. The text goes in
// before the line starting there, or after the last line at 24. An offset past the end, inside a
// line or negative gives a plain copy, and the call still returns true.
TEST_F(TFileUtilTest, CopyInsFileOneInsertion) {
  const std::string src = file("src", "line1\nline2\nline3\nline4\n");  // starts 0, 6, 12, 18; size 24
  struct Case {
    std::streamoff pos;
    const char* result;
  } cases[] = {
      {0, "INS\nline1\nline2\nline3\nline4\n"},
      {12, "line1\nline2\nINS\nline3\nline4\n"},
      {24, "line1\nline2\nline3\nline4\nINS\n"},
      {25, "line1\nline2\nline3\nline4\n"},
      {7, "line1\nline2\nline3\nline4\n"},  // inside a line: never reached
      {-1, "line1\nline2\nline3\nline4\n"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(TFileUtil::copyInsFile(src, c.pos, "INS\n", path("dst"))) << c.pos;
    EXPECT_EQ(readText(path("dst")), c.result) << c.pos;
  }
  const std::string noFinal = file("nofinal", "a\nb");
  // In "a\nb" offset 3 is the end of the file after a last line without line feed, so the text
  // follows "b" directly.
  EXPECT_TRUE(TFileUtil::copyInsFile(noFinal, 3, "<end>", path("dst")));
  EXPECT_EQ(readText(path("dst")), "a\nb<end>");
  EXPECT_FALSE(TFileUtil::copyInsFile(path("missing"), 0, "x", path("new")));
  EXPECT_FALSE(fs::exists(path("new")));
  EXPECT_FALSE(TFileUtil::copyInsFile(src, 0, "x", path("missing/dst")));
}

TEST_F(TFileUtilTest, CopyInsFileSeveralInsertions) {
  const std::string src = file("src", "line1\nline2\nline3\nline4\n");
  const std::string a = "A\n", b = "B\n", c = "C\n", d = "D\n";
  {
    const std::streamoff pos[] = {0, 6, -3, 18, 24};
    const std::string* texts[] = {&a, &b, &c, &d, &a};
    // Traced against the result, the A at 0 does not appear and B follows line1 at 6. C at -3 is
    // skipped, D follows line3 at 18, and A at 24 ends the file.
    EXPECT_TRUE(TFileUtil::copyInsFile(src, pos, texts, 5, path("dst")));
    EXPECT_EQ(readText(path("dst")), "line1\nB\nline2\nline3\nD\nline4\nA\n");
  }
  {
    // Two texts at one offset both go in; a null text writes nothing.
    const std::streamoff pos[] = {12, 12, 18};
    const std::string* texts[] = {&a, &b, nullptr};
    EXPECT_TRUE(TFileUtil::copyInsFile(src, pos, texts, 3, path("dst")));
    EXPECT_EQ(readText(path("dst")), "line1\nline2\nA\nB\nline3\nline4\n");
  }
  {
    // An offset inside a line is passed over without holding up the later ones.
    const std::streamoff pos[] = {8, 18};
    const std::string* texts[] = {&a, &b};
    EXPECT_TRUE(TFileUtil::copyInsFile(src, pos, texts, 2, path("dst")));
    EXPECT_EQ(readText(path("dst")), "line1\nline2\nline3\nB\nline4\n");
  }
  // With no insertions the output equals the source.
  EXPECT_TRUE(TFileUtil::copyInsFile(src, nullptr, nullptr, 0, path("dst")));
  EXPECT_EQ(readText(path("dst")), readText(src));
  const std::streamoff pos[] = {6};
  const std::string* texts[] = {&a};
  EXPECT_FALSE(TFileUtil::copyInsFile(path("missing"), pos, texts, 1, path("new")));
  EXPECT_FALSE(fs::exists(path("new")));
}

// The first row sets the width. The fourth cell of the longer row is dropped, and the short row is
// padded with empty cells. An empty table writes an empty file.
TEST_F(TFileUtilTest, WriteRowTables) {
  const TFileUtil::RowTable rows{{"a", "b", "c"}, {"1", "2", "3", "4"}, {"x"}};
  EXPECT_TRUE(TFileUtil::writeToFile(rows, path("rows.csv"), ","));
  EXPECT_EQ(readText(path("rows.csv")), "a,b,c\n1,2,3\nx,,\n");
  EXPECT_TRUE(TFileUtil::writeToFile(TFileUtil::RowTable{}, path("empty.csv"), ","));
  EXPECT_EQ(readText(path("empty.csv")), "");
  EXPECT_FALSE(TFileUtil::writeToFile(rows, path("missing/rows.csv"), ","));
}

// One column per name. The third column has no name and is left out. The row count follows the
// longest named column, and cells a column lacks read NA.
TEST_F(TFileUtilTest, WriteColumnTables) {
  const TFileUtil::RowTable cols{{"1", "2", "3"}, {"4", "5"}, {"ignored"}};
  EXPECT_TRUE(TFileUtil::writeToFile(StrList{"x", "y"}, cols, path("cols.txt"), "\t"));
  EXPECT_EQ(readText(path("cols.txt")), "x\ty\n1\t4\n2\t5\n3\tNA\n");
  // Fewer columns than names: the missing ones read NA.
  EXPECT_TRUE(TFileUtil::writeToFile(StrList{"x", "y"}, TFileUtil::RowTable{{"1"}},
                                     path("cols.txt"), ","));
  EXPECT_EQ(readText(path("cols.txt")), "x,y\n1,NA\n");
  EXPECT_FALSE(TFileUtil::writeToFile(StrList{"x"}, cols, path("missing/cols.txt"), ","));
}

// The null at index 0 is never matched, so a match returns 1 or 2 and the end of input returns -1.
// Mode 0 passes the lines before the match to the output and leaves pos after the matching line,
// 14 for ".TRAN" at 5. Mode 1 also passes the matching line, and mode -1 leaves pos at the line's
// start. A last line without line feed is passed with one.
TEST(TFileUtil, ScanPatternsFromAPosition) {
  const std::string text = "head\n.TRAN 1n\nbody\n.END\ntail";  // lines at 0, 5, 14, 19, 24
  boost::regex tran("^\\.TRAN\\s+(\\S+)"), end("^\\.END");
  const TFileUtil::PatternList patterns{nullptr, &tran, &end};

  struct Case {
    std::streamoff start;
    int mode;
    int index;
    std::streamoff pos;
    const char* passed;
  } cases[] = {
      {0, 0, 1, 14, "head\n"},
      {0, 1, 1, 14, "head\n.TRAN 1n\n"},
      {0, -1, 1, 5, "head\n"},
      {14, 0, 2, 24, "body\n"},
      {24, 0, -1, 24, "tail\n"},
      {5, -1, 1, 5, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + " mode " + std::to_string(c.mode));
    std::istringstream in(text);
    std::ostringstream out;
    std::streamoff pos = c.start;
    EXPECT_EQ(TFileUtil::scanPtnFrFp(in, pos, patterns, &out, c.mode), c.index);
    EXPECT_EQ(pos, c.pos);
    EXPECT_EQ(out.str(), c.passed);
  }

  // Mode -1 leaves the stream at the matching line, so the next call finds it at once.
  std::istringstream in(text);
  std::streamoff pos = 0;
  std::string match;
  // This form also gives the matching line, without its line feed.
  EXPECT_EQ(TFileUtil::scanPtnFrFp(in, pos, patterns, match, nullptr, -1), 1);
  EXPECT_EQ(match, ".TRAN 1n");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, ".TRAN 1n");
  EXPECT_EQ(TFileUtil::scanPtnFrFp(in, pos, patterns, match, nullptr, -1), 1);
  EXPECT_EQ(pos, 5);

  // The list form collects lines with their line feeds and steps one character back.
  StrList lines;
  pos = 0;
  // The list form appends to the list and keeps line feeds. Mode -1 sets pos one character before
  // the matching line, 4 rather than 5.
  EXPECT_EQ(TFileUtil::scanPtnFrFp(in, pos, patterns, lines, -1), 1);
  EXPECT_EQ(lines, (StrList{"head\n"}));
  EXPECT_EQ(pos, 4);
  pos = 14;
  EXPECT_EQ(TFileUtil::scanPtnFrFp(in, pos, patterns, lines, 1), 2);
  EXPECT_EQ(lines, (StrList{"head\n", "body\n", ".END\n"}));
  EXPECT_EQ(pos, 24);
}

// Without a value, isEnvSet tests presence only, so an empty value counts; with a value it
// compares exactly, case included. getEnvVal returns the fallback pointer itself when the variable
// is unset.
TEST(TFileUtil, Environment) {
  ASSERT_EQ(setenv("KRV_FILEUTIL_TEST_VAR", "yes", 1), 0);
  ASSERT_EQ(unsetenv("KRV_FILEUTIL_TEST_UNSET"), 0);
  EXPECT_TRUE(isEnvSet("KRV_FILEUTIL_TEST_VAR"));
  EXPECT_TRUE(isEnvSet("KRV_FILEUTIL_TEST_VAR", "yes"));
  EXPECT_FALSE(isEnvSet("KRV_FILEUTIL_TEST_VAR", "YES"));
  EXPECT_FALSE(isEnvSet("KRV_FILEUTIL_TEST_UNSET"));
  EXPECT_FALSE(isEnvSet("KRV_FILEUTIL_TEST_UNSET", "yes"));
  EXPECT_STREQ(getEnvVal("KRV_FILEUTIL_TEST_VAR", "fb"), "yes");
  const char* fallback = "fb";
  EXPECT_EQ(getEnvVal("KRV_FILEUTIL_TEST_UNSET", fallback), fallback);
  EXPECT_EQ(getEnvVal("KRV_FILEUTIL_TEST_UNSET", nullptr), nullptr);
  ASSERT_EQ(setenv("KRV_FILEUTIL_TEST_VAR", "", 1), 0);
  EXPECT_TRUE(isEnvSet("KRV_FILEUTIL_TEST_VAR"));
  EXPECT_TRUE(isEnvSet("KRV_FILEUTIL_TEST_VAR", ""));
  unsetenv("KRV_FILEUTIL_TEST_VAR");
}

// Only the text without its last character is hashed. "ab" hashes "a" to 97, and "abcd" gives
// 96354, which equals (97·31 + 98)·31 + 99 over "abc". A single character, an empty text and null
// all give 0.
TEST(TFileUtil, HashOfAllButTheLastCharacter) {
  EXPECT_EQ(getHashVal("ab"), TTextUtil::getHashValue("a"));
  EXPECT_EQ(getHashVal("ab"), 97);
  EXPECT_EQ(getHashVal("abcd"), 96354);
  EXPECT_EQ(getHashVal("a"), 0);
  EXPECT_EQ(getHashVal(""), 0);
  EXPECT_EQ(getHashVal(nullptr), 0);
}

TEST(TFileUtil, CpuTimeAndTimeStamp) {
  // times() counts at least what clock() counts for the process alone.
  volatile double sink = 0;
  for (int i = 0; i < 20000000; ++i) sink = sink + i * 1e-9;
  const double processOnly = static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
  const double cpu = getCPU();
  // getCPU may fall short of clock() by at most 50 ms of rounding and exceed it by up to 5 s.
  EXPECT_GE(cpu, processOnly - 0.05);
  EXPECT_LE(cpu, processOnly + 5.0);

  const std::time_t before = std::time(nullptr);
  // The stamp is local time as 14 digits, YYYYMMDDhhmmss. Every second between the readings before
  // and after is tried, so crossing a second boundary does not fail the test.
  const std::string stamp = getTimeStamp();
  const std::time_t after = std::time(nullptr);
  ASSERT_EQ(stamp.size(), 14u);
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos);
  bool matched = false;
  for (std::time_t t = before; t <= after; ++t) {
    struct tm local;
    localtime_r(&t, &local);
    char expect[32];
    std::snprintf(expect, sizeof expect, "%04d%02d%02d%02d%02d%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    matched = matched || stamp == expect;
  }
  EXPECT_TRUE(matched) << stamp;
}

// The time of finished child processes counts too: a child that burns 0.3 s of its own CPU
// time while this process only waits for it adds at least that much.
TEST(TFileUtil, CpuTimeCountsFinishedChildren) {
  // The child spins until its own clock() reaches 0.3 s. Once the parent has reaped it, getCPU
  // must have grown by that much less 20 ms, while the parent's own clock() moved by less than 0.1
  // s.
  const double before = getCPU();
  const std::clock_t selfBefore = std::clock();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    volatile double sink = 0;
    while (std::clock() < 0.3 * CLOCKS_PER_SEC)
      for (int i = 0; i < 100000; ++i) sink = sink + i * 1e-9;
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const double self = static_cast<double>(std::clock() - selfBefore) / CLOCKS_PER_SEC;
  EXPECT_LT(self, 0.1);  // the parent itself only waited
  EXPECT_GE(getCPU() - before, 0.3 - 0.02);  // clock ticks of 10 ms, rounded down
}

// The second argument says whether the last part is a folder too. With false, "a/b/c" makes only
// a/b, while "out/run1/" ends in a slash and makes both. New folders get mode 0700, existing ones
// are no error, and '\' is part of a name.
TEST_F(TFileUtilTest, MakeDirs) {
  const std::string old = cwd();
  ASSERT_EQ(chdir(mDir.c_str()), 0);
  makeDirs("out/run1/", false);
  makeDirs("a/b/c", false);
  makeDirs("d/e", true);
  makeDirs("d/e", true);        // existing folders are no error
  makeDirs("x\\y/z", false);    // '\' is part of a name here
  ASSERT_EQ(chdir(old.c_str()), 0);

  EXPECT_TRUE(fs::is_directory(path("out/run1")));
  EXPECT_TRUE(fs::is_directory(path("a/b")));
  EXPECT_FALSE(fs::exists(path("a/b/c")));
  EXPECT_TRUE(fs::is_directory(path("d/e")));
  EXPECT_TRUE(fs::is_directory(path("x\\y")));
  struct stat st;
  ASSERT_EQ(stat(path("a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  makeDirs(path("abs/p/q"), true);  // an absolute path
  EXPECT_TRUE(fs::is_directory(path("abs/p/q")));
  // Neither call has a folder to make; the test only requires that both return.
  makeDirs(path("file.txt"), false);
  makeDirs("", true);
}
