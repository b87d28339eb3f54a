// Folder locks: held per owner, in one process or across processes, dropped when the owner's
// process dies however it dies; links never followed; what is removed through a locked folder
// is the entry itself.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/ScratchFiles.h"
#include "TDirLock.h"

using namespace KRV;

namespace {

// The outcome a child process gets when it tries the lock while the parent holds it.
TDirLock::Outcome outcomeInChild(const std::string& path) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    TDirLock lock;
    ::_exit(static_cast<int>(lock.acquire(path)));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return static_cast<TDirLock::Outcome>(WIFEXITED(status) ? WEXITSTATUS(status) : 99);
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(TDirLock, OneOwnerAtATime) {
  const std::string dir = scratch::freshFolder("dirlock");
  TDirLock first, second;
  ASSERT_EQ(first.acquire(dir), TDirLock::LOCKED);
  EXPECT_TRUE(first.held());
  EXPECT_TRUE(first.holdsPath());
  EXPECT_EQ(second.acquire(dir), TDirLock::HELD_ELSEWHERE);  // another owner in this process
  EXPECT_FALSE(second.held());
  EXPECT_EQ(outcomeInChild(dir), TDirLock::HELD_ELSEWHERE);  // and in another process
  first.release();
  EXPECT_EQ(outcomeInChild(dir), TDirLock::LOCKED);
  EXPECT_EQ(second.acquire(dir), TDirLock::LOCKED);
  second.release();

  // A holder killed outright leaves the lock free.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    TDirLock lock;
    const char said = lock.acquire(dir) == TDirLock::LOCKED ? 'y' : 'n';
    if (::write(ready[1], &said, 1) != 1) ::_exit(2);
    ::pause();
    ::_exit(0);
  }
  char said = 0;
  ASSERT_EQ(::read(ready[0], &said, 1), 1);
  EXPECT_EQ(said, 'y');
  EXPECT_EQ(first.acquire(dir), TDirLock::HELD_ELSEWHERE);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_EQ(first.acquire(dir), TDirLock::LOCKED);
  ::close(ready[0]);
  ::close(ready[1]);
  first.release();
  ::rmdir(dir.c_str());
}

// The owner of the locked folder, as the process's user sees it: its own folder is its own; one
// of another user (made so where the test may change owners, else the root folder) is not.
TEST(TDirLock, OwnerOfTheLockedFolder) {
  const std::string dir = scratch::freshFolder("dirlock");
  TDirLock lock;
  EXPECT_FALSE(lock.ownedByUser());  // nothing held
  ASSERT_EQ(lock.acquire(dir), TDirLock::LOCKED);
  EXPECT_TRUE(lock.ownedByUser());
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(lock.ownedByUser());
  } else {
    TDirLock root;
    ASSERT_EQ(root.acquire("/"), TDirLock::LOCKED);
    EXPECT_FALSE(root.ownedByUser());
  }
  lock.release();
  ::rmdir(dir.c_str());
}

TEST(TDirLock, NoFolderNoLink) {
  const std::string dir = scratch::freshFolder("dirlock");
  scratch::writeText(dir + "/file", "x");
  ASSERT_EQ(::mkdir((dir + "/real").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((dir + "/real").c_str(), (dir + "/link").c_str()), 0);
  TDirLock lock;
  for (const char* name : {"/none", "/file", "/link"}) {
    EXPECT_EQ(lock.acquire(dir + name), TDirLock::NOT_LOCKABLE) << name;
    EXPECT_FALSE(lock.held());
    EXPECT_FALSE(lock.holdsPath());
  }

  // A folder removed, or replaced by another of its name, after it was locked: the lock no
  // longer holds what the path names.
  ASSERT_EQ(lock.acquire(dir + "/real"), TDirLock::LOCKED);
  ASSERT_EQ(::rmdir((dir + "/real").c_str()), 0);
  EXPECT_FALSE(lock.holdsPath());
  ASSERT_EQ(::mkdir((dir + "/real").c_str(), 0700), 0);
  EXPECT_FALSE(lock.holdsPath());
  EXPECT_FALSE(lock.removeFolder());  // not the folder locked: it stays
  EXPECT_FALSE(lock.held());
  EXPECT_TRUE(exists(dir + "/real"));
  std::system(("rm -rf '" + dir + "'").c_str());
}

// Entries go through the locked folder: a link is removed itself and its target stays, a folder
// is not removed, names with a separator are refused; a new entry is never made through a link.
TEST(TDirLock, EntriesOfTheLockedFolder) {
  const std::string dir = scratch::freshFolder("dirlock");
  const std::string work = dir + "/work", victim = dir + "/victim";
  ASSERT_EQ(::mkdir(work.c_str(), 0700), 0);
  scratch::writeText(victim, "someone's own file\n");
  scratch::writeText(work + "/a.sp", "deck\n");
  ASSERT_EQ(::symlink(victim.c_str(), (work + "/b.raw").c_str()), 0);
  ASSERT_EQ(::symlink(victim.c_str(), (work + "/c.kept").c_str()), 0);
  ASSERT_EQ(::mkdir((work + "/sub").c_str(), 0700), 0);
  TDirLock lock;
  ASSERT_EQ(lock.acquire(work), TDirLock::LOCKED);
  std::vector<std::string> names;
  ASSERT_TRUE(lock.listEntries(names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.sp", "b.raw", "c.kept", "sub"}));
  names.clear();
  ASSERT_TRUE(lock.listEntries(names));  // again from the start
  EXPECT_EQ(names.size(), 4u);

  EXPECT_FALSE(lock.createEntry("c.kept"));  // a link at the name: not followed
  EXPECT_EQ(scratch::readAll(victim), "someone's own file\n");
  EXPECT_TRUE(lock.createEntry("d.kept"));
  EXPECT_FALSE(lock.createEntry("d.kept"));  // new only
  EXPECT_TRUE(lock.removeEntry("a.sp"));
  EXPECT_TRUE(lock.removeEntry("b.raw"));
  EXPECT_TRUE(lock.removeEntry("c.kept"));
  EXPECT_TRUE(lock.removeEntry("d.kept"));
  EXPECT_EQ(scratch::readAll(victim), "someone's own file\n");
  EXPECT_FALSE(lock.removeEntry("sub"));
  for (const char* bad : {"../victim", "sub/x", "", ".", ".."}) EXPECT_FALSE(lock.removeEntry(bad)) << bad;
  EXPECT_TRUE(exists(victim));
  EXPECT_FALSE(lock.removeFolder());  // not empty
  EXPECT_FALSE(lock.held());
  ASSERT_EQ(::rmdir((work + "/sub").c_str()), 0);
  ASSERT_EQ(lock.acquire(work), TDirLock::LOCKED);
  EXPECT_TRUE(lock.removeFolder());
  EXPECT_FALSE(exists(work));
  std::system(("rm -rf '" + dir + "'").c_str());
}
