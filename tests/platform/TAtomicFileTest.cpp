// Files written whole under a new name and moved over their own: what stood at the name (a
// file, a planted link, nothing) is replaced, a linked file stays as it was, a failure names
// its reason and leaves nothing behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../support/ScratchFiles.h"
#include "TAtomicFile.h"

using namespace KRV;

namespace {

using scratch::readAll;
using scratch::writeText;

std::string freshFolder() { return scratch::freshFolder("atomic"); }

std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.insert(n);
    }
    ::closedir(d);
  }
  return names;
}

bool isRegular(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

TEST(TAtomicFile, ReplacesWhatStandsAtTheName) {
  const std::string dir = freshFolder();
  const std::string victim = dir + "/victim";
  writeText(victim, "root's own file\n");
  ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
  struct {
    const char* what;
    const char* link;  // planted at the target's name: a link to this, or nothing
    bool existing;     // a file of the same name before
  } cases[] = {
      {"nothing there", nullptr, false},
      {"an older file", nullptr, true},
      {"a link to another file", "victim", false},
      {"a link to nowhere", "missing/file", false},
      {"a link to a folder", ".", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = dir + "/rec" + std::to_string(n++) + ".txt";
    if (c.existing) writeText(target, "an older, longer text\n");
    if (c.link) {
      const std::string to = std::string(c.link) == "victim" ? victim : std::string(c.link);
      ASSERT_EQ(::symlink(to.c_str(), target.c_str()), 0);
    }
    TAtomicFile file(target);
    ASSERT_TRUE(file.open()) << file.error();
    file.stream() << "new text " << 42 << '\n';
    // Until committed the target is as it was, and the text stands under another name.
    EXPECT_EQ(isRegular(target), c.existing);
    ASSERT_TRUE(file.commit()) << file.error();
    EXPECT_TRUE(isRegular(target));
    EXPECT_EQ(readAll(target), "new text 42\n");
  }
  EXPECT_EQ(readAll(victim), "root's own file\n");
  struct stat st;
  ASSERT_EQ(::stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Only the targets and the victim: no new name is left over.
  EXPECT_EQ(entries(dir).size(), 1u + n);
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(TAtomicFile, FailuresSayWhyAndLeaveNothing) {
  const std::string dir = freshFolder();
  writeText(dir + "/plain", "x");
  ::mkdir((dir + "/folder").c_str(), 0700);
  ::mkdir((dir + "/locked").c_str(), 0500);
  struct {
    const char* what;
    std::string target;
    bool opens;
    const char* reason;
  } cases[] = {
      {"missing folder", dir + "/none/rec.txt", false, "No such file or directory"},
      {"a file as folder", dir + "/plain/rec.txt", false, "Not a directory"},
      {"a folder at the name", dir + "/folder", false, "Is a directory"},
      {"a read-only folder", dir + "/locked/rec.txt", false, "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.what == std::string("a read-only folder") && ::geteuid() == 0) continue;  // root writes
    TAtomicFile file(c.target);
    EXPECT_EQ(file.open(), c.opens);
    file.stream() << "text\n";
    EXPECT_FALSE(file.commit());
    EXPECT_EQ(file.error(), c.reason);
  }
  // A file that is dropped before it is committed leaves nothing.
  {
    TAtomicFile file(dir + "/dropped.txt");
    ASSERT_TRUE(file.open());
    file.stream() << "never seen\n";
  }
  EXPECT_EQ(entries(dir), (std::set<std::string>{"folder", "locked", "plain"}));
  EXPECT_TRUE(entries(dir + "/folder").empty());
  ::chmod((dir + "/locked").c_str(), 0700);
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(TAtomicFile, LargeContentArrivesWhole) {
  const std::string dir = freshFolder();
  std::string text;
  for (int i = 0; i < 200000; ++i) text += std::to_string(i) + (i % 7 ? ',' : '\n');
  TAtomicFile file(dir + "/big.bin", true);
  ASSERT_TRUE(file.open());
  for (size_t at = 0; at < text.size(); at += 70001) file.stream() << text.substr(at, 70001);
  file.stream().write("\0\1\2", 3);
  ASSERT_TRUE(file.commit()) << file.error();
  EXPECT_EQ(readAll(dir + "/big.bin"), text + std::string("\0\1\2", 3));
  std::system(("rm -rf '" + dir + "'").c_str());
}
