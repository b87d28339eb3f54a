// The support library's writers of whole files (tables, copies, pattern replacement, encrypted
// files) by what stands at the output's name and the input's: a planted link is replaced and
// the file it names unchanged, a FIFO neither blocks nor is written into, a FIFO as input is
// refused. An alarm ends the test if a writer blocks.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <cryptopp/cryptlib.h>

#include "ScratchFiles.h"
#include "TEncDecUtil.h"
#include "TFileUtil.h"
#include "TTextUtil.h"

using namespace KRV;
using scratch::readAll;
using scratch::writeText;

namespace {

mode_t typeAt(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

struct Writer {
  const char* what;
  std::function<bool(const std::string& in, const std::string& out)> write;
};

bool guarded(const std::function<bool()>& call) {
  try {
    return call();
  } catch (const CryptoPP::Exception&) {
    return false;
  }
}

}  // namespace

TEST(FileWriters, NoneWritesThroughALinkOrIntoAFifo) {
  const std::string dir = scratch::freshFolder("writers");
  const std::string victim = dir + "/victim";
  writeText(victim, "someone's own file\n");
  const std::string input = dir + "/input.txt";
  writeText(input, "a=<W>\nline two\n");
  const std::vector<Writer> writers = {
      {"rows", [](const std::string&, const std::string& out) {
         return TFileUtil::writeToFile(TFileUtil::RowTable{{"a", "b"}, {"1", "2"}}, out, ",");
       }},
      {"columns", [](const std::string&, const std::string& out) {
         return TFileUtil::writeToFile(TFileUtil::StrList{"x"}, TFileUtil::RowTable{{"1", "2"}}, out,
                                       "\t");
       }},
      {"a copy", [](const std::string& in, const std::string& out) { return TFileUtil::copyFile(in, out); }},
      {"a copy with an insertion",
       [](const std::string& in, const std::string& out) {
         return TFileUtil::copyInsFile(in, 8, "inserted\n", out);
       }},
      {"named patterns replaced",
       [](const std::string& in, const std::string& out) {
         return TTextUtil::replacePatns(in, out, {"W"}, {"10"}, "<%s>", "%s");
       }},
      {"expressions replaced",
       [](const std::string& in, const std::string& out) {
         return TTextUtil::replacePatns(in, out, {"two"}, {"2"}, false);
       }},
      {"an encrypted file",
       [](const std::string& in, const std::string& out) {
         return guarded([&] { return TEncDecUtil::encryptFileToFile(in, out, "p4ss-Phr"); });
       }},
  };

  ::alarm(60);  // a writer that blocks ends the test here
  int n = 0;
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.what);
    const std::string linked = dir + "/linked" + std::to_string(n);
    ASSERT_EQ(::symlink(victim.c_str(), linked.c_str()), 0);
    EXPECT_TRUE(w.write(input, linked));
    EXPECT_EQ(typeAt(linked), static_cast<mode_t>(S_IFREG));
    EXPECT_NE(readAll(linked), "");

    const std::string fifo = dir + "/fifo" + std::to_string(n);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_FALSE(w.write(input, fifo));
    EXPECT_EQ(typeAt(fifo), static_cast<mode_t>(S_IFIFO));

    // A FIFO as the input: refused at once (the table writers have none).
    const std::string source = dir + "/source" + std::to_string(n++);
    ASSERT_EQ(::mkfifo(source.c_str(), 0644), 0);
    const std::string made = dir + "/made" + std::to_string(n);
    if (std::string(w.what) != "rows" && std::string(w.what) != "columns") {
      EXPECT_FALSE(w.write(source, made));
      EXPECT_EQ(typeAt(made), 0u);
    }
  }
  ::alarm(0);
  EXPECT_EQ(readAll(victim), "someone's own file\n");
  std::system(("rm -rf '" + dir + "'").c_str());
}
