/*
 * Checks TAMIParam against fixed texts: whether parseData accepts them, what getValue returns by
 * name under each value type, and when it raises the value text as a std::string. Names resolve
 * without case, and the first node with a name wins, across levels too. Looking up a declaration
 * branch resolves it to its Default or typical value and rewrites that node in place. Further
 * tests cover document order and tree shape, a failed parse clearing the tree, bounded nesting,
 * the shared reserved-name table, and the findings a parse reports.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TAMIParam.h"
#include "topdefine.h"

using namespace KRV;
typedef TAMIParam::ParmNode Node;

namespace {

// One lookup run after parsing. When raises is set, getValue must throw and expect is ignored;
// otherwise expect is compared through valueText.
struct Lookup {
  const char* name;
  TAMIParam::AMI_PARM type;
  const char* expect;  // null: no node; for numeric types the value as text
  bool raises;
};

// One row: a label for SCOPED_TRACE, the text, whether parseData must return true, and the lookups
// to run. Lookups also run after a failed parse, against the emptied tree.
struct Case {
  const char* what;
  std::string text;
  bool parses;
  std::vector<Lookup> lookups;
};

const TAMIParam::AMI_PARM S = TAMIParam::STRING;

// Renders a value as text so that every row compares strings. BOOLEAN and INTEGER both read
// intVal, so a BOOLEAN shows as "1" or "0". FLOAT goes through stringify<double>, so the expected
// text must match what stringify prints, such as "2.5e-11".
std::string valueText(const Node& node, TAMIParam::AMI_PARM type) {
  switch (type) {
    case TAMIParam::BOOLEAN:
    case TAMIParam::INTEGER: return std::to_string(node.value.intVal);
    case TAMIParam::FLOAT: return stringify<double>(node.value.dblVal);
    default: return node.value.strVal;
  }
}

}  // namespace

// Parse results and key lookups of the scanning rules, one row per text.
TEST(TAMIParam, ParsesAndResolvesTable) {
  // Some rows need tracing. In the first text, "B" finds the branch b before the item B because
  // names match without case, and b has no Default, so the lookup gives null rather than "3".
  // "True" reads as 1 but "true" as 0. "12abc" reads as 12 while "x12" raises. A stray ')' makes b
  // read "2))", because that reading is registered first.
  const std::vector<Case> cases = {
      {"nested and first-wins", "(m (A 1) (b (c 2)) (B 3))", true,
       {{"a", S, "1", false}, {"B", S, nullptr, false}, {"c", S, "2", false}, {"m", S, nullptr, false}}},
      {"quoted parentheses", "(m (K \"x (y) z\"))", true, {{"K", S, "x (y) z", false}}},
      {"two quotes give an empty value", "(m (K \"\"))", true, {{"K", S, "", false}}},
      {"quotes stripped", "(m (MDL_SUB_MODS \"CTLE DFE\"))", true,
       {{"mdl_sub_mods", S, "CTLE DFE", false}}},
      {"item without blank", "(m (flag))", true, {{"flag", S, nullptr, false}, {"(flag", S, "(flag", false}}},
      {"line feed ends the root name", "(m\n(K 1))", true, {{"K", S, "1", false}, {"m\n", S, nullptr, false}}},
      {"blanks around value", "(m (K  5 ))", true, {{"K", S, "5", false}}},
      {"blank before name", "(m ( K 5))", true, {{"", S, "K 5", false}, {"K", S, nullptr, false}}},
      {"default of a declaration", "(m (P (Usage In) (Type Float) (Default 0.5)))", true,
       {{"P", S, "0.5", false}, {"usage", S, "In", false}}},
      {"branch without default", "(m (P (Usage In) (Type Float)))", true, {{"P", S, nullptr, false}}},
      // Without a Default, the value IBIS gives the declaration: Value whole, or the first,
      // typical value of a Range, List, Corner, Increment or Steps, written as the entry or
      // after Format; a Default anywhere wins; Table and jitter formats give none.
      {"range without default", "(m (P (Usage In) (Type Float) (Range -0.05 -0.1 0)))", true,
       {{"P", S, "-0.05", false}}},
      {"value without default", "(m (P (Value -0.05)) (Q (Value \"CTLE DFE\")))", true,
       {{"P", TAMIParam::FLOAT, "-0.05", false}, {"Q", S, "CTLE DFE", false}}},
      {"list, quoted items", "(m (P (Type String) (List \"a b\" \"c\")))", true,
       {{"P", S, "a b", false}}},
      {"formats after Format", "(m (A (Format Range 2 0 4)) (B (Format Corner 3 1 5)) "
       "(C (Format Value 7)) (D (Format Steps 1 0 8 4)))", true,
       {{"A", S, "2", false}, {"B", S, "3", false}, {"C", S, "7", false}, {"D", S, "1", false}}},
      {"increment", "(m (P (Type Integer) (Increment 6 0 10 2)))", true,
       {{"P", TAMIParam::INTEGER, "6", false}}},
      {"default wins wherever it stands",
       "(m (P (Range 1 0 3) (Default 2)) (Q (Default 4) (Value 5)))", true,
       {{"P", S, "2", false}, {"Q", S, "4", false}}},
      {"formats without a typical value", "(m (T (Type Float) (Table (Labels a b) (1 2))) "
       "(G (Gaussian 0 1)) (F (Format Range)) (E (Range)))", true,
       {{"T", S, nullptr, false}, {"G", S, nullptr, false}, {"F", S, nullptr, false},
        {"E", S, nullptr, false}}},
      {"duplicate names, first wins", "(m (A 1) (a 2) (A 3))", true, {{"A", S, "1", false}}},
      {"duplicate across levels", "(m (X (A 1)) (A 2))", true, {{"A", S, "1", false}}},
      {"BOOLEAN True", "(m (F True))", true, {{"F", TAMIParam::BOOLEAN, "1", false}}},
      {"BOOLEAN lower case", "(m (F true))", true, {{"F", TAMIParam::BOOLEAN, "0", false}}},
      {"INTEGER with trailing text", "(m (N 12abc))", true, {{"N", TAMIParam::INTEGER, "12", false}}},
      {"INTEGER not a number", "(m (N x12))", true, {{"N", TAMIParam::INTEGER, nullptr, true}}},
      {"FLOAT", "(m (V 2.5e-11))", true, {{"V", TAMIParam::FLOAT, "2.5e-11", false}}},
      {"FLOAT not a number", "(m (V abc))", true, {{"V", TAMIParam::FLOAT, nullptr, true}}},
      {"last parenthesis missing", "(m (A 1)", true, {{"A", S, "1", false}}},
      {"no closing parenthesis", "(m (A 1", false, {{"A", S, nullptr, false}}},
      {"quote never closed", "(m (K \"abc))", false, {{"K", S, nullptr, false}}},
      {"quote never closed, later items", "(m (A 1) (K \"x) (B 2))", false, {{"A", S, nullptr, false}}},
      {"unclosed branch dropped", "(m (b (c 1) (d 2))", true,
       {{"b", S, nullptr, false}, {"c", S, "1", false}, {"d", S, "2", false}}},
      {"stray parenthesis", "(m (a 1)) (b 2))", true, {{"a", S, "1", false}, {"b", S, "2))", false}}},
      {"no items", "(m)", true, {{"m", S, nullptr, false}}},
      {"value without items", "(m 5)", true, {{"m", S, nullptr, false}}},
      {"no parenthesis", "just text", true, {{"just", S, nullptr, false}}},
      {"empty text", "", true, {{"", S, nullptr, false}}},
      // Tabs and line breaks separate as blanks do, in branch names too.
      {"tab separates", "(m (K\t5))", true, {{"K", S, "5", false}, {"(K\t5", S, nullptr, false}}},
      {"line feed separates", "(m (K\n5) (L\r\n6))", true, {{"K", S, "5", false}, {"L", S, "6", false}}},
      {"tabbed declaration", "(m\t(P\t(Usage\tIn)\t(Type\tFloat)\r\n\t(Default\t0.5)))", true,
       {{"P", S, "0.5", false}, {"usage", S, "In", false}, {"Usage\tIn", S, nullptr, false}}},
      {"branch name before a line feed", "(m (P\n(Default 2)))", true, {{"P", S, "2", false}}},
      {"tab inside a quoted value stays", "(m (K\t\"a\tb\"))", true, {{"K", S, "a\tb", false}}},
      {"tab before the name", "(m (\tK 5))", true, {{"", S, "K 5", false}, {"K", S, nullptr, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TAMIParam tree;
    // Lookups run even when the parse must fail, so each failing row checks that its names are
    // gone.
    EXPECT_EQ(tree.parseData(c.text.c_str()), c.parses);
    for (const Lookup& l : c.lookups) {
      SCOPED_TRACE(l.name);
      if (l.raises) {
        EXPECT_THROW(tree.getValue(l.name, l.type), std::string);
        continue;
      }
      // A null expect means no node, either for an unknown name or for a branch with no value to
      // resolve to.
      Node* node = tree.getValue(l.name, l.type);
      if (!l.expect) {
        EXPECT_EQ(node, nullptr);
      } else {
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(valueText(*node, l.type), l.expect);
      }
    }
  }
}

// Each separator after the root's name (blank, tab, or CR LF) must end that name, and the root
// must be found under it.
TEST(TAMIParam, WhiteSpaceEndsTheRootName) {
  for (const char* text : {"(m\n(K 1))", "(m\t(K 1))", "(m\r\n  (K 1))", "(m (K 1))"}) {
    SCOPED_TRACE(text);
    TAMIParam tree;
    ASSERT_TRUE(tree.parseData(text));
    EXPECT_STREQ(tree.getName(), "m");
    EXPECT_NE(tree.getParam("m"), nullptr);
    ASSERT_NE(tree.getValue("K", TAMIParam::STRING), nullptr);
    EXPECT_EQ(tree.getValue("K", TAMIParam::STRING)->value.strVal, "1");
  }
}

// The thrown text is the value text as it was read, without conversion.
TEST(TAMIParam, RaisesTheValueText) {
  TAMIParam tree;
  ASSERT_TRUE(tree.parseData("(m (V abc) (N  ))"));
  try {
    tree.getValue("V", TAMIParam::FLOAT);
    FAIL() << "no error";
  } catch (const std::string& text) {
    EXPECT_EQ(text, "abc");
  }
  // An empty value text does not read as a number either.
  EXPECT_THROW(tree.getValue("N", TAMIParam::INTEGER), std::string);
}

// Nodes are numbered in reading order through the whole tree, root 0: A is 1, b is 2, its child c
// is 3, and B is 4.
TEST(TAMIParam, DocumentOrderAndShape) {
  TAMIParam tree;
  ASSERT_TRUE(tree.parseData("(m (A 1) (b (c 2)) (B 3))"));
  const Node* root = tree.getRoot();
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(tree.getName(), "m");
  EXPECT_EQ(root->order, 0);
  const TAMIParam::NodeList& kids = *root->children();
  ASSERT_EQ(kids.size(), 3u);
  const char* names[] = {"A", "b", "B"};
  const int orders[] = {1, 2, 4};
  const int kinds[] = {TAMIParam::KIND_TEXT, TAMIParam::KIND_BRANCH, TAMIParam::KIND_TEXT};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(kids[i]->name, names[i]);
    EXPECT_EQ(kids[i]->order, orders[i]);
    EXPECT_EQ(kids[i]->kind, kinds[i]);
  }
  // With a node argument, getParam searches only under that node.
  const Node* c = tree.getParam("c", kids[1]);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->order, 3);
  EXPECT_EQ(tree.getParam("zz", kids[1]), nullptr);
  // Below a leaf any name gives the leaf itself.
  EXPECT_EQ(tree.getParam("anything", kids[0]), kids[0]);
  // compareItem is true with the earlier node first and false the other way round, so it orders by
  // document order.
  EXPECT_TRUE(TAMIParam::compareItem(kids[0], kids[2]));
  EXPECT_FALSE(TAMIParam::compareItem(kids[2], kids[0]));
}

// A lookup of a declaration branch returns that branch rewritten as its Default leaf. Its name,
// kind and order change, order becoming -1, while its entry in the name map and its children stay.
TEST(TAMIParam, ResolvingChangesTheNodeNotTheMap) {
  TAMIParam tree;
  ASSERT_TRUE(tree.parseData("(m (P (Usage In) (Type Float) (Default 0.5)) (Q \"\"))"));
  Node* p = tree.getValue("P", TAMIParam::STRING);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->name, "Default");
  EXPECT_EQ(p->kind, TAMIParam::KIND_TEXT);
  EXPECT_EQ(p->order, -1);
  EXPECT_EQ(tree.getParam("P"), p);  // still registered under its own name
  EXPECT_NE(p->children(), nullptr);  // and still owns its children (freed with the tree)
  // Every quote goes at the first lookup: an empty quoted text is empty, on every lookup.
  EXPECT_EQ(tree.getValue("Q", TAMIParam::STRING)->value.strVal, "");
  EXPECT_EQ(tree.getValue("Q", TAMIParam::STRING)->value.strVal, "");
}

// The root reads "(b 2))" first, up to the end, because a stray ')' comes before it, and then
// reads "(b 2" once the scan passes that ')'. A lookup of b finds the first reading.
TEST(TAMIParam, StrayParenthesisReadsTheNextItemTwice) {
  TAMIParam tree;
  ASSERT_TRUE(tree.parseData("(m (a 1)) (b 2))"));
  const TAMIParam::NodeList& kids = *tree.getRoot()->children();
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(kids[1]->name, "b");
  EXPECT_EQ(kids[1]->value.strVal, "2))");
  EXPECT_EQ(kids[2]->value.strVal, "2");
}

// A failed parse drops the earlier tree entirely, its names included.
TEST(TAMIParam, FailedParseLeavesNoTree) {
  TAMIParam tree;
  ASSERT_TRUE(tree.parseData("(m (A 1))"));
  EXPECT_FALSE(tree.parseData("(m (K \"open"));
  EXPECT_EQ(tree.getRoot(), nullptr);
  EXPECT_EQ(tree.getName(), nullptr);
  EXPECT_EQ(tree.getParam("A"), nullptr);
  // A new text replaces the tree and its names.
  ASSERT_TRUE(tree.parseData("(n (B 2))"));
  EXPECT_EQ(tree.getParam("A"), nullptr);
  EXPECT_STREQ(tree.getName(), "n");
}

// 5000 nested branches must make the parse fail rather than recurse without limit; the fuzz
// reference fails past depth 256. The same object must then parse a shallow text as usual.
TEST(TAMIParam, DeepNestingIsBounded) {
  std::string deep = "(m ";
  for (int i = 0; i < 5000; ++i) deep += "(x ";
  deep += "(K 1)";
  for (int i = 0; i < 5001; ++i) deep += ")";
  TAMIParam tree;
  EXPECT_FALSE(tree.parseData(deep.c_str()));
  std::string shallow = "(m (a (b (c (d (K 7))))))";
  EXPECT_TRUE(tree.parseData(shallow.c_str()));
  EXPECT_EQ(tree.getValue("K", TAMIParam::STRING)->value.strVal, "7");
}

// All instances share the reserved-name table: 85 entries, 67 of them with a tag. A tag is the
// written form, so DUAL_DIRAC reads "DUAL-DIRAC" and PARM_NONE has none.
TEST(TAMIParam, ReservedNameTable) {
  { TAMIParam fill; }
  ASSERT_EQ(TAMIParam::numParmTags(), 85u);
  EXPECT_EQ(TAMIParam::getParmTag(TAMIParam::STRING), "STRING");
  EXPECT_EQ(TAMIParam::getParmTag(TAMIParam::PARM_NONE), "");
  EXPECT_EQ(TAMIParam::getParmTag(TAMIParam::DUAL_DIRAC), "DUAL-DIRAC");
  EXPECT_EQ(TAMIParam::getParmTag(TAMIParam::DLL_ID), "DLL_ID");
  EXPECT_EQ(TAMIParam::getParmTag(TAMIParam::REPEATER_TYPE), "REPEATER_TYPE");
  int named = 0;
  for (int i = 0; i < 85; ++i)
    if (!TAMIParam::getParmTag(static_cast<TAMIParam::AMI_PARM>(i)).empty()) ++named;
  EXPECT_EQ(named, 67);

  // The table stays for the process: models of other threads may be reading it.
  TAMIParam::reset();
  EXPECT_EQ(TAMIParam::numParmTags(), 85u);
  EXPECT_EQ(TAMIParam::getParmTag(TAMIParam::STRING), "STRING");
  TAMIParam again;
  EXPECT_EQ(TAMIParam::numParmTags(), 85u);
  EXPECT_EQ(TAMIParam::getParmTag(TAMIParam::STRING), "STRING");
  // getValue and getParam also accept a reserved name. DLL_ID finds "Dll_Id" because names match
  // without case.
  ASSERT_TRUE(again.parseData("(m (DLL_PATH /x) (Dll_Id 7))"));
  EXPECT_EQ(again.getValue(TAMIParam::DLL_ID, TAMIParam::STRING)->value.strVal, "7");
  EXPECT_EQ(again.getParam(TAMIParam::DLL_PATH)->value.strVal, "/x");
}

// What a parse finds wrong with its text: nothing for a correct tree, declarations and tables
// included; a key given twice once, with the value read; the structure's faults as refusals.
TEST(TAMIParam, FindingsOfAText) {
  TAMIParam tree;
  for (const char* good :
       {"", "  ", "()", "(m)", "( m (K 1))", "\n(m\t(K \"a (b) c\")\r\n)\n",
        "(m (Model_Specific (A (Usage In) (Type Float) (Default 1) (Description \"a\")) "
        "(B (Usage In) (Type Integer) (Range 1 0 2) (Default 2)) "
        "(T (Usage In) (Type Float Integer) (Table (Labels a b) (1 2) (1 3)))))"}) {
    SCOPED_TRACE(good);
    EXPECT_TRUE(tree.parseData(good));
    // The streamed message is evaluated only when the check fails, so [0] is read only from a
    // non-empty list.
    EXPECT_TRUE(tree.getFindings().empty()) << tree.getFindings()[0].text;
  }
  // K is given three times, counting the lower-case k inside x, and its first value is reported
  // with its quotes stripped. P's first value is its resolved Default, 4, and p counts as the same
  // name. Duplicates produce findings but do not refuse.
  ASSERT_TRUE(tree.parseData("(m (K \"1\") (x (k 2)) (K 3) (P (Default 4)) (p 5))"));
  ASSERT_EQ(tree.getFindings().size(), 2u);
  EXPECT_FALSE(tree.getFindings()[0].refuse);
  EXPECT_EQ(tree.getFindings()[0].text, "Parameter K is given 3 times; the first value \"1\" is used");
  EXPECT_EQ(tree.getFindings()[1].text, "Parameter P is given 2 times; the first value \"4\" is used");

  struct Bad { const char* text; bool parses; };
  // Each structural fault gives exactly one refusing finding. The faults are a missing last ')',
  // an extra ')', no opening '(', text after the root, and an unclosed quote; all but the unclosed
  // quote still parse.
  for (const Bad& b : {Bad{"(m (A 1)", true}, Bad{"(m (A 1)))", true}, Bad{"m (A 1)", true},
                       Bad{"(m) (A 1)", true}, Bad{"(m (A \"1))", false}}) {
    SCOPED_TRACE(b.text);
    EXPECT_EQ(tree.parseData(b.text), b.parses);
    ASSERT_EQ(tree.getFindings().size(), 1u);
    EXPECT_TRUE(tree.getFindings()[0].refuse);
  }
  // The root's name follows white space that leads the text or its '('.
  EXPECT_EQ(TAMIParam::rootName(" \r\n( rx_a\t(K 1))"), "rx_a");
  EXPECT_EQ(TAMIParam::rootName("(rx_b)"), "rx_b");
  // Without a '(' before it, rootName gives an empty name.
  EXPECT_EQ(TAMIParam::rootName("rx_c (K 1)"), "");
  ASSERT_TRUE(tree.parseData(" \n(rx_d (K 1))"));
  EXPECT_STREQ(tree.getName(), "rx_d");
}
