/*
 * Exercises TCfgObject's key-value configuration files through TestCfg, a subclass that fills the
 * key and description arrays, counts checkCfg calls and hands out a list of sub-objects. Tests
 * write or store a file in the test temp folder and read it back with parseCfg. They then compare
 * values, entry positions, check counts and the stored text. Reads and stores walk an object and
 * its sub-objects, visiting each object once even when it is listed twice or in a cycle.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "TCfgObject.h"

using namespace KRV;

namespace {

// A configuration object with given keys and descriptions, an optional list of owned
// sub-objects and a switchable check.
class TestCfg : public TCfgObject {
public:
  // Relies on the base, given the key count, to size the key, description and value arrays before
  // the body fills them. desc may be shorter than keys, and later descriptions then keep what the
  // base set.
  TestCfg(const std::vector<std::string>& keys, const std::vector<std::string>& desc = {},
          int numMult = 0, const int* multIDs = nullptr)
      : TCfgObject(static_cast<int>(keys.size()), numMult, multIDs) {
    for (size_t i = 0; i < keys.size(); ++i) {
      mCfgKeys[i] = keys[i];
      if (i < desc.size()) mCfgDesc[i] = desc[i];
    }
  }
  // Counts each call so tests can show that every object is checked once per read; a false
  // checkResult fails the read.
  bool checkCfg() override {
    ++checks;
    return checkResult;
  }
  // The parameter shadows the member, hence this->subs. With no sub-objects the out list is left
  // as it was and 0 is returned; otherwise the member list is copied in as given, duplicates and
  // cycles included.
  int getSubCfg(std::vector<TCfgObject*>& subs) const override {
    if (this->subs.empty()) return 0;
    subs = this->subs;
    return static_cast<int>(subs.size());
  }
  // Sets a value by index, bypassing setCfgVal's key matching; i must be below the key count.
  void setVal(size_t i, const std::string& v) { mCfgVals[i] = v; }

  std::vector<TCfgObject*> subs;
  bool checkResult = true;
  int checks = 0;
};

// The process id keeps the files of test binaries running at the same time apart.
std::string tempPath(const std::string& tag) {
  return ::testing::TempDir() + "cfg_" + tag + "_" + std::to_string(getpid()) + ".cfg";
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Splits at line feeds; a final line feed adds no empty entry, and carriage returns stay in the
// lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

}  // namespace

// Pins the numeric value of CFG_OBJECT, so renumbering TTypeID fails here; an ID outside the chain
// is rejected.
TEST(TCfgObject, TypeIdentity) {
  TestCfg cfg({"A"});
  EXPECT_EQ(cfg.getTypeID(), TTypeID::CFG_OBJECT);
  EXPECT_EQ(static_cast<int>(cfg.getTypeID()), 9);
  EXPECT_TRUE(cfg.isDerivedFrom(TTypeID::CFG_OBJECT));
  EXPECT_TRUE(cfg.isDerivedFrom(TTypeID::OBJECT));
  EXPECT_FALSE(cfg.isDerivedFrom(static_cast<TTypeID::ID>(2)));
}

// "key_a" sets index 0. "Key_B" fits both index 1 and index 2, but only index 1 takes it. An
// unknown key, or any key on an object without keys, returns false.
TEST(TCfgObject, SetCfgValMatchesKeysIgnoringCase) {
  TestCfg cfg({"KEY_A", "KEY_B", "key_b"});
  EXPECT_TRUE(cfg.setCfgVal("key_a", "1"));
  EXPECT_TRUE(cfg.setCfgVal("Key_B", "2"));  // the first matching key takes it
  EXPECT_FALSE(cfg.setCfgVal("KEY_C", "3"));
  EXPECT_EQ(cfg.getCfgVals(), (std::vector<std::string>{"1", "2", ""}));

  TestCfg none({});
  EXPECT_FALSE(none.setCfgVal("A", "1"));
}

// Positions count the lines holding '=' other than comment lines and lines starting with '$'.
// key_a takes 0, and the repeated KEY_A takes 1 with its 2 dropped. KEY_B takes 2 with the
// trailing "# note" cut off, and the continued KEY_C takes 3 as "x y". KEY_D, absent from the
// file, loses its old value and gets -1.
TEST(TCfgObject, ReadsValuesAndPositionsFromFile) {
  const std::string path = tempPath("read");
  writeText(path,
            "key_a = 1\n"
            "KEY_A = 2\n"
            "# x = 3\n"
            "   # y = 4\n"
            "$KEY_B = 5\n"
            "KEY_B = 6 # note\n"
            "KEY_C = x \\\n"
            "y\n");
  TestCfg cfg({"KEY_A", "KEY_B", "KEY_C", "KEY_D"});
  // Set beforehand to show that a read clears keys the file lacks.
  cfg.setVal(3, "old");
  EXPECT_TRUE(cfg.parseCfg(path));
  EXPECT_EQ(cfg.getCfgVals(), (std::vector<std::string>{"1", "6", "x y", ""}));
  EXPECT_EQ(cfg.getCfgOrder(), (std::vector<int>{0, 2, 3, -1}));
  EXPECT_EQ(cfg.getCfgFile(), path);
  EXPECT_EQ(cfg.checks, 1);
  std::remove(path.c_str());
}

// The stream form fills maps keyed by the trimmed, upper-cased key and returns true whatever keys
// the object has.
TEST(TCfgObject, LineReaderCases) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<std::pair<std::string, int>> order;
  };
  // In the repeated-key case A takes 0, its repeat takes 1 and B takes 2. In the blank-line case
  // the blank line ends A's continuation and takes no position, so B gets 1.
  const std::vector<Case> cases = {
      {"further '=' belong to the value", "KEY = a=b\n", {{"KEY", "a=b"}}, {{"KEY", 0}}},
      {"empty value", "KEY =\n", {{"KEY", ""}}, {{"KEY", 0}}},
      {"line without '=' takes no position", "junk\nB = 2\n", {{"B", "2"}}, {{"B", 0}}},
      {"key trimmed and upper-cased, value trimmed", " \tmy_Key\t=  v w \r\n",
       {{"MY_KEY", "v w"}}, {{"MY_KEY", 0}}},
      {"'!' is no comment and uses a position", "!A = 1\nB = 2\n", {{"!A", "1"}, {"B", "2"}},
       {{"!A", 0}, {"B", 1}}},
      {"repeated key keeps the first value, still counts", "A = 1\nA = 2\nB = 3\n",
       {{"A", "1"}, {"B", "3"}}, {{"A", 0}, {"B", 2}}},
      {"'#' inside a value ends it", "A = x#y\n", {{"A", "x"}}, {{"A", 0}}},
      {"a blank line completes a continued entry", "A = x \\\n   \nB = 2\n",
       {{"A", "x"}, {"B", "2"}}, {{"A", 0}, {"B", 1}}},
      {"a continued comment line joins the entry", "A = x \\\n# c\n", {{"A", "x # c"}},
       {{"A", 0}}},
      {"continuation completed by the final line feed", "A = x \\\n", {{"A", "x"}},
       {{"A", 0}}},
      {"continuation on a last line without line feed", "B = 1\nA = x \\", {{"B", "1"}, {"A", "x"}},
       {{"B", 0}, {"A", 1}}},
      {"two continuations on the last lines without line feed", "A = x \\\ny \\",
       {{"A", "x y"}}, {{"A", 0}}},
      {"last line without line feed", "A = 1\nB = 2", {{"A", "1"}, {"B", "2"}},
       {{"A", 0}, {"B", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.text);
    TCfgObject::ValueMap values;
    TCfgObject::OrderMap order;
    TestCfg cfg({});
    EXPECT_TRUE(cfg.parseCfg(in, values, order));
    EXPECT_EQ(values, TCfgObject::ValueMap(c.values.begin(), c.values.end()));
    EXPECT_EQ(order, TCfgObject::OrderMap(c.order.begin(), c.order.end()));
  }
}

// A file that cannot be opened returns false before any value changes or any check runs; storing
// into a missing folder fails too.
TEST(TCfgObject, MissingFileLeavesValuesAlone) {
  TestCfg cfg({"A"});
  cfg.setVal(0, "kept");
  EXPECT_FALSE(cfg.parseCfg(tempPath("missing_dir") + "/none/x.cfg"));
  EXPECT_EQ(cfg.getCfgVals()[0], "kept");
  EXPECT_EQ(cfg.checks, 0);
  EXPECT_FALSE(cfg.storeCfg(tempPath("missing_dir") + "/none/x.cfg"));
}

// Both objects get their values and are checked once each, although the sub-object's check fails;
// the read as a whole returns false.
TEST(TCfgObject, FailedCheckOfASubObjectFailsTheReadAfterSettingAll) {
  const std::string path = tempPath("check");
  writeText(path, "A = 1\nB = 2\n");
  TestCfg sub({"B"});
  sub.checkResult = false;
  TestCfg owner({"A"});
  owner.subs = {&sub};
  EXPECT_FALSE(owner.parseCfg(path));
  EXPECT_EQ(owner.getCfgVals()[0], "1");
  EXPECT_EQ(sub.getCfgVals()[0], "2");
  EXPECT_EQ(sub.getCfgFile(), path);
  EXPECT_EQ(owner.checks, 1);
  EXPECT_EQ(sub.checks, 1);
  std::remove(path.c_str());
}

// The expected file has five header lines, then a blank line, "# KEY : description" and "KEY =
// value" for each key, then one closing blank line: 5 + 2·3 + 1 = 12 lines.
TEST(TCfgObject, StoreWritesHeaderThenEntries) {
  const std::string path = tempPath("store");
  TestCfg cfg({"A", "B"}, {"first", "second"});
  cfg.setVal(0, "1");
  cfg.setVal(1, "2");
  ASSERT_TRUE(cfg.storeCfg(path));
  EXPECT_EQ(cfg.getCfgFile(), path);

  const std::vector<std::string> got = lines(readText(path));
  ASSERT_EQ(got.size(), 12u);
  const std::string rule = std::string(74, '#') + "   ";
  EXPECT_EQ(got[0], rule);
  EXPECT_EQ(got[1].size(), 77u);
  // The title is padded to 50 characters. Its bracketed text is checked only for being non-empty
  // with nothing but blanks after it.
  EXPECT_EQ(got[1].substr(0, 50), "# Korvel's Config file" + std::string(28, ' '));
  EXPECT_EQ(got[1][50], '[');
  const size_t close = got[1].find(']');
  ASSERT_NE(close, std::string::npos);
  EXPECT_GT(close, 51u);
  EXPECT_EQ(got[1].find_first_not_of(' ', close + 1), std::string::npos);
  EXPECT_EQ(got[2], "# Lines started with '#' or '!' are comment lines;" + std::string(27, ' '));
  EXPECT_EQ(got[3],
            "# '#' started comments can also be put at the end of the line;" + std::string(15, ' '));
  EXPECT_EQ(got[4], rule);
  const std::vector<std::string> entries(got.begin() + 5, got.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"", "# A : first", "A = 1", "", "# B : second",
                                               "B = 2", ""}));
  std::remove(path.c_str());
}

// Objects are collected as owner, sub2, sub1, leaf and written in reverse, so the file positions
// are LEAF_K 0, S1_K 1, S2_K 2, SHARED 3 and OWN_K 4. SHARED is written once, with sub2's value
// and description.
TEST(TCfgObject, RoundTripWithSubObjects) {
  const std::string path = tempPath("roundtrip");
  // owner -> {sub1, sub2}, sub1 -> {leaf}; SHARED is held by the owner and sub2.
  TestCfg leaf({"LEAF_K"}, {"leaf key"});
  TestCfg sub1({"S1_K"}, {"sub one"});
  TestCfg sub2({"S2_K", "SHARED"}, {"sub two", "from sub2"});
  TestCfg owner({"OWN_K", "SHARED"}, {"owner key", "from owner"});
  sub1.subs = {&leaf};
  owner.subs = {&sub1, &sub2};
  leaf.setVal(0, "leaf value");
  sub1.setVal(0, "1.5e-9");
  sub2.setVal(0, "a,b c");
  sub2.setVal(1, "sub2 wins");
  owner.setVal(0, "TRUE");
  owner.setVal(1, "owner loses");
  ASSERT_TRUE(owner.storeCfg(path));

  // Collected owner, sub2, sub1, leaf (sub-objects queued last first); written in reverse.
  std::vector<std::string> keyLines;
  for (const std::string& line : lines(readText(path))) {
    if (!line.empty() && line[0] != '#') keyLines.push_back(line);
  }
  EXPECT_EQ(keyLines, (std::vector<std::string>{"LEAF_K = leaf value", "S1_K = 1.5e-9",
                                                "S2_K = a,b c", "SHARED = sub2 wins",
                                                "OWN_K = TRUE"}));
  EXPECT_NE(readText(path).find("# SHARED : from sub2\n"), std::string::npos);
  EXPECT_EQ(readText(path).find("from owner"), std::string::npos);

  TestCfg leaf2({"LEAF_K"});
  TestCfg sub1b({"S1_K"});
  TestCfg sub2b({"S2_K", "SHARED"});
  TestCfg owner2({"OWN_K", "SHARED"});
  sub1b.subs = {&leaf2};
  owner2.subs = {&sub1b, &sub2b};
  // Reading back sets SHARED in both objects that hold it, so owner2 gets "sub2 wins". Its order
  // {4, 3} gives the file positions of OWN_K and SHARED.
  ASSERT_TRUE(owner2.parseCfg(path));
  EXPECT_EQ(leaf2.getCfgVals(), leaf.getCfgVals());
  EXPECT_EQ(sub1b.getCfgVals(), sub1.getCfgVals());
  EXPECT_EQ(sub2b.getCfgVals(), sub2.getCfgVals());
  EXPECT_EQ(owner2.getCfgVals(), (std::vector<std::string>{"TRUE", "sub2 wins"}));
  EXPECT_EQ(owner2.getCfgOrder(), (std::vector<int>{4, 3}));
  for (const TestCfg* c : {&leaf2, &sub1b, &sub2b, &owner2}) {
    EXPECT_EQ(c->checks, 1);
    EXPECT_EQ(c->getCfgFile(), path);
  }
  std::remove(path.c_str());
}

// a lists b twice and b lists a. Store and parse must still end, and b is checked once.
TEST(TCfgObject, SubObjectListedTwiceOrCyclicIsVisitedOnce) {
  const std::string path = tempPath("cycle");
  TestCfg a({"A"});
  TestCfg b({"B"});
  a.subs = {&b, &b};
  b.subs = {&a};
  a.setVal(0, "1");
  b.setVal(0, "2");
  ASSERT_TRUE(a.storeCfg(path));
  ASSERT_TRUE(a.parseCfg(path));
  EXPECT_EQ(a.checks, 1);
  EXPECT_EQ(b.checks, 1);
  EXPECT_EQ(b.getCfgVals()[0], "2");
  std::remove(path.c_str());
}

// multIDs marks key index 1, TAPS, as multi-valued, so only it has a list. Its entry is its
// description as a comment, then NUM_TAPS with the item count, then one TAPS_i line per item, the
// empty one as "TAPS_2 = ". No plain TAPS line is written.
TEST(TCfgObject, MultiValuedKeysRoundTrip) {
  const std::string path = tempPath("multi");
  const int multIDs[] = {1};
  TestCfg cfg({"PLAIN", "TAPS"}, {"plain key", "tap list"}, 1, multIDs);
  EXPECT_EQ(cfg.getMultValByID(0), nullptr);
  ASSERT_NE(cfg.getMultValByID(1), nullptr);
  cfg.setVal(0, "p");
  cfg.setMultValByID(1, {"0.1", "-0.2", ""});
  ASSERT_TRUE(cfg.storeCfg(path));
  const std::string text = readText(path);
  EXPECT_NE(text.find("# PLAIN : plain key\nPLAIN = p\n\n# tap list\nNUM_TAPS = 3\nTAPS_0 = 0.1\n"
                      "TAPS_1 = -0.2\nTAPS_2 = \n\n"),
            std::string::npos);
  EXPECT_EQ(text.find("\nTAPS = "), std::string::npos);

  TestCfg back({"PLAIN", "TAPS"}, {}, 1, multIDs);
  ASSERT_TRUE(back.parseCfg(path));
  EXPECT_EQ(*back.getMultValByID(1), (std::vector<std::string>{"0.1", "-0.2", ""}));
  std::remove(path.c_str());
}

TEST(TCfgObject, MultiValuedCountsThatCannotBeUsed) {
  const int multIDs[] = {0};
  const std::string path = tempPath("multi_bad");

  // Absent count: an empty list; missing entries: empty texts.
  writeText(path, "NUM_TAPS = 2\nTAPS_1 = b\n");
  TestCfg cfg({"TAPS"}, {}, 1, multIDs);
  // A count of 2 with only TAPS_1 present gives an empty first item. Without NUM_TAPS the list
  // ends up empty and the read still succeeds.
  EXPECT_TRUE(cfg.parseCfg(path));
  EXPECT_EQ(*cfg.getMultValByID(0), (std::vector<std::string>{"", "b"}));
  writeText(path, "OTHER = 1\n");
  EXPECT_TRUE(cfg.parseCfg(path));
  EXPECT_TRUE(cfg.getMultValByID(0)->empty());

  // A count that is no number ends the operation with the value text.
  writeText(path, "NUM_TAPS = many\n");
  // A count that is not a number raises a std::string holding the value text instead of returning
  // false.
  try {
    cfg.parseCfg(path);
    ADD_FAILURE() << "no error raised";
  } catch (const std::string& text) {
    EXPECT_EQ(text, "many");
  }

  // A negative or absurd count fails the read (reported on stderr) instead of allocating.
  for (const char* count : {"-1", "2000000000"}) {
    SCOPED_TRACE(count);
    writeText(path, std::string("NUM_TAPS = ") + count + "\n");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(cfg.parseCfg(path));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(count), std::string::npos);
  }
  std::remove(path.c_str());
}
