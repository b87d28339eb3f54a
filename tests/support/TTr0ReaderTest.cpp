#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "TLogger.h"
#include "TTr0Reader.h"

using namespace KRV;
namespace fs = std::filesystem;

namespace {

// The byte layout of an HSPICE-style file, which buildTr0 writes: blocks of a 16-byte header
// (four words, the second the item count), data and a 4-byte trailer; header blocks of 8-byte
// text items, data blocks of 4-byte floats.
struct Tr0Layout {
  bool bigEndian = false;
  int xType = 1;
  std::vector<int> types;            // one per signal, written only for xType 2
  std::string xName = "TIME";
  std::vector<std::string> names;    // signals
  std::vector<int> headerSplit;      // item counts of the header blocks but the last
  std::vector<float> values;         // the data, point after point
  std::vector<int> dataSplit;        // item counts of the data blocks but the last
  int a = -1;                        // counts written at offsets 16 and 20 (-1: from names)
  int b = 0;
};

void putWord(std::string& s, uint32_t v, bool big) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (big ? 24 - 8 * i : 8 * i)) & 0xff));
}

void putBlock(std::string& s, const std::string& data, int itemSize, bool big) {
  putWord(s, 4, big);
  putWord(s, static_cast<uint32_t>(data.size() / itemSize), big);
  putWord(s, 4, big);
  putWord(s, static_cast<uint32_t>(data.size()), big);
  s += data;
  putWord(s, static_cast<uint32_t>(data.size()), big);
}

std::string padded(const std::string& text, std::size_t width) {
  std::string t = text.substr(0, width);
  t.resize(width, ' ');
  return t;
}

// A name as 16-byte pieces: a piece whose 16th byte is not a blank goes on in the next one.
std::string pieces(const std::string& name) {
  std::string out;
  for (std::size_t at = 0;; at += 16) {
    std::string piece = padded(at < name.size() ? name.substr(at, 16) : std::string(), 16);
    out += piece;
    if (piece[15] == ' ') break;
  }
  return out;
}

// Part of a text, empty beyond its end.
std::string part(const std::string& text, std::size_t at, std::size_t n = std::string::npos) {
  return at < text.size() ? text.substr(at, n) : std::string();
}

std::string buildTr0(const Tr0Layout& layout) {
  const int n = static_cast<int>(layout.names.size());
  std::string text;
  text += padded(std::to_string(layout.a >= 0 ? layout.a : n + 1), 4);
  text += padded(std::to_string(layout.b), 4);
  text += std::string(280 - 16 - 8, ' ');
  text += padded(std::to_string(layout.xType), 8);
  for (int i = 0; i < n; ++i)
    text += padded(layout.xType == 2 && i < static_cast<int>(layout.types.size()) ? std::to_string(layout.types[i]) : "", 8);
  text += padded(layout.xName, 16);
  for (const std::string& name : layout.names) text += pieces(name);
  text += padded("$&%#", 8);
  while (text.size() % 8) text += ' ';

  std::string file;
  std::size_t at = 0;
  for (int items : layout.headerSplit) {
    putBlock(file, part(text, at, items * 8), 8, layout.bigEndian);
    at += items * 8;
  }
  putBlock(file, part(text, at), 8, layout.bigEndian);

  std::string data;
  for (float v : layout.values) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    putWord(data, bits, layout.bigEndian);
  }
  at = 0;
  for (int items : layout.dataSplit) {
    putBlock(file, part(data, at, items * 4), 4, layout.bigEndian);
    at += items * 4;
  }
  putBlock(file, part(data, at), 4, layout.bigEndian);
  return file;
}

class Tr0Files : public ::testing::Test {
protected:
  void SetUp() override {
    mDir = fs::path(::testing::TempDir()) /
           ("tr0_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(mDir);
    TLogger::reset();
    TLogger::getInstance()->setAMIStream(&mLog);
  }
  void TearDown() override {
    TLogger::getInstance()->setAMIStream(nullptr);
    std::error_code ec;
    fs::remove_all(mDir, ec);
  }
  std::string write(const std::string& name, const std::string& bytes) {
    std::string p = (mDir / name).string();
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  fs::path mDir;
  std::ostringstream mLog;
};

// Three real signals: s0 = i, s1 = -i / 2, s2 = 100 + i.
Tr0Layout transient(bool big, int points) {
  Tr0Layout s;
  s.bigEndian = big;
  s.names = {"v(out)", "v(abcdefghijklm)", "i(a_rather_long_name)"};
  for (int i = 0; i < points; ++i) {
    s.values.push_back(i * 1e-9f);
    s.values.push_back(float(i));
    s.values.push_back(-0.5f * i);
    s.values.push_back(100.0f + i);
  }
  s.values.push_back(1e30f);  // closing mark
  s.dataSplit = {7, 5, 13};     // points run across blocks
  return s;
}

}  // namespace

TEST_F(Tr0Files, ReadsBothByteOrders) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    Tr0Layout layout = transient(big, 20);
    ASSERT_EQ(layout.names[1].size(), 16u);  // exactly one piece, last byte not blank
    std::string path = write("t.tr0", buildTr0(layout));
    TTr0Reader reader;
    ASSERT_TRUE(reader.parseData(path)) << mLog.str();
    EXPECT_EQ(reader.mByteSwap, big);
    EXPECT_EQ(reader.mXName, "TIME            ");  // as stored, blanks included
    EXPECT_EQ(reader.mSigNames, layout.names);
    ASSERT_EQ(reader.mNumPnts, 20);
    ASSERT_EQ(reader.mYData.size(), 3u);
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(reader.mXData[i], double(i * 1e-9f));
      EXPECT_EQ(reader.mYData[0][i], i);
      EXPECT_EQ(reader.mYData[1][i], -0.5 * i);
      EXPECT_EQ(reader.mYData[2][i], 100.0 + i);
    }
    EXPECT_EQ(reader.mXData[20], double(1e30f));  // the closing mark in the spare slot
  }
}

TEST_F(Tr0Files, NamesContinueAcrossHeaderBlocks) {
  Tr0Layout layout = transient(false, 4);
  // Types of 3 signals (24 bytes) put the x name at 312: the first block (328 bytes of text
  // from offset 16) ends right after the first signal's piece; the second block holds the two
  // pieces of the 16-character name and the first piece of the long one, whose second piece
  // opens the third block.
  layout.headerSplit = {41, 6};
  std::string path = write("split.tr0", buildTr0(layout));
  TTr0Reader reader;
  ASSERT_TRUE(reader.parseData(path)) << mLog.str();
  EXPECT_EQ(reader.mSigNames, layout.names);
  ASSERT_EQ(reader.mNumPnts, 4);
  EXPECT_EQ(reader.mYData[2][3], 103.0);
}

TEST_F(Tr0Files, ComplexSignalsGiveTheirMagnitude) {
  Tr0Layout layout;
  layout.xType = 2;
  layout.xName = "HERTZ";
  layout.names = {"v(ac)", "v(re)", "v(c8)"};
  layout.types = {1, 0, 8};
  for (int i = 0; i < 6; ++i) {
    layout.values.insert(layout.values.end(), {1e6f * (i + 1), 3.0f * i, 4.0f * i, float(-i), 0.6f, -0.8f});
  }
  layout.dataSplit = {2, 7, 11};  // splits a complex value between its two parts
  std::string path = write("f.ac0", buildTr0(layout));
  TTr0Reader reader;
  ASSERT_TRUE(reader.parseData(path)) << mLog.str();
  EXPECT_EQ(reader.mCplxFlags, (std::vector<bool>{true, false, true}));
  ASSERT_EQ(reader.mNumPnts, 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(reader.mYData[0][i], 5.0f * i);
    EXPECT_EQ(reader.mYData[1][i], -i);
    EXPECT_FLOAT_EQ(reader.mYData[2][i], 1.0f);
  }

  // A transient file treats every signal as real whatever its type field says; the same
  // reader, reused, gives up the complex flags and arrays of the last file.
  Tr0Layout tran = transient(false, 3);
  tran.types = {1, 1, 8};
  std::string tpath = write("t.tr0", buildTr0(tran));
  ASSERT_TRUE(reader.parseData(tpath));
  EXPECT_EQ(reader.mCplxFlags, (std::vector<bool>{false, false, false}));
  ASSERT_EQ(reader.mNumPnts, 3);
  EXPECT_EQ(reader.mYData[1][2], -1.0);
}

TEST_F(Tr0Files, LazyReadingFetchesSignalsOnRequest) {
  Tr0Layout layout;
  layout.xType = 2;
  layout.names = {"a", "b"};
  layout.types = {1, 0};
  for (int i = 0; i < 5; ++i) layout.values.insert(layout.values.end(), {float(i), 6.0f, 8.0f, 2.0f * i});
  layout.dataSplit = {3};
  std::string path = write("lazy.ac1", buildTr0(layout));
  TTr0Reader reader;
  reader.mLazyRead = true;
  ASSERT_TRUE(reader.parseData(path));
  ASSERT_EQ(reader.mNumPnts, 5);
  EXPECT_EQ(reader.mYData, (std::vector<double*>{nullptr, nullptr}));
  EXPECT_EQ(reader.mXData[4], 4.0);
  double* b = reader.parseDataVal(1);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b[4], 8.0);
  double* a = reader.parseDataVal(0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a[2], 10.0);
  EXPECT_EQ(reader.parseDataVal(0), a);  // read once
  EXPECT_EQ(reader.parseDataVal(2), nullptr);
}

TEST_F(Tr0Files, IncompleteLastPointIsNotCounted) {
  Tr0Layout layout = transient(false, 5);
  layout.values.pop_back();                   // no closing mark
  layout.values.resize(layout.values.size() - 2);  // the last point loses two values
  std::string path = write("cut.tr0", buildTr0(layout));
  TTr0Reader reader;
  ASSERT_TRUE(reader.parseData(path));
  ASSERT_EQ(reader.mNumPnts, 4);
  EXPECT_EQ(reader.mXData[4], double(4e-9f));  // the incomplete point's x in the spare slot
}

TEST_F(Tr0Files, MalformedFilesFailCleanly) {
  const std::string good = buildTr0(transient(false, 10));
  std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"short", good.substr(0, 3)},
      {"garbage", std::string(700, '\x5a')},
      {"zeros", std::string(5000, '\0')},
  };
  for (std::size_t cut : {std::size_t(30), std::size_t(284), std::size_t(300), std::size_t(350),
                          std::size_t(390), std::size_t(420), std::size_t(432)})
    cases.push_back({"truncated at " + std::to_string(cut), good.substr(0, cut)});
  // No signal: counts 1 and 0 give n = 0.
  Tr0Layout none = transient(false, 3);
  none.a = 1;
  cases.push_back({"no signal", buildTr0(none)});
  // Counts that are not numbers.
  std::string letters = good;
  letters.replace(16, 4, "abcd");
  cases.push_back({"counts not numbers", letters});
  // A data block with a negative item count after the header.
  Tr0Layout neg = transient(false, 3);
  neg.dataSplit.clear();
  std::string negative = buildTr0(neg);
  const std::size_t dataBlock = negative.size() - 4 - neg.values.size() * 4 - 16;
  negative.replace(dataBlock + 4, 4, std::string("\xff\xff\xff\xff", 4));
  cases.push_back({"negative item count", negative});
  // Little-endian with an item count that is a multiple of 256: read as big-endian.
  Tr0Layout wide = transient(false, 2);
  std::string odd = buildTr0(wide);
  odd[4] = 0;
  odd[5] = 1;  // 256 items
  cases.push_back({"item count a multiple of 256", odd});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    std::string path = write("bad.tr0", c.second);
    TTr0Reader reader;
    mLog.str("");
    EXPECT_FALSE(reader.parseData(path));
    EXPECT_NE(mLog.str().find("bad.tr0"), std::string::npos);
    EXPECT_EQ(reader.mXData, nullptr);
  }
  TTr0Reader reader;
  EXPECT_FALSE(reader.parseData((mDir / "missing.tr0").string()));
}

TEST_F(Tr0Files, DataEndingInsideABlockIsRefused) {
  // A block that claims more items than the file holds: the file was cut short, and the points
  // before the cut are not taken for the whole waveform.
  const std::string good = buildTr0(transient(false, 10));  // 41 values: blocks of 7, 5, 13, 16
  // Inside the last block (its trailer lost, then part of its values), and inside the one before.
  for (std::size_t lost : {std::size_t(4), std::size_t(4 + 4 * 4), std::size_t(4 + 16 * 4 + 20 + 8)}) {
    SCOPED_TRACE(lost);
    std::string path = write("short.tr0", good.substr(0, good.size() - lost));
    TTr0Reader reader;
    mLog.str("");
    EXPECT_FALSE(reader.parseData(path));
    EXPECT_NE(mLog.str().find("short.tr0: is cut short: a data block runs past the end of the file"),
              std::string::npos)
        << mLog.str();
    EXPECT_EQ(reader.mXData, nullptr);
  }
}
