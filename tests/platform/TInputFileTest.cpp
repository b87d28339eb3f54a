// The input file stream on a regular file: its bytes as they stand, within the size it had
// when it was opened.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "../support/ScratchFiles.h"
#include "TInputFile.h"

using namespace KRV;

namespace {

using scratch::writeText;

// Each test works in a folder of its own, removed afterwards.
class TInputFileTest : public ::testing::Test {
protected:
  void SetUp() override { mDir = scratch::freshFolder("inputfile"); }
  void TearDown() override { std::filesystem::remove_all(mDir); }
  std::string file(const std::string& name, const std::string& text) const {
    writeText(mDir + "/" + name, text);
    return mDir + "/" + name;
  }

  std::string mDir;
};

}  // namespace

// The stream reads the file as it is (line ends too), seeks and tells in bytes, and stops at
// the size the file had when it was opened: one that grew since reads no further, and the
// stream goes bad, again on a second pass.
TEST_F(TInputFileTest, InputFileReadsWithinItsBound) {
  const std::string f = file("data.bin", std::string("0123456789\r\nabc", 15));
  {
    TInputFile in(f, -1, true);
    ASSERT_TRUE(in.is_open());
    EXPECT_EQ(in.size(), 15);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, std::string("0123456789\r\nabc", 15));
  }
  TInputFile in(f, 20);
  ASSERT_TRUE(in.is_open());
  ASSERT_TRUE(in.seekg(10));
  EXPECT_EQ(in.tellg(), std::streampos(10));
  char two[2];
  ASSERT_TRUE(in.read(two, 2));
  EXPECT_EQ(std::string(two, 2), "\r\n");
  EXPECT_EQ(in.tellg(), std::streampos(12));
  ASSERT_TRUE(in.seekg(-3, std::ios::end));
  EXPECT_EQ(in.get(), 'a');
  EXPECT_EQ(in.state(), TInputFile::READY);
  // Grown to 40 bytes while open: the reads end at the 15 bytes it had.
  writeText(f, std::string(40, 'z'));
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    in.clear();
    ASSERT_TRUE(in.seekg(0));
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, std::string(15, 'z'));
    EXPECT_TRUE(in.bad());
    EXPECT_EQ(in.state(), TInputFile::PAST_SIZE);
  }
  // A line reader stops there too.
  TInputFile lines(f, 40, true);
  ASSERT_TRUE(lines.is_open());
  writeText(f, "a\nb\n" + std::string(200000, 'c') + "\n");
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) ++count;
  EXPECT_EQ(count, 2);
  EXPECT_EQ(lines.state(), TInputFile::PAST_SIZE);
  EXPECT_FALSE(TInputFile().is_open());
  EXPECT_FALSE(TInputFile().good());
}
