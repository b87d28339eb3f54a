// Tables of cells: lines split as the library's row reader splits them, cells of any length,
// repeat marks, column swaps, and the memory a table takes against its text.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ScratchFiles.h"
#include "TCellTable.h"
#include "TTextUtil.h"

using namespace KRV;

namespace {

typedef std::vector<std::vector<std::string> > Rows;

// The cells each row holds, as read (before any shaping).
Rows cellsOf(const TCellTable& t) {
  Rows rows;
  for (size_t r = 0; r < t.rows(); ++r) {
    rows.emplace_back();
    for (size_t c = 0; c < t.cellsIn(r); ++c) rows.back().push_back(t.cell(r, c));
  }
  return rows;
}

Rows shaped(const std::string& text, size_t width) {
  TCellTable t;
  EXPECT_TRUE(t.readText(text));
  t.shape(width > 0 || t.rows() == 0 ? width : t.cellsIn(0));  // 0: the first row's width
  t.repeatMarks();
  Rows rows;
  t.toRows(rows);
  return rows;
}

}  // namespace

// Each line split as the row reader of the library splits a line at ',' with trimming: the
// text read from a file through the row reader and the table of cells agree, line for line, on
// random lines of commas, blanks, tabs, carriage returns, NUL bytes, marks and letters.
TEST(TCellTable, LinesSplitAsTheRowReaderSplitsThem) {
  const std::string dir = scratch::freshFolder("celltable");
  std::mt19937 gen(11);
  const char alphabet[] = {',', ',', ' ', '\t', '\r', '\0', '#', '$', 'a', 'b', '1', '.'};
  for (int trial = 0; trial < 300; ++trial) {
    std::string text;
    const int lines = 1 + static_cast<int>(gen() % 6);
    for (int l = 0; l < lines; ++l) {
      const int n = static_cast<int>(gen() % 12);
      for (int i = 0; i < n; ++i) text += alphabet[gen() % sizeof alphabet];
      if (l + 1 < lines || gen() % 2) text += '\n';
    }
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    const std::string path = dir + "/t.csv";
    scratch::writeText(path, text);
    Rows expected;
    TTextUtil::parseTxtFile(path, expected, ",", true);
    TCellTable fromText, fromFile;
    ASSERT_TRUE(fromText.readText(text));
    std::istringstream in(text);
    ASSERT_TRUE(fromFile.readLines(in));
    EXPECT_EQ(cellsOf(fromText), expected);
    EXPECT_EQ(cellsOf(fromFile), expected);
  }
  std::remove((dir + "/t.csv").c_str());
  std::remove(dir.c_str());
}

TEST(TCellTable, SplittingCases) {
  const struct {
    const char* text;
    Rows rows;
  } cases[] = {
      {"a,b,", {{"a", "b"}}},
      {"a,,b", {{"a", "", "b"}}},
      {"a,,", {{"a", ""}}},
      {",a", {{"", "a"}}},
      {",,,\n\n  \t\r\n x , y \r\n", {{"x", "y"}}},
      {", ,", {{"", ""}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TCellTable t;
    ASSERT_TRUE(t.readText(c.text));
    EXPECT_EQ(cellsOf(t), c.rows);
  }
}

// Lengths written in one, two and three bytes; a row appended keeps its cells whole.
TEST(TCellTable, CellsOfAnyLength) {
  const std::vector<std::string> cells = {std::string(127, 'a'), std::string(128, 'b'),
                                          std::string(16383, 'c'), std::string(16384, 'd'),
                                          std::string(70000, 'e'), "", "x"};
  std::string line;
  for (const std::string& c : cells) line += c + ",";
  line += "z";
  TCellTable t;
  ASSERT_TRUE(t.readText(line + "\n"));
  ASSERT_TRUE(t.appendRow(cells));
  std::vector<std::string> withZ = cells;
  withZ.push_back("z");
  EXPECT_EQ(cellsOf(t), (Rows{withZ, cells}));
  EXPECT_TRUE(t.cellIs(0, 1, std::string(128, 'b').c_str()));
  EXPECT_FALSE(t.cellIs(0, 1, std::string(127, 'b').c_str()));
  EXPECT_TRUE(t.cellIs(0, 5, ""));
  EXPECT_TRUE(t.cellIs(0, 99, ""));  // beyond the row's cells: empty
}

// Comment rows, rows cut or left short, "$" taken from the row above (a chain of them, a cell
// the row above lacks, a comment row between) and a comment row 1 that keeps the marks.
TEST(TCellTable, ShapesAndRepeatMarks) {
  EXPECT_EQ(shaped("K1,K2,K3\n1,2,3\n$,5\n$,$,$,9\n# note,x\n$,7,$\n", 0),
            (Rows{{"K1", "K2", "K3"}, {"1", "2", "3"}, {"1", "5", ""}, {"1", "5", ""}, {},
                  {"1", "7", ""}}));
  EXPECT_EQ(shaped("# lead,x,y\nA,B\n# c\n$,1\n$,$\n", 0),
            (Rows{{}, {"A", "B", ""}, {}, {"A", "1", ""}, {"A", "1", ""}}));
  EXPECT_EQ(shaped("H1,H2\n# c\n$,x\n$,y\n", 0), (Rows{{"H1", "H2"}, {}, {"$", "x"}, {"$", "y"}}));
  // Rows 0 and 1 are never changed.
  EXPECT_EQ(shaped("$,$\n$,x\n$,$\n", 0), (Rows{{"$", "$"}, {"$", "x"}, {"$", "x"}}));
  EXPECT_EQ(shaped("A,B,C,D\n1\n", 2), (Rows{{"A", "B"}, {"1", ""}}));
}

// Columns swapped in every row from the header on; rows short of the width get their empty
// cells first, comment rows stay empty.
TEST(TCellTable, SwapsColumns) {
  TCellTable t;
  ASSERT_TRUE(t.readText("pre\nA,B,C\n1\n# c\n4,5,6\n"));
  t.shape(3);
  t.swapColumns(1, 0, 2);
  Rows rows;
  t.toRows(rows);
  EXPECT_EQ(rows, (Rows{{"pre", "", ""}, {"C", "B", "A"}, {"", "", "1"}, {}, {"6", "5", "4"}}));
}

// A table of cells takes its text and four bytes a cell, so even a table of one-character
// cells stays within four times its text; as strings it would take far more, as the memory
// estimate says.
TEST(TCellTable, MemoryAgainstItsText) {
  std::string text = "K0";
  for (int c = 1; c < 16; ++c) text += ",K" + std::to_string(c);
  text += "\n";
  std::string row;
  for (int c = 0; c < 16; ++c) row += c ? ",7" : "7";
  row += "\n";
  for (int r = 0; r < 20000; ++r) text += row;
  TCellTable t;
  ASSERT_TRUE(t.readText(text));
  t.shape(16);
  EXPECT_LE(t.bytes(), 4 * text.size()) << t.bytes() << " for " << text.size();
  EXPECT_GE(t.rowTableBytes(), 16 * sizeof(std::string) * 20001);
}
