/*
 * Tests the text helpers: trimming and upper-casing, splitting lines into fields, reading text
 * files into lines, rows, chosen columns or numbers, the table reader with its repeat marks,
 * comment rows and expected column names, pattern replacement in files, digital pattern expansion,
 * hashing and date parsing. TempFile writes each fixture into the test temporary folder and
 * deletes it on scope exit. LogCapture points the logger at a string stream, so tests can compare
 * messages exactly. Most tests run an array of cases and print the failing input. Paths for absent
 * files come from missingPath, whose folder this file never creates.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "TException.h"
#include "TLogger.h"
#include "TCellTable.h"
#include "TTextUtil.h"

using namespace KRV;

namespace {

typedef std::vector<std::string> StrList;
typedef std::vector<StrList> RowTable;

// A file in the test's temporary folder, removed again when the object goes.
class TempFile {
public:
  // The tag and the process id go into the name, so fixtures with different tags, and parallel
  // test processes, never share a file. Writing in binary keeps "\r\n" on disk exactly as given,
  // and ParseTxtFileLines depends on that.
  explicit TempFile(const std::string& tag, const std::string& text = std::string())
      : mPath(::testing::TempDir() + "text_" + tag + "_" + std::to_string(getpid()) + ".txt") {
    std::ofstream out(mPath, std::ios::binary);
    out << text;
  }
  // Any error from remove is ignored, so a fixture that is already gone is not a problem.
  ~TempFile() { std::remove(mPath.c_str()); }
  const std::string& path() const { return mPath; }

private:
  std::string mPath;
};

// Reads the exact bytes, trailing line feeds included, so tests can check the extra final line
// that the writers add. A file that cannot be opened reads as an empty string.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string missingPath() { return ::testing::TempDir() + "no_such_dir_text/none.txt"; }

// Collects what the logger writes into the attached stream while it lives.
class LogCapture {
public:
  // The logger is reset before the stream is attached, so no earlier state or level reaches the
  // capture. The destructor detaches the stream before resetting, and this happens before mStream
  // is destroyed, so the logger never keeps a pointer to a dead stream.
  LogCapture() {
    TLogger::reset();
    TLogger::getInstance()->setAMIStream(&mStream);
  }
  ~LogCapture() {
    TLogger::getInstance()->setAMIStream(nullptr);
    TLogger::reset();
  }
  std::string text() const { return mStream.str(); }

private:
  std::ostringstream mStream;
};

}  // namespace

// trimSpace works in place and returns its own argument, which the address check confirms. With
// keepLeading only the tail is cut. A trailing "\v" survives, so this trim treats fewer bytes as
// blank than isClassicSpace does.
TEST(TTextUtil, TrimSpace) {
  struct Case {
    const char* in;
    bool keepLeading;
    const char* out;
  } cases[] = {
      {"  a b \t\r\n", false, "a b"}, {"\t\n a", false, "a"},   {" \r\n\t ", false, ""},
      {"", false, ""},               {"  a  ", true, "  a"},    {"x\v", false, "x\v"},
      {"\r\na\r\n", true, "\r\na"},
  };
  for (const Case& c : cases) {
    std::string text(c.in);
    std::string& result = trimSpace(text, c.keepLeading);
    EXPECT_EQ(&result, &text);
    EXPECT_EQ(text, c.out) << "input '" << c.in << "'";
  }
}

// The copying helpers the parsers share: both ends trimmed, every byte upper-cased on its own,
// and the blank test of the number readers (the classic locale's six white-space bytes).
TEST(TTextUtil, TrimmedUpperCaseAndClassicSpace) {
  // trimmed leaves the "\v" and "\f" at the ends untouched, just as trimSpace does.
  EXPECT_EQ(trimmed(" \t a b \r\n"), "a b");
  EXPECT_EQ(trimmed("\v x \f"), "\v x \f");
  EXPECT_EQ(upperCase("mdl_Bit_time 1e-9(x)"), "MDL_BIT_TIME 1E-9(X)");
  EXPECT_EQ(upperCase(""), "");
  // The loop covers all 256 char values through the signed range, so bytes above 127 (negative
  // when char is signed) must never count as space.
  for (int c = -128; c < 128; ++c) {
    const bool expected =
        c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    EXPECT_EQ(isClassicSpace(static_cast<char>(c)), expected) << "byte " << c;
  }
}

// A set whose characters are all white space merges runs of delimiters. Any other set is hard and
// splits at each delimiter. For example, ", " on "a, b" is hard and gives "a", "" and "b". " " on
// "  a  b  " gives one empty field for the leading run and none for the trailing run.
TEST(TTextUtil, ParseTxtLineHardAndWhiteSpaceSets) {
  struct Case {
    const char* line;
    const char* delims;
    bool trim;
    StrList fields;
  } cases[] = {
      // Hard sets split at every delimiter; the empty field after a final one is dropped.
      {"", ",", false, {}},
      {",,,", ",", false, {}},
      {"a,b,", ",", false, {"a", "b"}},
      {"a,,b", ",", false, {"a", "", "b"}},
      {"a,,", ",", false, {"a", ""}},
      {",a", ",", false, {"", "a"}},
      {" a , b ", ",", true, {"a", "b"}},
      {" a , b ", ",", false, {" a ", " b "}},
      {"a, b", ", ", false, {"a", "", "b"}},
      {"x;y", ";,", false, {"x", "y"}},
      {"abc", ",", false, {"abc"}},
      // White-space sets merge runs of delimiters.
      {"  a  b  ", " ", false, {"", "a", "b"}},
      {"a  b", " ", false, {"a", "b"}},
      {"a \t b\t", " \t", false, {"a", "b"}},
      {"   ", " ", false, {}},
      {"1.0 2.0\r\n", " \t\r\n", false, {"1.0", "2.0"}},
      // An empty set splits nothing.
      {"a b", "", false, {"a b"}},
  };
  for (const Case& c : cases) {
    // The stale entry shows that the list is replaced, not appended to. The return value must
    // equal the new field count.
    StrList fields{"stale"};
    int n = TTextUtil::parseTxtLine(c.line, fields, c.delims, c.trim);
    EXPECT_EQ(fields, c.fields) << "line '" << c.line << "' set '" << c.delims << "'";
    EXPECT_EQ(n, static_cast<int>(c.fields.size()));
  }
}

TEST(TTextUtil, SplitWordsAtAnyWhiteSpace) {
  TTextUtil::StrList words;
  // splitWords splits at every white-space byte and keeps a comma inside its word, so "x,y" stays
  // one word. An empty or all-blank input clears the list and returns 0.
  EXPECT_EQ(TTextUtil::splitWords(" \t1.5\r\n2  x,y\n", words), 3);
  EXPECT_EQ(words, (TTextUtil::StrList{"1.5", "2", "x,y"}));
  EXPECT_EQ(TTextUtil::splitWords("", words), 0);
  EXPECT_TRUE(words.empty());
  EXPECT_EQ(TTextUtil::splitWords(" \t\r\n", words), 0);
  EXPECT_EQ(TTextUtil::splitWords("one", words), 1);
  EXPECT_EQ(words, (TTextUtil::StrList{"one"}));
}

// Given a non-const string, the outer parentheses are removed from the caller's text itself. The
// hard set ", " then splits "1, 2, 3" into five fields, with an empty field between each comma and
// its space. Given a const string, only the fields lose the outer pair; "((a)b)" yields "(a)b" and
// the original is unchanged.
TEST(TTextUtil, ParseParTextDropsOuterParentheses) {
  StrList fields;
  std::string text = "(1, 2, 3)";
  EXPECT_EQ(TTextUtil::parseParText(text, fields, ", ", true), 5);
  EXPECT_EQ(fields, (StrList{"1", "", "2", "", "3"}));
  EXPECT_EQ(text, "1, 2, 3");  // changed in place

  const std::string constant = "((a)b)";
  EXPECT_EQ(TTextUtil::parseParText(constant, fields, ",", false), 1);
  EXPECT_EQ(fields, (StrList{"(a)b"}));
  EXPECT_EQ(constant, "((a)b)");

  EXPECT_EQ(TTextUtil::parseParText(std::string("a,b"), fields, ",", false), 2);
}

// Lines split only at line feeds. So a final "\n" adds an empty last line, an empty file gives one
// empty line, and "\r" stays unless trim is on. A missing file returns 0 and clears the list.
TEST(TTextUtil, ParseTxtFileLines) {
  struct Case {
    const char* text;
    bool trim;
    StrList lines;
  } cases[] = {
      {"a\nb\n", false, {"a", "b", ""}},
      {"a\nb", false, {"a", "b"}},
      {"", false, {""}},
      {" a \r\n\tb", true, {"a", "b"}},
      {" a \r\n", false, {" a \r", ""}},
  };
  for (const Case& c : cases) {
    TempFile file("lines", c.text);
    StrList lines{"stale"};
    EXPECT_EQ(TTextUtil::parseTxtFile(file.path(), lines, c.trim),
              static_cast<int>(c.lines.size()));
    EXPECT_EQ(lines, c.lines) << "text '" << c.text << "'";
  }
  StrList lines{"stale"};
  EXPECT_EQ(TTextUtil::parseTxtFile(missingPath(), lines, true), 0);
  EXPECT_TRUE(lines.empty());
}

TEST(TTextUtil, ParseTxtFileRows) {
  TempFile file("rows", " a, b \n\n,,\nc\n");
  RowTable rows;
  // With trim on, the blank line and the ",," line give no cells and are dropped, so only two rows
  // remain.
  EXPECT_EQ(TTextUtil::parseTxtFile(file.path(), rows, ",", true), 2);
  EXPECT_EQ(rows, (RowTable{{"a", "b"}, {"c"}}));
  // Without trimming, blank lines (and the final line feed) give empty rows; lines are
  // trimmed anyway, cells are not; a line of delimiters only is still skipped.
  EXPECT_EQ(TTextUtil::parseTxtFile(file.path(), rows, ",", false), 4);
  EXPECT_EQ(rows, (RowTable{{"a", " b"}, {}, {"c"}, {}}));
  EXPECT_EQ(TTextUtil::parseTxtFile(missingPath(), rows, ",", false), 0);
}

// Found columns come out in the file's order (t before v2), not the order requested. The unknown
// name "none" becomes an empty column. Every row is padded to the three names: the short line
// "1,3" gives "1","","", and the blank line and the final line feed give all-empty rows. The count
// of 5 includes the header row.
TEST(TTextUtil, ParseTxtFileSelectedColumns) {
  TempFile file("select", "t,v1,x,v2\n0,1,9,2\n\n1,3\n");
  RowTable rows;
  EXPECT_EQ(TTextUtil::parseTxtFile(file.path(), StrList{"v2", "t", "none"}, ",", rows), 5);
  EXPECT_EQ(rows, (RowTable{{"t", "v2", ""}, {"0", "2", ""}, {"", "", ""}, {"1", "", ""},
                            {"", "", ""}}));
  EXPECT_EQ(TTextUtil::parseTxtFile(missingPath(), StrList{"t"}, ",", rows), 0);
  EXPECT_TRUE(rows.empty());
}

TEST(TTextUtil, ParseTableDatRepeatsAndComments) {
  TempFile file("table",
                "# comment,x\n"
                "A , B\n"
                "\n"
                "1,2\n"
                "$,5\n"
                "# skipped\n"
                " $ ,$\n"
                "$$,7,extra\n"
                "8\n");
  // A width of -1 asks the reader to take the width from the header. "A , B" sets it to 2 and its
  // cells are trimmed.
  int numCols = -1;
  RowTable rows;
  LogCapture log;
  EXPECT_TRUE(TTextUtil::parseTableDat(file.path(), numCols, nullptr, rows, TLogger::INFO));
  EXPECT_EQ(numCols, 2);
  // Trace: each "#" line stays as an empty row, while the blank line disappears. "$,5" copies 1
  // from the row above. " $ ,$" skips the comment row and repeats 1 and 5 from the last data row.
  // "$$" is not a repeat mark. Cells past the width ("extra") are dropped, and "8" is padded to
  // two cells. At INFO level nothing is logged.
  EXPECT_EQ(rows, (RowTable{{}, {"A", "B"}, {"1", "2"}, {"1", "5"}, {}, {"1", "5"}, {"$$", "7"},
                            {"8", ""}}));
  EXPECT_EQ(log.text(), "");
}

TEST(TTextUtil, ParseTableDatRowsZeroAndOneStayAndWidthCanBeGiven) {
  TempFile file("table01", "$,a\n$,b\n$,c\n");
  // A given width of 3 is kept and pads every row. Rows 0 and 1 have no earlier data row to
  // repeat, so their "$" stays literal. Row 2 would read "$" either way, because the cell above it
  // is a literal "$".
  int numCols = 3;
  RowTable rows;
  EXPECT_TRUE(TTextUtil::parseTableDat(file.path(), numCols, nullptr, rows, TLogger::INFO));
  EXPECT_EQ(numCols, 3);
  EXPECT_EQ(rows, (RowTable{{"$", "a", ""}, {"$", "b", ""}, {"$", "c", ""}}));

  // Row 1 a comment: it has no cells to repeat, and nothing outside the table is read.
  TempFile comment("table1c", "A,B\n#c\n$,$\n$,1\n");
  numCols = -1;
  EXPECT_TRUE(TTextUtil::parseTableDat(comment.path(), numCols, nullptr, rows, TLogger::INFO));
  EXPECT_EQ(rows, (RowTable{{"A", "B"}, {}, {"$", "$"}, {"$", "1"}}));

  TempFile empty("table_empty", "\n\n");
  numCols = -1;
  // Blank lines alone give no rows and set the width to 0, and the call still succeeds.
  EXPECT_TRUE(TTextUtil::parseTableDat(empty.path(), numCols, nullptr, rows, TLogger::INFO));
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(numCols, 0);
}

// Names match the header regardless of case. Columns are reordered to the order of the names,
// while the header row keeps the file's spelling ("b","a"). A missing name makes the call return
// false and logs W[8006] with the path, which WARNING level lets through. The leading comment row
// stays as an empty row.
TEST(TTextUtil, ParseTableDatExpectedNames) {
  struct Case {
    StrList names;
    bool ok;
    RowTable rows;
    const char* logged;  // text expected in the log, or null for none
  } cases[] = {
      {{"B", "A"}, true, {{}, {"b", "a"}, {"2", "1"}, {"4", "3"}}, nullptr},
      {{"a", "B"}, true, {{}, {"a", "b"}, {"1", "2"}, {"3", "4"}}, nullptr},
      {{"A", "C"}, false, {{}, {"a", "b"}, {"1", "2"}, {"3", "4"}}, "W[8006]: column C is not defined in "},
      // C is missing; A is then taken from column 0 into column 1.
      {{"C", "A"}, false, {{}, {"b", "a"}, {"2", "1"}, {"4", "3"}}, "W[8006]: column C is not defined in "},
  };
  TempFile file("names", "# c,x\na,b\n1,2\n3,4\n");
  for (const Case& c : cases) {
    // The trace names each case by its first two names, so a failing loop pass can be identified.
    SCOPED_TRACE(c.names[0] + c.names[1]);
    LogCapture log;
    int numCols = -1;
    RowTable rows;
    EXPECT_EQ(TTextUtil::parseTableDat(file.path(), numCols, &c.names, rows, TLogger::WARNING),
              c.ok);
    EXPECT_EQ(rows, c.rows);
    if (c.logged) {
      EXPECT_EQ(log.text(), std::string(c.logged) + file.path() + "\n");
    } else {
      EXPECT_EQ(log.text(), "");
    }
  }
}

// A table read from a text in memory is the table read from a file of that text, messages
// included (the name given stands for the file).
TEST(TTextUtil, ParseTableTextAsFromAFile) {
  // The texts cover comments and repeat marks, CRLF without a final line feed, a missing last line
  // feed, an empty text, blank lines only, and a lowercase header. Each one is read both without
  // expected names and with {"B","C"}, where C is always missing.
  const char* texts[] = {
      "# comment,x\nA , B\n\n1,2\n$,5\n# skipped\n $ ,$\n$$,7,extra\n8\n",
      "A,B\r\n1,2\r\n3,4",
      "$,a\n$,b\n",
      "",
      "\n\n",
      "# c,x\na,b\n1,2\n",
  };
  const StrList names = {"B", "C"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    TempFile file("astext", text);
    for (const StrList* expect : {static_cast<const StrList*>(nullptr), &names}) {
      int fileCols = -1, textCols = -1;
      // The stale row in fromText checks that the text reader replaces its output, as the file
      // reader does.
      RowTable fromFile, fromText{{"stale"}};
      LogCapture fileLog;
      const bool fileOk =
          TTextUtil::parseTableDat(file.path(), fileCols, expect, fromFile, TLogger::WARNING);
      // The file log must be read before textLog is built, because that constructor resets the
      // logger and redirects it to its own stream.
      const std::string fileLines = fileLog.text();
      LogCapture textLog;
      EXPECT_EQ(TTextUtil::parseTableText(text, file.path(), textCols, expect, fromText,
                                          TLogger::WARNING),
                fileOk);
      EXPECT_EQ(fromText, fromFile);
      EXPECT_EQ(textCols, fileCols);
      EXPECT_EQ(textLog.text(), fileLines);
    }
  }
}

// The reader throws a heap TException, which the catcher owns and must delete. The same F[8005]
// line is the exception text, goes to stderr, and reaches the log. ADD_FAILURE fires if no
// exception is thrown.
TEST(TTextUtil, ParseTableDatMissingFileIsFatal8005) {
  LogCapture log;
  int numCols = -1;
  RowTable rows{{"stale"}};
  const std::string path = missingPath();
  ::testing::internal::CaptureStderr();
  try {
    TTextUtil::parseTableDat(path, numCols, nullptr, rows, TLogger::INFO);
    ADD_FAILURE() << "no fatal message";
  } catch (TException* e) {
    EXPECT_EQ(std::string(e->what()), "F[8005]: can not find specified file " + path);
    delete e;
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "F[8005]: can not find specified file " + path + "\n");
  EXPECT_EQ(log.text(), "F[8005]: can not find specified file " + path + "\n");
}

TEST(TTextUtil, ParseTableDatPathIsNeverAFormat) {
  LogCapture log;
  int numCols = -1;
  RowTable rows;
  // The path holds printf conversions. The log line must show them literally, so the path is only
  // ever inserted as text.
  const std::string path = ::testing::TempDir() + "no_dir_%s%n%d/x.csv";
  ::testing::internal::CaptureStderr();
  try {
    TTextUtil::parseTableDat(path, numCols, nullptr, rows, TLogger::INFO);
  } catch (TException* e) {
    delete e;
  }
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.text(), "F[8005]: can not find specified file " + path + "\n");
}

// An empty pattern leaves the text unchanged. A pattern equal to the whole text with an empty
// replacement leaves nothing.
TEST(TTextUtil, ReplaceText) {
  struct Case {
    const char *text, *pattern, *replacement, *result;
  } cases[] = {
      {"aaaa", "a", "b", "baba"},       {"x.y.z", ".", "::", "x::y::z"},
      {"a b c", " ", ",", "a,b,c"},     {"\"x\"", "\"", "", "x"},
      {"\"\"", "\"", "", "\""},         {"abc", "", "z", "abc"},
      {"abc", "abc", "", ""},           {"none", "x", "y", "none"},
      {"abab", "ab", "abab", "ababab"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TTextUtil::replaceText(c.text, c.pattern, c.replacement), c.result)
        << c.text << " / " << c.pattern << " / " << c.replacement;
  }
}

// "/bits x count/" repeats the 0/1 bits count times, and other digits are copied. For example,
// "0/01x3/1" becomes "0" + "010101" + "1" = "00101011". A lowercase or uppercase x is accepted,
// and a count of 0 adds nothing. After a non-digit such as "A", the rest is copied literally.
// Inputs with no group, missing bits or count, non-binary bits, or no closing slash give null.
TEST(TTextUtil, ExpandDigitalPattern) {
  struct Case {
    const char* in;
    const char* out;  // null: the out pointer stays null
  } cases[] = {
      {"0/01x3/1", "00101011"},
      {"0/01x3/1/1X2/", "0010101111"},
      {"1/01x2/A/1x2/", "10101A/1x2/"},
      {"/1x0/", ""},
      {"/10x1//0x2/", "1000"},
      {"0101", nullptr},
      {"", nullptr},
      {"A/1x2/", nullptr},
      {"/1x/", nullptr},
      {"/x2/", nullptr},
      {"/12x2/", nullptr},
      {"/1x2", nullptr},
      {"/1x007/", "1111111"},
      // Counts past 32 bits and results past the size limit give no output.
      {"/1x2147483648/", nullptr},
      {"/1x99999999999999999999999/", nullptr},
      {"/1x2147483647/", nullptr},
      {"/0101x100000000/", nullptr},
  };
  for (const Case& c : cases) {
    // The non-null marker shows that every failing case writes null into out, rather than leaving
    // it unchanged. Results are freed with std::free, so they come from the C allocator.
    char* out = reinterpret_cast<char*>(1);
    expandDigitalPattern(c.in, &out);
    if (c.out) {
      ASSERT_NE(out, nullptr) << c.in;
      EXPECT_STREQ(out, c.out) << c.in;
    } else {
      EXPECT_EQ(out, nullptr) << c.in;
    }
    std::free(out);
  }
  char* out = reinterpret_cast<char*>(1);
  expandDigitalPattern(nullptr, &out);
  EXPECT_EQ(out, nullptr);
  expandDigitalPattern("/1x2/", nullptr);  // nowhere to put it: nothing happens
}

// 1 + 500000 × 2 + 1 = 1000002 characters, which is under the size limit even though 2147483647
// and 400000000 are refused.
TEST(TTextUtil, ExpandDigitalPatternLargeButAllowed) {
  char* out = nullptr;
  expandDigitalPattern("1/01x500000/0", &out);
  ASSERT_NE(out, nullptr);
  std::string text(out);
  std::free(out);
  ASSERT_EQ(text.size(), 1000002u);
  EXPECT_EQ(text.front(), '1');
  EXPECT_EQ(text.back(), '0');
  EXPECT_EQ(text.substr(1, 6), "010101");
}

// Lines may split at commas or blanks and may use a leading "+". "title", the blank line, "8 x"
// and the out-of-range "1e400 1" give no row. The single "5" comes out as {5,5}, filled to the
// width of two. The return value counts rows, so transposing, which gives two columns of four,
// still returns 4.
TEST(TTextUtil, ParseDblFile) {
  TempFile file("dbl", "1,2\n+3\t4\ntitle\n\n5\n 6  7 \n8 x\n1e400 1\n");
  std::vector<std::vector<double>> table;
  EXPECT_EQ(TTextUtil::parseDblFile(file.path(), table, false), 4);
  EXPECT_EQ(table, (std::vector<std::vector<double>>{{1, 2}, {3, 4}, {5, 5}, {6, 7}}));
  EXPECT_EQ(TTextUtil::parseDblFile(file.path(), table, true), 4);
  EXPECT_EQ(table, (std::vector<std::vector<double>>{{1, 3, 5, 6}, {2, 4, 5, 7}}));

  TempFile empty("dbl_empty");
  // An empty file returns 0 and leaves the earlier table as it was; a missing file returns -1.
  EXPECT_EQ(TTextUtil::parseDblFile(empty.path(), table, true), 0);
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(TTextUtil::parseDblFile(missingPath(), table, false), -1);
}

// Each "name(items)" becomes one list headed by its name. Blanks before a name are skipped, but "A
// " keeps its trailing blank, and items are not trimmed. Text with no parenthesis is ignored, and
// an unclosed list is still taken.
TEST(TTextUtil, ParseListData) {
  struct Case {
    const char* text;
    const char* delims;
    RowTable lists;
  } cases[] = {
      {"A(1,2) B(3)", ",", {{"A", "1", "2"}, {"B", "3"}}},
      {" \tA (x; y)C(z)", ";", {{"A ", "x", " y"}, {"C", "z"}}},
      {"A(1) trailing", ",", {{"A", "1"}}},
      {"A(1,2", ",", {{"A", "1", "2"}}},
      {"", ",", {}},
      {"   ", ",", {}},
      {"A()", ",", {{"A"}}},
  };
  for (const Case& c : cases) {
    RowTable lists;
    EXPECT_EQ(TTextUtil::parseListData(c.text, lists, c.delims, false),
              static_cast<int>(c.lists.size()));
    EXPECT_EQ(lists, c.lists) << c.text;
  }
  RowTable lists{{"kept"}};
  // With append on, the new list follows the kept one, and the return value is the total list
  // count, not just the added one.
  EXPECT_EQ(TTextUtil::parseListData("B(1)", lists, ",", true), 2);  // appends
}

// Each name is put into "KEY=%s;" and searched for in the file. Results follow the order of the
// name list, the repeated beta is counted once, and gamma is missed because its line lacks ";". A
// form without %s returns 0 and still clears the found list.
TEST(TTextUtil, ParsePattern) {
  TempFile file("pattern", "KEY=alpha;\nx KEY=beta; y\nKEY=gamma\n");
  StrList found{"stale"};
  EXPECT_EQ(TTextUtil::parsePattern(file.path(), {"beta", "alpha", "gamma", "beta"}, found,
                                    "KEY=%s;", "%s"),
            2);
  EXPECT_EQ(found, (StrList{"beta", "alpha"}));
  EXPECT_EQ(TTextUtil::parsePattern(file.path(), {"alpha"}, found, "KEY=", "%s"), 0);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(TTextUtil::parsePattern(missingPath(), {"alpha"}, found, "%s", "%s"), 0);
}

// Each written line ends with a line feed, including the empty piece after the input's last one,
// so the output gains an extra "\n". Nothing is written when nothing matches, when the list
// lengths differ, when the form lacks %s, or when either path cannot be opened.
TEST(TTextUtil, ReplacePatnsPlaceholderForm) {
  TempFile in("rp_in", "a=<W>; b=<H>\n<W><W>\n");
  TempFile out("rp_out");
  EXPECT_TRUE(TTextUtil::replacePatns(in.path(), out.path(), {"W", "H"}, {"10", "20"}, "<%s>",
                                      "%s"));
  EXPECT_EQ(readText(out.path()), "a=10; b=20\n1010\n\n");

  TempFile untouched("rp_untouched", "old");
  EXPECT_FALSE(TTextUtil::replacePatns(in.path(), untouched.path(), {"Z"}, {"1"}, "<%s>", "%s"));
  EXPECT_EQ(readText(untouched.path()), "old");  // nothing replaced, nothing written
  EXPECT_FALSE(TTextUtil::replacePatns(in.path(), untouched.path(), {"W"}, {"1", "2"}, "<%s>", "%s"));
  EXPECT_FALSE(TTextUtil::replacePatns(in.path(), untouched.path(), {"W"}, {"1"}, "<W>", "%s"));
  EXPECT_FALSE(TTextUtil::replacePatns(missingPath(), untouched.path(), {"W"}, {"1"}, "<%s>", "%s"));
  EXPECT_FALSE(TTextUtil::replacePatns(in.path(), missingPath(), {"W"}, {"1"}, "<%s>", "%s"));
  EXPECT_EQ(readText(untouched.path()), "old");
}

TEST(TTextUtil, ReplacePatnsRegularExpressionForm) {
  TempFile in("rx_in", "abc ab ABC\nvalue=12 x\n");
  TempFile out("rx_out");
  // 'abc' is applied before 'ab' (longer first); matching ignores case.
  EXPECT_TRUE(TTextUtil::replacePatns(in.path(), out.path(), {"ab", "abc"}, {"[2]", "[3]"}, false));
  EXPECT_EQ(readText(out.path()), "[3] [2] [3]\nvalue=12 x\n\n");

  // First only: the first pattern (in order) that is found ends the line's work.
  EXPECT_TRUE(TTextUtil::replacePatns(in.path(), out.path(), {"ab", "abc"}, {"[2]", "[3]"}, true));
  EXPECT_EQ(readText(out.path()), "[3] ab [3]\nvalue=12 x\n\n");

  // '@' takes the first match; "$1" a group; a pattern equal to an earlier one is dropped.
  EXPECT_TRUE(TTextUtil::replacePatns(in.path(), out.path(), {"value=(\\d+)", "VALUE=(\\d+)"},
                                      {"<@|$1>", "dropped"}, false));
  EXPECT_EQ(readText(out.path()), "abc ab ABC\n<value=12|12> x\n\n");

  EXPECT_FALSE(TTextUtil::replacePatns(in.path(), out.path(), {"a"}, {}, false));
  EXPECT_FALSE(TTextUtil::replacePatns(missingPath(), out.path(), {"a"}, {"b"}, false));
  LogCapture log;
  // An unclosed group is refused with false, and the logged line must contain an E.
  EXPECT_FALSE(TTextUtil::replacePatns(in.path(), out.path(), {"(unclosed"}, {"b"}, false));
  EXPECT_NE(log.text().find("E"), std::string::npos);

  // The output may be the input itself.
  TempFile same("rx_same", "one two\n");
  // Output may be the input file, so the input has to be read completely before the output is
  // written.
  EXPECT_TRUE(TTextUtil::replacePatns(same.path(), same.path(), {"two"}, {"2"}, false));
  EXPECT_EQ(readText(same.path()), "one 2\n\n");
}

// LEXICMP orders in reverse and ignores case: "b" before "a", "B" before "a", and a longer text
// before its own prefix. "AB" and "ab" are equivalent, since neither is less than the other.
TEST(TTextUtil, LexicmpOrder) {
  TTextUtil::LEXICMP less;
  EXPECT_TRUE(less("abc", "ab"));
  EXPECT_FALSE(less("ab", "abc"));
  EXPECT_TRUE(less("b", "a"));
  EXPECT_FALSE(less("a", "B"));
  EXPECT_FALSE(less("AB", "ab"));
  EXPECT_FALSE(less("ab", "AB"));
}

TEST(TTextUtil, ParseColumns) {
  TempFile file("columns", "Time,V(out),i(vdd),v(in)\n0,1,2,3\n\n1,4\n");
  RowTable rows{{"stale"}};
  // Regexes match header names regardless of case: "^V\(" takes V(out) and v(in) but not i(vdd),
  // and "time" takes Time. Cells keep the file's column order. The header and the blank line are
  // not returned, and the short row keeps only the cells it has.
  EXPECT_EQ(TTextUtil::parseColumns(file.path(), {"^V\\(", "time"}, rows, ","), 2);
  EXPECT_EQ(rows, (RowTable{{"0", "1", "3"}, {"1", "4"}}));

  TempFile empty("columns_empty", "");
  EXPECT_EQ(TTextUtil::parseColumns(empty.path(), {"x"}, rows, ","), -1);
  EXPECT_EQ(TTextUtil::parseColumns(missingPath(), {"x"}, rows, ","), -1);
  LogCapture log;
  // A bad regex returns -1, as an empty or missing file does. The capture only keeps its error
  // line out of the test output.
  EXPECT_EQ(TTextUtil::parseColumns(file.path(), {"["}, rows, ","), -1);
}

// The hash is h = 31·h + byte, with signed bytes, so "\xff" adds -1. For "abc": 97·961 + 98·31 +
// 99 = 96354.
TEST(TTextUtil, HashValue) {
  EXPECT_EQ(TTextUtil::getHashValue(""), 0);
  EXPECT_EQ(TTextUtil::getHashValue("a"), 97);
  EXPECT_EQ(TTextUtil::getHashValue("abc"), 96354);
  EXPECT_EQ(TTextUtil::getHashValue("\xff"), -1);
  EXPECT_EQ(TTextUtil::getHashValue("a\xff"), 97 * 31 - 1);
  // Java's String.hashCode of this text, which wraps around 32 bits the same way.
  EXPECT_EQ(TTextUtil::getHashValue("The quick brown fox jumps over the lazy dog"), -609428141);
}

// The text must be a three-letter month, a day and a year. The result is local midnight of that
// date, and any other form gives -1.
TEST(TTextUtil, GetDate) {
  struct Case {
    const char* text;
    int year, month, day;  // month 0 for an invalid text
  } cases[] = {
      {"Nov 3 2018", 2018, 11, 3}, {"Jan  1 2024", 2024, 1, 1}, {"Dec 31 1999", 1999, 12, 31},
      {"Feb 29 2024", 2024, 2, 29}, {"Foo 1 2020", 0, 0, 0},    {"November 3 2018", 0, 0, 0},
      {"ov 3 2018", 0, 0, 0},       {"Nov x 2018", 0, 0, 0},    {"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::time_t t = TTextUtil::getDate(c.text);
    if (c.month == 0) {
      EXPECT_EQ(t, static_cast<std::time_t>(-1)) << c.text;
      continue;
    }
    struct tm local;
    ASSERT_NE(localtime_r(&t, &local), nullptr);
    EXPECT_EQ(local.tm_year + 1900, c.year) << c.text;
    EXPECT_EQ(local.tm_mon + 1, c.month) << c.text;
    EXPECT_EQ(local.tm_mday, c.day) << c.text;
    EXPECT_EQ(local.tm_hour, 0) << c.text;
    EXPECT_EQ(local.tm_min, 0) << c.text;
  }
  EXPECT_EQ(TTextUtil::getDate(nullptr), static_cast<std::time_t>(-1));
  // A year that cannot be held in the time fields also gives -1, not a wrapped date.
  EXPECT_EQ(TTextUtil::getDate("Nov 3 -2147483648"), static_cast<std::time_t>(-1));
}

// A table whose rows would take more than the bound as strings (here a wide header over short
// rows, which strings pad to the header's width) is refused with a line naming it, in the file
// form and the text form alike; the same table as cells reads, in a few times its text.
TEST(TTextUtil, TablesBeyondTheMemoryBoundAreRefused) {
  std::string text = "K0";
  for (int c = 1; c < 20000; ++c) text += ",K" + std::to_string(c);
  text += "\n";
  for (int r = 0; r < 2000; ++r) text += "1\n";
  TempFile file("wide", text);
  // The file and text forms must both refuse, clear the stale row, and log the same line naming
  // the path.
  for (const bool fromFile : {true, false}) {
    SCOPED_TRACE(fromFile ? "file" : "text");
    LogCapture log;
    int numCols = -1;
    RowTable rows{{"stale"}};
    const bool read = fromFile ? TTextUtil::parseTableDat(file.path(), numCols, nullptr, rows, TLogger::INFO)
                               : TTextUtil::parseTableText(text, file.path(), numCols, nullptr, rows,
                                                           TLogger::INFO);
    EXPECT_FALSE(read);
    EXPECT_TRUE(rows.empty());
    // 2001 rows of 20000 strings, in MiB rounded up.
    const size_t mib = (2001 * (20000 * sizeof(std::string) + sizeof(StrList)) + (1 << 20) - 1) >> 20;
    EXPECT_EQ(log.text(), "E[000]: The table " + file.path() + " would take " +
                              std::to_string(mib) +
                              " MiB in memory, more than the 1024 MiB a table is given; it is not "
                              "read\n");
  }
  // The same file read into a cell table succeeds. Rows are not padded there, so the short rows'
  // missing cells read as empty, and the table stays under four times the size of the text.
  TCellTable cells;
  int numCols = -1;
  ASSERT_TRUE(TTextUtil::readTable(file.path(), numCols, nullptr, cells, TLogger::INFO));
  EXPECT_EQ(numCols, 20000);
  EXPECT_EQ(cells.rows(), 2001u);
  EXPECT_EQ(cells.cell(2000, 0), "1");
  EXPECT_EQ(cells.cell(2000, 19999), "");
  EXPECT_LT(cells.bytes(), 4 * text.size());
}
