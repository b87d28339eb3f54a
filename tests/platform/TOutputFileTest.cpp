// Output files by what stands at their name: a file opened in place (TOutputFile) and one
// written whole and moved over its name (TAtomicFile). Neither writes through a link, nor into
// a FIFO, a device, a socket or a folder, and neither blocks: an alarm ends the test if one
// does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../support/ScratchFiles.h"
#include "TAtomicFile.h"
#include "TOutputFile.h"

using namespace KRV;

namespace {

const char* const kLink = "Is a symbolic link, which is not followed";
const char* const kSpecial = "Not a regular file (a FIFO, a device or a socket)";
const char* const kFolder = "Is a directory";
const char* const kShared = "Has other hard links, through which it is not emptied";

using scratch::readAll;
using scratch::writeText;

std::string freshFolder() { return scratch::freshFolder("outfile"); }

// The type bits of what stands at the name, a link not followed; 0 for nothing.
mode_t typeAt(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

ino_t inodeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct Target {
  const char* what;
  // Makes it at the name in the folder; false when the system does not let the test.
  std::function<bool(const std::string& dir, const std::string& name)> make;
  const char* inPlace;  // TOutputFile::open's refusal, "" when it writes the file
  const char* whole;    // TAtomicFile's refusal, "" when it replaces what stands there
};

}  // namespace

TEST(OutputFiles, NeitherWriterGoesThroughWhatStandsAtTheName) {
  const std::string dir = freshFolder();
  const std::string victim = dir + "/victim";
  writeText(victim, "someone's own file\n");
  ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0644), 0);
  int listener = -1;
  std::vector<int> readers;

  const std::vector<Target> targets = {
      {"nothing", [](const std::string&, const std::string&) { return true; }, "", ""},
      {"an older file",
       [](const std::string&, const std::string& n) {
         writeText(n, "an older, longer text\n");
         return true;
       },
       "", ""},
      {"a link to a file",
       [&](const std::string&, const std::string& n) { return ::symlink(victim.c_str(), n.c_str()) == 0; },
       kLink, ""},
      // Emptied in place, the file would be emptied under its other name too.
      {"a hard link to a file",
       [&](const std::string&, const std::string& n) { return ::link(victim.c_str(), n.c_str()) == 0; },
       kShared, ""},
      {"a link to a FIFO",
       [](const std::string& d, const std::string& n) {
         return ::symlink((d + "/fifo").c_str(), n.c_str()) == 0;
       },
       kLink, ""},
      // Opened with O_CREAT through the link, it would make the file it names.
      {"a link to nowhere",
       [](const std::string& d, const std::string& n) {
         return ::symlink((d + "/made-through-link").c_str(), n.c_str()) == 0;
       },
       kLink, ""},
      {"a FIFO", [](const std::string&, const std::string& n) { return ::mkfifo(n.c_str(), 0644) == 0; },
       kSpecial, kSpecial},
      // A reader waiting: an open for writing would succeed, and the text would go to it.
      {"a FIFO with a reader",
       [&](const std::string&, const std::string& n) {
         if (::mkfifo(n.c_str(), 0644) != 0) return false;
         readers.push_back(::open(n.c_str(), O_RDONLY | O_NONBLOCK));
         return readers.back() >= 0;
       },
       kSpecial, kSpecial},
      // As /dev/null is; only where the test may make device nodes.
      {"a device",
       [](const std::string&, const std::string& n) {
         return ::mknod(n.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
       },
       kSpecial, kSpecial},
      {"a socket",
       [&](const std::string&, const std::string& n) {
         sockaddr_un addr;
         std::memset(&addr, 0, sizeof addr);
         addr.sun_family = AF_UNIX;
         if (n.size() >= sizeof addr.sun_path) return false;
         std::strcpy(addr.sun_path, n.c_str());
         listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
         return listener >= 0 &&
                ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
       },
       kSpecial, kSpecial},
      {"a folder", [](const std::string&, const std::string& n) { return ::mkdir(n.c_str(), 0700) == 0; },
       kFolder, kFolder},
  };

  ::alarm(60);  // a writer that blocks ends the test here
  int n = 0;
  for (const Target& t : targets) {
    for (const bool inPlace : {true, false}) {
      SCOPED_TRACE(std::string(t.what) + (inPlace ? ", in place" : ", written whole"));
      const std::string name = dir + "/out" + std::to_string(n++);
      if (!t.make(dir, name)) {
        std::printf("[ SKIPPED  ] %s: the test cannot make one here\n", t.what);
        continue;
      }
      const mode_t before = typeAt(name);
      const ino_t inode = inodeOf(name);
      const std::string refusal = inPlace ? t.inPlace : t.whole;
      bool written = false;
      std::string error;
      if (inPlace) {
        TOutputFile file;
        written = file.open(name);
        file << "new text " << 42 << '\n';
        written = written && file.close();
        error = file.error();
      } else {
        TAtomicFile file(name);
        written = file.open();
        file.stream() << "new text " << 42 << '\n';
        written = file.commit();
        error = file.error();
      }
      EXPECT_EQ(written, refusal.empty()) << error;
      if (!refusal.empty()) {
        EXPECT_EQ(error, refusal);
        EXPECT_EQ(typeAt(name), before) << "what stood at the name changed";
        continue;
      }
      EXPECT_EQ(typeAt(name), static_cast<mode_t>(S_IFREG));
      EXPECT_EQ(readAll(name), "new text 42\n");
      // In place keeps the file; written whole, a new one takes the name.
      if (inPlace && before == S_IFREG) {
        EXPECT_EQ(inodeOf(name), inode);
      }
    }
  }
  ::alarm(0);
  if (listener >= 0) ::close(listener);
  for (int fd : readers) {
    char c;
    EXPECT_LE(::read(fd, &c, 1), 0) << "a reader of the FIFO got text";
    ::close(fd);
  }

  EXPECT_EQ(readAll(victim), "someone's own file\n");
  EXPECT_EQ(typeAt(dir + "/fifo"), static_cast<mode_t>(S_IFIFO));
  EXPECT_EQ(typeAt(dir + "/made-through-link"), 0u);
  std::system(("rm -rf '" + dir + "'").c_str());
}

// Opened in place, the file reports where it stands (the logger removes a log file left
// empty) and says why it cannot be made.
TEST(OutputFiles, InPlacePositionAndFailures) {
  const std::string dir = freshFolder();
  TOutputFile file;
  EXPECT_FALSE(file.is_open());
  file << "lost";
  EXPECT_TRUE(file.fail());
  ASSERT_TRUE(file.open(dir + "/log.txt")) << file.error();
  EXPECT_EQ(file.tellp(), 0);
  file << "four" << std::flush << "+2";
  EXPECT_EQ(file.tellp(), 6);
  EXPECT_TRUE(file.close());
  EXPECT_EQ(readAll(dir + "/log.txt"), "four+2");

  EXPECT_FALSE(file.open(dir + "/none/log.txt"));
  EXPECT_EQ(file.error(), "No such file or directory");
  writeText(dir + "/plain", "x");
  EXPECT_FALSE(file.create(dir + "/plain"));
  EXPECT_EQ(file.error(), "File exists");
  EXPECT_EQ(file.errorCode(), EEXIST);
  EXPECT_EQ(readAll(dir + "/plain"), "x");
  std::system(("rm -rf '" + dir + "'").c_str());
}
