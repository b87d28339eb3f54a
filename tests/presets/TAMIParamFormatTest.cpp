// The declaration side of parameter trees: Usage/Type/Format/Description, value lists and
// tables, parameter files, and the tree writer read back by the parser.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TAMIParam.h"

using namespace KRV;
// Tests of how a TAMIParam tree reads its declaration entries: text or a file goes in through
// parseData or parseFile, and getUsage, getType, getFormat and getDesc answer for a node.
// getFmtData turns a node's format entry into a typed scalar, a list or a table inside an output
// node, and getTable builds a ParmTabl from a Type node and a Table node. writeArry and writeFile
// turn a tree back into text that must parse to the same tree. The helpers above the tests unpack
// an output node's list by its element type and compare two trees node by node. Several tests fill
// one output node again and again, so that the sanitizer build sees whether each refill releases
// the list or table it replaces.
typedef TAMIParam::ParmNode Node;

namespace {

// The folder that holds rx_model.ami, read by the real-world file test and the writer test, comes
// from the PRESET_DATA macro the build defines.
const std::string DATA = PRESET_DATA;

// An output node for getFmtData on the stack: it frees what it receives (the sanitizer build
// reports a leak otherwise).
struct OutNode {
  Node storage;
  // getFmtData returns the address of the node it filled, so tests compare its result with this
  // pointer. The pointer is only another name for storage and owns nothing itself.
  Node* node = &storage;
};

std::string tempName(const std::string& tag) {
  // TempDir's text already ends in a separator, so the tag is joined without one. The process id
  // keeps two test binaries running at once apart: tag "file" in process 4242 gives
  // "<tmp>/presets_fmt_file_4242".
  return ::testing::TempDir() + "presets_fmt_" + tag + "_" + std::to_string(getpid());
}

void writeText(const std::string& path, const std::string& text) {
  // Opened in binary mode so that the "\r\n" and tab layouts of the file tests reach the disk byte
  // for byte, with no line-end translation.
  std::ofstream out(path.c_str(), std::ios::binary);
  out << text;
}

const TAMIParam::ArryVal& listOf(const Node& node) {
  // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions that return
  // void.
  EXPECT_NE(node.items.list(), nullptr);
  return *node.items.list();
}

std::vector<double> doublesOf(const Node& node) {
  const TAMIParam::ArryVal& a = listOf(node);
  // The list's data pointer is untyped, so the caller must already know the list holds doubles
  // (KIND_DOUBLE_LIST); count elements are copied out.
  const double* d = static_cast<const double*>(a.data);
  return std::vector<double>(d, d + a.count);
}

std::vector<int> intsOf(const Node& node) {
  const TAMIParam::ArryVal& a = listOf(node);
  // Used for integer lists and for boolean lists alike: both are read here as ints, so a list of
  // True, False reads as {1, 0}.
  const int* d = static_cast<const int*>(a.data);
  return std::vector<int>(d, d + a.count);
}

std::vector<std::string> textsOf(const Node& node) {
  const TAMIParam::ArryVal& a = listOf(node);
  // Used for text lists. The items keep their quotes, so a list of "b" "c" reads back as the
  // strings "\"b\"" and "\"c\"".
  const std::string* d = static_cast<const std::string*>(a.data);
  return std::vector<std::string>(d, d + a.count);
}

// Two trees alike in shape, names, kinds, value texts and document order.
void expectSameTree(const Node* a, const Node* b, const std::string& path = "") {
  ASSERT_TRUE(a && b) << path;
  // path grows by one "/name" per level, so a failure deep down reports, for example, "/m/b/c".
  const std::string here = path + "/" + a->name;
  EXPECT_EQ(a->name, b->name) << here;
  EXPECT_EQ(a->kind, b->kind) << here;
  EXPECT_EQ(a->value.strVal, b->value.strVal) << here;
  EXPECT_EQ(a->order, b->order) << here;
  const TAMIParam::NodeList* ca = a->children();
  const TAMIParam::NodeList* cb = b->children();
  // One tree having children where the other has none ends the comparison at this level. Sizes are
  // checked before the loop, so the loop never reads past the shorter list.
  ASSERT_EQ(ca == nullptr, cb == nullptr) << here;
  if (!ca) return;
  ASSERT_EQ(ca->size(), cb->size()) << here;
  for (size_t i = 0; i < ca->size(); ++i) expectSameTree((*ca)[i], (*cb)[i], here);
}

std::string written(const Node* node, bool valuesOnly) {
  std::ostringstream out;
  // valuesOnly true writes only each parameter's name and value; false writes every entry of the
  // tree.
  EXPECT_TRUE(TAMIParam::writeArry(out, node, valuesOnly));
  return out.str();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Usage, Type, Format, Description

TEST(ParamDecl, UsageTypeFormat) {
  TAMIParam t;
  // Entry names and words are mixed in case on purpose, and W's usage word has a trailing blank.
  // Each getter yields -1 for an entry that is missing or a word it does not know, such as V's
  // "Maybe" and "Double".
  ASSERT_TRUE(t.parseData(
      "(m (P (Usage in) (Type float) (Format Range 0 0 1)) (Q (Usage Out) (Type UI) (Format Corner))"
      " (R (Type Tap)) (S (Usage InOut) (Type Boolean) (Format DJRJ)) (T (Usage Dep) (Type "
      "Integer) (Format Dual-Dirac)) (U (Usage Info) (Type String) (Format Table))"
      " (V (Usage Maybe) (Type Double) (Format Steps)) (W (usage In ) (TYPE Float)))"));
  struct {
    const char* name;
    int usage, type, format;
  } cases[] = {
      {"P", 21, 28, -1},  // "Range 0 0 1" is no single word
      {"Q", 22, 33, 39},
      {"R", -1, 32, -1},
      {"S", 24, 31, 45},
      {"T", 25, 29, 44},
      {"U", 23, 30, 42},
      {"V", -1, -1, 41},
      {"W", 21, 28, -1},  // entry names and words in any case
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Node* n = t.getParam(c.name);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(t.getUsage(n), c.usage);
    EXPECT_EQ(t.getType(n), c.type);
    EXPECT_EQ(t.getFormat(n), c.format);
  }
  // A leaf answers for itself: its name is the entry sought.
  EXPECT_EQ(t.getUsage(t.getParam("Usage")), 21);
  EXPECT_EQ(t.getType(t.getParam("Type")), 28);
  // A Type leaf asked for its usage has no Usage entry of its own, so the answer is -1.
  EXPECT_EQ(t.getUsage(t.getParam("Type")), -1);
  EXPECT_EQ(t.getUsage(nullptr), -1);
  // Given an empty word list, getParmVal yields -1 for Q, even though Q holds a Usage entry.
  EXPECT_EQ(t.getParmVal(t.getParam("Q"), TAMIParam::USAGE, 0, 85, std::vector<std::string>()),
            -1);
}

TEST(ParamDecl, Description) {
  TAMIParam t;
  // The root also has a Description leaf, written after P's. The lookup below shows that P's
  // entry, first in document order, is the one found.
  ASSERT_TRUE(t.parseData("(m (P (Description \"gain\")) (Q (Usage In)) (Description plain))"));
  ASSERT_NE(t.getDesc(t.getParam("P")), nullptr);
  EXPECT_STREQ(t.getDesc(t.getParam("P")), "\"gain\"");  // quotes stay
  EXPECT_EQ(t.getDesc(t.getParam("Q")), nullptr);
  EXPECT_STREQ(t.getDesc(t.getParam("Description")), "\"gain\"");  // the first of the name
  EXPECT_EQ(t.getDesc(nullptr), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Formats

TEST(ParamFormat, ValueLists) {
  TAMIParam t;
  // Each format's first number is a typical value and is dropped from the list: Range 0.5 0 1
  // gives {0, 1}, and List 2 1 2 3 gives {1, 2, 3}. TW holds both Range and Format List, and the
  // later List is the one read.
  ASSERT_TRUE(t.parseData(
      "(m (RF (Type Float) (Range 0.5 0 1))"
      " (RI (Type Integer) (Format Range 2 1 3))"
      " (VI (Type Integer) (Format Value 3))"
      " (VF (Type Float) (Value 2.5e-3))"
      " (VB (Type Boolean) (Format Value True))"
      " (VS (Type String) (Value \"two words\"))"
      " (LI (Type Integer) (List 2 1 2 3))"
      " (LS (Type String) (List \"a\" \"b\" \"c\"))"
      " (LB (Type Boolean) (Format List True True False true))"
      " (CU (Type UI) (Format Corner 0.5 0.25 0.75))"
      " (IN (Type Tap) (Increment 0.1 -0.2 0.2 0.05))"
      " (ST (Type Float) (Steps 1 0 10 5))"
      " (GA (Type Float) (Gaussian 0 1e-12))"
      " (SW (Type Float) (Format Range 7))"
      " (TW (Type Float) (Range 1 2) (Format List 9 8 7))"
      " (NT (Range 0.5 0 1))"
      " (NF (Type Float) (Usage In))"
      " (LEAF 4))"));

  struct {
    const char* name;
    int format;
    int kind;
    std::vector<double> numbers;      // doubles, or ints and booleans as numbers
    // Integer and boolean cases also keep their expected values in the numbers vector; the default
    // branch below converts them to ints.
    std::vector<std::string> texts;   // for text lists and String values
  } cases[] = {
      {"RF", TAMIParam::RANGE, TAMIParam::KIND_DOUBLE_LIST, {0, 1}, {}},
      {"RI", TAMIParam::RANGE, TAMIParam::KIND_INT_LIST, {1, 3}, {}},
      {"LI", TAMIParam::LIST, TAMIParam::KIND_INT_LIST, {1, 2, 3}, {}},
      {"LS", TAMIParam::LIST, TAMIParam::KIND_TEXT_LIST, {}, {"\"b\"", "\"c\""}},
      {"LB", TAMIParam::LIST, TAMIParam::KIND_BOOL_LIST, {1, 0, 0}, {}},  // 'T' only
      {"CU", TAMIParam::CORNER, TAMIParam::KIND_DOUBLE_LIST, {0.25, 0.75}, {}},
      {"IN", TAMIParam::INCREMENT, TAMIParam::KIND_DOUBLE_LIST, {-0.2, 0.2, 0.05}, {}},
      {"ST", TAMIParam::STEPS, TAMIParam::KIND_DOUBLE_LIST, {0, 10, 5}, {}},
      {"GA", TAMIParam::GAUSSIAN, TAMIParam::KIND_DOUBLE_LIST, {1e-12}, {}},
      {"SW", TAMIParam::RANGE, TAMIParam::KIND_DOUBLE_LIST, {7}, {}},  // one word stays
      {"TW", TAMIParam::LIST, TAMIParam::KIND_DOUBLE_LIST, {8, 7}, {}},  // the later entry wins
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutNode out;
    TAMIParam::AMI_PARM format = TAMIParam::PARM_NONE;
    // Every case must fill the node it is given and set format. ASSERT stops a case whose kind
    // differs, before its list is read as the wrong element type.
    ASSERT_EQ(t.getFmtData(t.getParam(c.name), format, *out.node), out.node);
    EXPECT_EQ(format, c.format);
    ASSERT_EQ(out.node->kind, c.kind);
    switch (c.kind) {
      // LB traces as follows: List True True False true drops the first True, then True reads 1,
      // False reads 0, and lower-case true reads 0, giving {1, 0, 0}.
      case TAMIParam::KIND_DOUBLE_LIST: EXPECT_EQ(doublesOf(*out.node), c.numbers); break;
      case TAMIParam::KIND_TEXT_LIST: EXPECT_EQ(textsOf(*out.node), c.texts); break;
      default: {
        std::vector<int> want(c.numbers.begin(), c.numbers.end());
        EXPECT_EQ(intsOf(*out.node), want);
      }
    }
  }

  // Value: one scalar by type, the whole value text.
  struct {
    const char* name;
    int kind;
    double number;
    const char* text;
  } scalars[] = {
      {"VI", TAMIParam::KIND_INT, 3, ""},
      {"VF", TAMIParam::KIND_DOUBLE, 2.5e-3, ""},
      {"VB", TAMIParam::KIND_BOOL, 1, ""},
      {"VS", TAMIParam::KIND_TEXT, 0, "\"two words\""},
  };
  // A Value format gives one scalar in value.dblVal or value.intVal, chosen by Type. A String
  // value keeps the whole text with its quotes, blank included.
  for (const auto& c : scalars) {
    SCOPED_TRACE(c.name);
    OutNode out;
    TAMIParam::AMI_PARM format = TAMIParam::PARM_NONE;
    ASSERT_EQ(t.getFmtData(t.getParam(c.name), format, *out.node), out.node);
    EXPECT_EQ(format, TAMIParam::VALUE);
    ASSERT_EQ(out.node->kind, c.kind);
    if (c.kind == TAMIParam::KIND_DOUBLE) {
      EXPECT_DOUBLE_EQ(out.node->value.dblVal, c.number);
    }
    if (c.kind == TAMIParam::KIND_INT || c.kind == TAMIParam::KIND_BOOL) {
      EXPECT_EQ(out.node->value.intVal, static_cast<int>(c.number));
    }
    if (c.kind == TAMIParam::KIND_TEXT) {
      EXPECT_EQ(out.node->value.strVal, c.text);
    }
  }

  // No format result without a known type, or without a format entry.
  for (const char* name : {"NT", "NF", "LEAF"}) {
    OutNode out;
    TAMIParam::AMI_PARM format = TAMIParam::PARM_NONE;
    EXPECT_EQ(t.getFmtData(t.getParam(name), format, *out.node), nullptr) << name;
    EXPECT_EQ(format, TAMIParam::PARM_NONE);
  }
  OutNode out;
  TAMIParam::AMI_PARM format = TAMIParam::PARM_NONE;
  // A null parameter gives null and leaves format as it was.
  EXPECT_EQ(t.getFmtData(nullptr, format, *out.node), nullptr);
}

// A node on the stack owns what it is given and frees it, also what a refill replaces (the
// sanitizer build reports any leak).
TEST(ParamFormat, NodeOwnsItsListOrTable) {
  TAMIParam t;
  ASSERT_TRUE(t.parseData("(m (L (Type Integer) (List 2 1 2 3)) (V (Type Float) (Value 1.5))"
                          " (T (Type Float) (Table (1) (2))))"));
  Node node;
  TAMIParam::AMI_PARM format = TAMIParam::PARM_NONE;
  // The same stack node is filled four times: list, table, scalar, list. Each refill must release
  // what the node held before.
  ASSERT_EQ(t.getFmtData(t.getParam("L"), format, node), &node);
  EXPECT_EQ(node.items.kind(), TAMIParam::KIND_INT_LIST);
  ASSERT_NE(node.items.list(), nullptr);
  EXPECT_EQ(node.items.list()->count, 3u);
  EXPECT_EQ(node.items.table(), nullptr);
  EXPECT_EQ(node.children(), nullptr);
  // After a table refill, list() is null: the node holds either a list or a table, never both.
  ASSERT_EQ(t.getFmtData(t.getParam("T"), format, node), &node);
  EXPECT_EQ(node.items.kind(), TAMIParam::KIND_TABLE);
  EXPECT_EQ(node.items.list(), nullptr);
  ASSERT_NE(node.items.table(), nullptr);
  EXPECT_EQ(node.items.table()->getNumRows(), 2);
  ASSERT_EQ(t.getFmtData(t.getParam("V"), format, node), &node);
  EXPECT_TRUE(node.items.empty());
  EXPECT_EQ(node.kind, TAMIParam::KIND_DOUBLE);
  // Ending on a list means the node's destructor, not a refill, releases this last list.
  ASSERT_EQ(t.getFmtData(t.getParam("L"), format, node), &node);
  // Leaves the scope holding a list.
}

TEST(ParamFormat, NumbersThatDoNotRead) {
  TAMIParam t;
  // C's first column is an integer column and its first row name is r1, which does not read as an
  // integer.
  ASSERT_TRUE(t.parseData("(m (A (Type Float) (Range 1 x2 3)) (B (Type Integer) (Value abc))"
                          " (C (Type Integer Float) (Table (r1 1.5) (2 2.5))))"));
  const struct {
    const char* name;
    const char* text;
  } cases[] = {{"A", "x2"}, {"B", "abc"}, {"C", "R1"}};
  for (const auto& c : cases) {
    OutNode out;
    TAMIParam::AMI_PARM format = TAMIParam::PARM_NONE;
    try {
      // A word that does not read as a number is thrown as a std::string holding that word. Row
      // names are upper-cased before the throw, so C reports "R1".
      t.getFmtData(t.getParam(c.name), format, *out.node);
      ADD_FAILURE() << c.name << ": no error raised";
    } catch (const std::string& text) {
      EXPECT_EQ(text, c.text);
    }
  }
}

TEST(ParamFormat, Tables) {
  TAMIParam t;
  // The second half of the entries are all malformed. Each must make getTable give null and leave
  // the table with no rows.
  ASSERT_TRUE(t.parseData(
      "(m (P (Type Float Integer) (Table (Labels a b) (0.5 1) (1.5 2)))"
      " (S (Type String) (Table (Labels \"x\" \"y\" \"z\") (abc def \"g\") (h i j)))"
      " (B (Type Boolean) (Table (True False) (T x)))"
      " (ONE (Type Float) (Table (5) (6.5)))"
      " (NOLAB (Type Float Float Float) (Table (1 2 3)))"
      " (EMPTY (Type Integer) (Table ))"
      " (BADLAB (Type Float) (Table (Labels a) (1 2)))"
      " (BADTYPE (Type Float Integer Float) (Table (1 2)))"
      " (UNKNOWN (Type Float Double) (Table (1 2)))"
      " (RAGGED (Type Float) (Table (1 2) (3)))"
      " (NOTYPE (Table (1 2))))"));

  {
    TAMIParam::ParmTabl table;
    const Node* p = t.getParam("P");
    ASSERT_EQ(t.getTable(t.getParam("Type", p), t.getParam("Table", p), table), &table);
    EXPECT_EQ(table.getNumCols(), 2);
    EXPECT_EQ(table.getNumRows(), 2);
    // Column types are numbered by Type's words: Float and Integer yield different codes for
    // column 0 and column 1.
    EXPECT_EQ(table.getDatType(0), 1);
    EXPECT_EQ(table.getDatType(1), 2);
    EXPECT_DOUBLE_EQ(table.getDblData(1, 0), 1.5);
    EXPECT_EQ(table.getIntData(1, 1), 2);
    // Any cell can also be read as its text, and numbers keep the form they were written in
    // ("0.5").
    EXPECT_EQ(table.getStrData(0, 0), "0.5");
    EXPECT_EQ(table.getColName(1, false), "b");
    EXPECT_EQ(table.getColIndx("A", false, false), 0);
    // The two flags change how a name is matched. "A" finds label a with both flags false, but not
    // with the first flag set. "c" matches no label either way.
    EXPECT_EQ(table.getColIndx("A", true, false), -1);
    EXPECT_EQ(table.getColIndx("b", true, false), 1);
    EXPECT_EQ(table.getColIndx("c", false, false), -1);
    // Outside the table: nothing to read, and no crash.
    EXPECT_EQ(table.getDblData(2, 0), 0.0);
    EXPECT_EQ(table.getStrData(0, 5), "");
    EXPECT_EQ(table.getDatType(-1), -1);
  }
  {
    TAMIParam::ParmTabl table;
    const Node* s = t.getParam("S");
    ASSERT_EQ(t.getTable(t.getParam("Type", s), t.getParam("Table", s), table), &table);
    EXPECT_EQ(table.getNumCols(), 3);
    EXPECT_EQ(table.getDatType(2), 7);
    EXPECT_EQ(table.getStrData(0, 0), "ABC");  // a row's first cell is its upper-cased name
    EXPECT_EQ(table.getStrData(0, 2), "\"g\"");
    EXPECT_EQ(table.getStrData(1, 1), "i");
    EXPECT_EQ(table.getColName(0, false), "\"x\"");
    // The second argument strips the label's quotes. With the first flag set, the match must
    // include the quotes, so "y" fails and "\"y\"" finds column 1.
    EXPECT_EQ(table.getColName(0, true), "x");
    EXPECT_EQ(table.getColIndx("Y", false, true), 1);
    EXPECT_EQ(table.getColIndx("y", true, false), -1);
    EXPECT_EQ(table.getColIndx("\"y\"", true, false), 1);
  }
  {
    TAMIParam::ParmTabl table;
    const Node* b = t.getParam("B");
    ASSERT_EQ(t.getTable(t.getParam("Type", b), t.getParam("Table", b), table), &table);
    EXPECT_TRUE(table.getBolData(0, 0));
    // B's second row is "T x": T reads true and x reads false, while the first cell's text stays
    // "True" as written.
    EXPECT_FALSE(table.getBolData(0, 1));
    EXPECT_TRUE(table.getBolData(1, 0));
    EXPECT_FALSE(table.getBolData(1, 1));
    EXPECT_EQ(table.getDatType(0), 0);
    EXPECT_EQ(table.getStrData(0, 0), "True");
  }
  {
    // Rows of one cell each.
    TAMIParam::ParmTabl table;
    const Node* one = t.getParam("ONE");
    ASSERT_EQ(t.getTable(t.getParam("Type", one), t.getParam("Table", one), table), &table);
    EXPECT_EQ(table.getNumCols(), 1);
    EXPECT_EQ(table.getNumRows(), 2);
    EXPECT_DOUBLE_EQ(table.getDblData(1, 0), 6.5);
  }
  {
    TAMIParam::ParmTabl table;
    const Node* n = t.getParam("NOLAB");
    ASSERT_EQ(t.getTable(t.getParam("Type", n), t.getParam("Table", n), table), &table);
    EXPECT_EQ(table.getNumCols(), 3);
    // With no Labels row, every row is data and no name finds a column.
    EXPECT_EQ(table.getColIndx("a", false, false), -1);
  }
  {
    // A table with no rows has no columns, and no rows to count.
    TAMIParam::ParmTabl table;
    const Node* e = t.getParam("EMPTY");
    ASSERT_EQ(t.getTable(t.getParam("Type", e), t.getParam("Table", e), table), &table);
    EXPECT_EQ(table.getNumCols(), 0);
    EXPECT_EQ(table.getNumRows(), 0);
    EXPECT_EQ(table.getColIndx("a", false, false), -1);
  }
  // BADLAB has one label for two cells and BADTYPE has three types for two cells. UNKNOWN names
  // Double, which is no known type, RAGGED's rows differ in length, and NOTYPE has no Type node at
  // all.
  for (const char* name : {"BADLAB", "BADTYPE", "UNKNOWN", "RAGGED", "NOTYPE"}) {
    SCOPED_TRACE(name);
    TAMIParam::ParmTabl table;
    const Node* n = t.getParam(name);
    EXPECT_EQ(t.getTable(t.getParam("Type", n), t.getParam("Table", n), table), nullptr);
    EXPECT_EQ(table.getNumRows(), 0);
  }

  // Through getFmtData: a kind-8 node that owns its table, or null items for a bad one.
  OutNode out;
  TAMIParam::AMI_PARM format = TAMIParam::PARM_NONE;
  // getFmtData hands the table over to the output node, which owns it from then on.
  ASSERT_EQ(t.getFmtData(t.getParam("P"), format, *out.node), out.node);
  EXPECT_EQ(format, TAMIParam::TABLE);
  EXPECT_EQ(out.node->kind, TAMIParam::KIND_TABLE);
  ASSERT_NE(out.node->items.table(), nullptr);
  EXPECT_EQ(out.node->items.table()->getNumRows(), 2);
  // Filling the same node again releases what it held.
  ASSERT_EQ(t.getFmtData(t.getParam("BADLAB"), format, *out.node), out.node);
  EXPECT_EQ(out.node->kind, TAMIParam::KIND_TABLE);
  EXPECT_TRUE(out.node->items.empty());
}

// ---------------------------------------------------------------------------------------------
// Parameter files

TEST(ParamFile, CommentsAndContinuedLines) {
  struct {
    const char* text;
    // The text's first case shows that "|" starts a comment running to the end of the line. The
    // last case comments out "(B 2)", which leaves only "(m\t(A 1) )".
    const char* tree;  // the same tree as a one-line parameter string
  } cases[] = {
      {"| comment\n(m (A 1)\n (B 2)) | note\n", "(m (A 1) (B 2))"},
      // A value continued in the next line is kept apart from its name.
      {"(m (P (Usage\nIn) (Range 0.5\n0 1)))\n", "(m (P (Usage In) (Range 0.5 0 1)))"},
      // '|' inside quotes is text, also when the quote spans lines.
      {"(m (D \"a | b\") | c | d (x 1)\n (E \"one\n | two\") (F 3))\n",
       "(m (D \"a | b\") (E \"one | two\") (F 3))"},
      {"\r\n(m\t(A 1)\r\n\r\n  |  (B 2)\r\n)\r\n", "(m\t(A 1) )"},
  };
  const std::string path = tempName("file");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    writeText(path, c.text);
    TAMIParam fromFile, fromText;
    ASSERT_TRUE(fromFile.parseFile(path));
    ASSERT_TRUE(fromText.parseData(c.tree));
    // Trees read from the file and from the one-line string must match in names, kinds, value
    // texts and document order.
    expectSameTree(fromFile.getRoot(), fromText.getRoot());
  }
  // The continued Range reads as the list 0, 1.
  writeText(path, "(m (P (Type Float) (Range 0.5\n0 1)))\n");
  TAMIParam t;
  ASSERT_TRUE(t.parseFile(path));
  OutNode out;
  TAMIParam::AMI_PARM format = TAMIParam::PARM_NONE;
  ASSERT_NE(t.getFmtData(t.getParam("P"), format, *out.node), nullptr);
  EXPECT_EQ(doublesOf(*out.node), (std::vector<double>{0, 1}));
  // P has no Usage entry in this file, so its usage is -1.
  EXPECT_EQ(t.getUsage(t.getParam("P")), -1);

  // Nothing to read: false, and the tree stays as it was.
  for (const char* text : {"", "\n\n", "| only a comment\n   | and another\n"}) {
    writeText(path, text);
    // A file with no tree text is refused, and the tree parsed before stays in place: P can still
    // be found.
    EXPECT_FALSE(t.parseFile(path));
    EXPECT_NE(t.getParam("P"), nullptr);
  }
  std::remove(path.c_str());
  // A file that no longer exists is refused the same way and also keeps the old tree.
  EXPECT_FALSE(t.parseFile(path));
  EXPECT_NE(t.getParam("P"), nullptr);
}

// A file laid out with tabs and CRLF line ends reads as one laid out with blanks.
TEST(ParamFile, TabsAndLineBreaksSeparateLikeBlanks) {
  const std::string path = tempName("tabs");
  writeText(path,
            "(m\r\n"
            "\t(P\t(Usage\tIn)\t(Type\tFloat)\r\n"
            "\t\t(Range\t0.5\t0\t1)\r\n"
            "\t\t(Description\t\"peak\tgain\"))\r\n"
            "\t(T\t(Usage In)\t(Type\tFloat\tInteger)\t(Table\t(Labels\ta\tb)\t(0.5\t1)))\r\n"
            "\t(MDL_SUB_MODS\tFFE)\r\n"
            ")\r\n");
  TAMIParam t;
  ASSERT_TRUE(t.parseFile(path));
  std::remove(path.c_str());
  EXPECT_STREQ(t.getName(), "m");
  // A tab separates words like a blank, so no node is named with a tab inside it.
  EXPECT_EQ(t.getParam("Usage\tIn"), nullptr);
  const Node* p = t.getParam("P");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(t.getUsage(p), TAMIParam::IN);
  EXPECT_EQ(t.getType(p), TAMIParam::FLOAT);
  // Inside quotes a tab is text and is kept in the description.
  EXPECT_STREQ(t.getDesc(p), "\"peak\tgain\"");
  OutNode out;
  TAMIParam::AMI_PARM format = TAMIParam::PARM_NONE;
  ASSERT_EQ(t.getFmtData(p, format, *out.node), out.node);
  EXPECT_EQ(format, TAMIParam::RANGE);
  EXPECT_EQ(doublesOf(*out.node), (std::vector<double>{0, 1}));
  ASSERT_EQ(t.getFmtData(t.getParam("T"), format, *out.node), out.node);
  ASSERT_NE(out.node->items.table(), nullptr);
  EXPECT_EQ(out.node->items.table()->getNumCols(), 2);
  EXPECT_EQ(out.node->items.table()->getColName(1, false), "b");
  EXPECT_EQ(out.node->items.table()->getIntData(0, 1), 1);
  // getValue with STRING reads a plain leaf's value, and "FFE" is not affected by the tab before
  // it.
  ASSERT_NE(t.getValue("MDL_SUB_MODS", TAMIParam::STRING), nullptr);
  EXPECT_EQ(t.getValue("MDL_SUB_MODS", TAMIParam::STRING)->value.strVal, "FFE");
}

// A model maker's parameter file: comments, nested branches, formats, tap branches and leaves
// with negative names, quoted strings, a table.
TEST(ParamFile, RealWorldFile) {
  TAMIParam t;
  // The file's root is named korvel_rx; every lookup below searches the whole tree for the first
  // node of the name.
  ASSERT_TRUE(t.parseFile(DATA + "/rx_model.ami"));
  EXPECT_STREQ(t.getName(), "korvel_rx");

  const Node* version = t.getParam("AMI_Version");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(t.getUsage(version), TAMIParam::INFO);
  EXPECT_EQ(t.getType(version), TAMIParam::STRING);
  EXPECT_EQ(t.getType(t.getParam("Max_Init_Aggressors")), TAMIParam::INTEGER);
  EXPECT_EQ(t.getUsage(t.getParam("CTLE_MODE")), TAMIParam::IN);  // "(Usage" and "In)" apart

  struct {
    const char* name;
    int format;
    int kind;
    std::vector<double> numbers;
  } lists[] = {
      {"CTLE_PEAK_GAIN", TAMIParam::RANGE, TAMIParam::KIND_DOUBLE_LIST, {0.0, 12.0}},
      {"CTLE_MODE", TAMIParam::LIST, TAMIParam::KIND_INT_LIST, {0, 1, 2}},
      {"Corner_Gain", TAMIParam::CORNER, TAMIParam::KIND_DOUBLE_LIST, {0.8, 1.2}},
      {"Sample_Phase", TAMIParam::INCREMENT, TAMIParam::KIND_DOUBLE_LIST, {0, 1, 0.25}},
      {"Jitter", TAMIParam::GAUSSIAN, TAMIParam::KIND_DOUBLE_LIST, {1e-12}},
      {"-1", TAMIParam::RANGE, TAMIParam::KIND_DOUBLE_LIST, {-0.1, 0.1}},
      {"0", TAMIParam::RANGE, TAMIParam::KIND_DOUBLE_LIST, {0.5, 1.0}},
      {"1", TAMIParam::RANGE, TAMIParam::KIND_DOUBLE_LIST, {-0.3, 0.3}},
  };
  for (const auto& c : lists) {
    SCOPED_TRACE(c.name);
    OutNode out;
    TAMIParam::AMI_PARM format = TAMIParam::PARM_NONE;
    // The tap names "-1", "0" and "1" are Range declarations here. A plain lookup finds the first
    // node so named in the document.
    ASSERT_NE(t.getFmtData(t.getParam(c.name), format, *out.node), nullptr);
    EXPECT_EQ(format, c.format);
    ASSERT_EQ(out.node->kind, c.kind);
    if (c.kind == TAMIParam::KIND_DOUBLE_LIST) {
      EXPECT_EQ(doublesOf(*out.node), c.numbers);
    } else {
      std::vector<int> want(c.numbers.begin(), c.numbers.end());
      EXPECT_EQ(intsOf(*out.node), want);
    }
  }

  EXPECT_STREQ(t.getDesc(t.getParam("CTLE_PEAK_GAIN")), "\"Peaking gain | in dB\"");
  EXPECT_STREQ(t.getDesc(t.getParam("Corner_Gain")), "\"Typical, slow (0.8) and fast (1.2)\"");
  EXPECT_EQ(t.getType(t.getParam("-1")), TAMIParam::TAP);

  {
    OutNode out;
    TAMIParam::AMI_PARM format = TAMIParam::PARM_NONE;
    ASSERT_NE(t.getFmtData(t.getParam("MDL_SUB_MODS"), format, *out.node), nullptr);
    EXPECT_EQ(format, TAMIParam::VALUE);
    // A Value format keeps its quotes in the value text; Enable_CDR's True becomes the boolean 1.
    EXPECT_EQ(out.node->value.strVal, "\"CTLE DFE\"");
    ASSERT_NE(t.getFmtData(t.getParam("Enable_CDR"), format, *out.node), nullptr);
    EXPECT_EQ(out.node->kind, TAMIParam::KIND_BOOL);
    EXPECT_EQ(out.node->value.intVal, 1);
    ASSERT_NE(t.getFmtData(t.getParam("Rx_Path"), format, *out.node), nullptr);
    // Rx_Path's list drops its first, typical word, like the number lists above.
    EXPECT_EQ(textsOf(*out.node), (std::vector<std::string>{"\"b\"", "\"c\""}));
  }

  // Tap leaves: the first "-1" in the file is the DFE branch; TX_FIR holds leaves of its own.
  const Node* fir = t.getParam("TX_FIR");
  ASSERT_NE(fir, nullptr);
  // Passing TX_FIR as the second argument limits the search to that branch, where "-1" and "0" are
  // leaves holding tap values.
  ASSERT_NE(t.getParam("-1", fir), nullptr);
  EXPECT_EQ(t.getParam("-1", fir)->value.strVal, "-0.05");
  EXPECT_EQ(t.getParam("0", fir)->value.strVal, "0.9");
  EXPECT_EQ(t.getParam("-1")->kind, TAMIParam::KIND_BRANCH);

  // The table, read through getFmtData.
  OutNode out;
  TAMIParam::AMI_PARM format = TAMIParam::PARM_NONE;
  ASSERT_NE(t.getFmtData(t.getParam("Coeffs"), format, *out.node), nullptr);
  EXPECT_EQ(format, TAMIParam::TABLE);
  ASSERT_NE(out.node->items.table(), nullptr);
  const TAMIParam::ParmTabl& table = *out.node->items.table();
  EXPECT_EQ(table.getNumCols(), 2);
  EXPECT_EQ(table.getNumRows(), 3);
  // The same two flags as in the Tables test: "FREQ" finds column 0 with the second flag set, and
  // "index" finds column 1 with both set.
  EXPECT_EQ(table.getColIndx("FREQ", false, true), 0);
  EXPECT_EQ(table.getColIndx("index", true, true), 1);
  EXPECT_DOUBLE_EQ(table.getDblData(2, 0), 2.5);
  EXPECT_EQ(table.getIntData(1, 1), 2);

  // Stages read the defaults as usual.
  ASSERT_NE(t.getValue("CTLE_MODE", TAMIParam::STRING), nullptr);
  // getValue on a declaration gives its default value text "1", which is what a stage reads.
  EXPECT_EQ(t.getValue("CTLE_MODE", TAMIParam::STRING)->value.strVal, "1");
}

// ---------------------------------------------------------------------------------------------
// The tree writer

TEST(ParamWriter, Texts) {
  TAMIParam t;
  ASSERT_TRUE(t.parseData("(m (A 1) (b (c 2)))"));
  // A branch child is written right after its parent's name with no blank. A branch that holds a
  // branch closes on a new line: m closes with "\n)", while b, holding only a leaf, closes at
  // once.
  EXPECT_EQ(written(t.getRoot(), false), "(m(A 1)(b(c 2))\n)\n");

  ASSERT_TRUE(t.parseData("(P (Usage In) (Type Float) (Default 0.5))"));
  // Values only: the declaration collapses to its name and its Default.
  EXPECT_EQ(written(t.getRoot(), true), "(P 0.5)\n");

  // A declaration without a Default or Value passes its typical value, the first word of its
  // list, as a simulator does; a Default or Value entry wins over it.
  const struct {
    const char* text;
    const char* values;
  } declarations[] = {
      {"(P (Usage In) (Type Integer) (List 1 0 1 2))", "(P 1)\n"},
      {"(P (Type Float) (Range 0.5 0 1))", "(P 0.5)\n"},
      {"(P (Type Float) (Format Range 6.0 0.0 12.0))", "(P 6.0)\n"},
      {"(P (Type Float) (format corner 1.0 0.8 1.2))", "(P 1.0)\n"},
      {"(P (Type UI) (Increment 0.5 0 1 0.25))", "(P 0.5)\n"},
      {"(P (Type Float) (Steps 1e-3 0 1e-2 10))", "(P 1e-3)\n"},
      {"(P (Type String) (List \"a b\" \"c\"))", "(P \"a b\")\n"},
      {"(P\t(Type\tInteger)\t(List\t2\t1\t2))", "(P 2)\n"},
      {"(P (Type Integer) (Format Value 3))", "(P 3)\n"},
      {"(P (Type Integer) (List 1 0 1 2) (Default 2))", "(P 2)\n"},
      {"(P (Type Integer) (Range 1 0 5) (Value 3))", "(P 3)\n"},
      {"(P (Type Float) (Range 1 0 5) (List 2 1 2))", "(P 1)\n"},
      {"(P (Usage In) (Type Float))", "(P)\n"},
      {"(P (Type Float) (Gaussian 0 1e-12))", "(P)\n"},
      {"(m (A (Type Integer) (List 4 4 5)) (B (Type Float) (Default 1.5)))", "(m(A 4)\n(B 1.5)\n)\n"},
  };
  // No typical word at all, as with a bare Usage and Type or a Gaussian, writes the name alone,
  // "(P)".
  for (const auto& d : declarations) {
    SCOPED_TRACE(d.text);
    TAMIParam decl;
    ASSERT_TRUE(decl.parseData(d.text));
    EXPECT_EQ(written(decl.getRoot(), true), d.values);
  }

  // Resolved values are written in their kind's form; value lists and tables as their
  // elements, which read back as the same list.
  ASSERT_TRUE(t.parseData(
      "(m (F (Default 2.50)) (I (Default 07)) (B (Default True)) (R (Type Float) (Range 1 0.5 "
      "1e-10)) (T (Type Float Integer) (Table (Labels a b) (0.5 1) (1.5 2))) (L x) (X y))"));
  // After these getValue calls, the values are written in their kind's form: 2.50 becomes 2.5 and
  // 07 becomes 7, as the expected text shows.
  t.getValue("F", TAMIParam::FLOAT);
  t.getValue("I", TAMIParam::INTEGER);
  t.getValue("B", TAMIParam::BOOLEAN);
  TAMIParam::AMI_PARM format = TAMIParam::PARM_NONE;
  // R's list, without its typical 1, goes into L, so L is written as "0.5 1e-10". T's table goes
  // into X, which is written as its rows.
  ASSERT_NE(t.getFmtData(t.getParam("R"), format, *t.getParam("L")), nullptr);
  ASSERT_NE(t.getFmtData(t.getParam("T"), format, *t.getParam("X")), nullptr);
  const std::string text = written(t.getRoot(), false);
  EXPECT_EQ(text,
            "(m(Default 2.5)(Default 7)(Default True)"
            "(R(Type Float)(Range 1 0.5 1e-10))\n"
            "(T(Type Float Integer)(Table(Labels a b)(0.5 1)(1.5 2))\n)\n"
            "(L 0.5 1e-10)(X (Labels a b) (0.5 1) (1.5 2)))\n");
  TAMIParam back;
  ASSERT_TRUE(back.parseData(text.c_str()));
  EXPECT_EQ(back.getParam("L")->value.strVal, "0.5 1e-10");
  TAMIParam::ParmTabl table;
  // Written as its rows, X reads back as a Table node: T's Type and X together rebuild the two-row
  // table.
  ASSERT_EQ(back.getTable(back.getParam("Type", back.getParam("T")), back.getParam("X"), table),
            &table);
  EXPECT_EQ(table.getNumRows(), 2);
  EXPECT_EQ(table.getColName(1, false), "b");
  EXPECT_DOUBLE_EQ(table.getDblData(1, 0), 1.5);
}

TEST(ParamWriter, FilesReadBackToTheSameTree) {
  const std::string path = tempName("write");
  for (const char* text :
       {"(m (A 1) (b (c 2)))", "(m (K \"x (y) z\") (-1 -0.5) (0 (Default 1)) (E \"\"))",
        "(root (a (b (c (d (e 1))))) (f 2) (g \"h | i\"))"}) {
    SCOPED_TRACE(text);
    TAMIParam t, back;
    ASSERT_TRUE(t.parseData(text));
    ASSERT_TRUE(t.writeFile(path));
    ASSERT_TRUE(back.parseFile(path));
    expectSameTree(t.getRoot(), back.getRoot());
  }

  TAMIParam file, back;
  ASSERT_TRUE(file.parseFile(DATA + "/rx_model.ami"));
  ASSERT_TRUE(file.writeFile(path));
  ASSERT_TRUE(back.parseFile(path));
  // The model file read, written and read again gives the same tree, with its comments gone.
  expectSameTree(file.getRoot(), back.getRoot());

  // Values only: the parameter string a simulator hands to AMI_Init.
  const std::string values = written(file.getRoot(), true);
  TAMIParam init;
  ASSERT_TRUE(init.parseData(values.c_str()));
  // The values-only text parses as a tree in its own right, under the same root name.
  EXPECT_STREQ(init.getName(), "korvel_rx");
  struct {
    const char* name;
    const char* value;
  } cases[] = {{"AMI_Version", "7.0"}, {"Max_Init_Aggressors", "8"}, {"CTLE_MODE", "1"},
               {"Enable_CDR", "True"}, {"MDL_SUB_MODS", "CTLE DFE"}, {"Rx_Path", "a"},
               {"CTLE_PEAK_GAIN", "6.0"}, {"Corner_Gain", "1.0"}, {"Sample_Phase", "0.5"}};
  for (const auto& c : cases) {
    const Node* n = init.getValue(c.name, TAMIParam::STRING);
    ASSERT_NE(n, nullptr) << c.name;
    EXPECT_EQ(n->value.strVal, c.value) << c.name;
  }
  const Node* taps = init.getParam("DFE_TAPS");
  ASSERT_NE(taps, nullptr);
  // Tap leaves inside DFE_TAPS keep their own values in the values-only text.
  EXPECT_EQ(init.getParam("-1", taps)->value.strVal, "0.0");
  EXPECT_EQ(init.getParam("1", taps)->value.strVal, "-0.05");

  TAMIParam empty;
  // A tree that was never parsed is refused, and so is a path whose folder does not exist.
  EXPECT_FALSE(empty.writeFile(path));  // no tree
  EXPECT_FALSE(file.writeFile("/no/such/folder/x.ami"));
  std::remove(path.c_str());
}
