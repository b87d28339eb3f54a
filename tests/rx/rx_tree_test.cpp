// Parameter-tree parser and writer of the receiver model.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "IBIS_AMI_tree.h"

namespace {

// Warnings are compared with everything printed, so each expected string must match in text, count
// and order, trailing newline included.
const std::string W1 = "WARNING: Text encountered in parameter string when '(' or ')' was expected.\n";
std::string W2(const char* n) { return std::string("WARNING: Could not convert value for ") + n + ".\n"; }
std::string W3(const char* n) {
  return std::string("WARNING: Extra white space and text encountered in value for ") + n + ".\n";
}
const std::string W4 = "WARNING: '(' encountered in parameter string when text was expected.\n";
std::string W5(const char* n) {
  return std::string("WARNING: '(' encountered in parameter string when value for ") + n +
         " was expected.\n";
}
const std::string W6 = "WARNING: Parameter string nested too deeply.\n";
const std::string W7 = "WARNING: '(' encountered in parameter string when ')' was expected.\n";
const std::string W8 = "WARNING: Too many close parens in parameter string.\n";
const std::string W9 = "WARNING: ')' encountered in parameter string when text was expected.\n";
const std::string W10 =
    "WARNING: ')' encountered in parameter string when '(' or text was expected.\n";

// The receiver model's tree: eleven doubles and the DFE_TAPS subtree.
struct RxTree {
  // Order matters: entries are indexed in this order, and a partial name takes the first entry it
  // begins, as "DFE" lands on index 4.
  static constexpr const char* names[11] = {
      "CDR_Count", "CDR_Mode",     "CDR_Ref",     "CDR_Step",     "DFE_Gain",
      "DFE_Max_Tap", "DFE_Min_Tap", "DFE_Mode", "DFE_Tap_Step", "Peaking_Filter_Config",
      "Peaking_Filter_Mode"};
  // These match the Settings defaults in the path reference test.
  static constexpr double defaults[11] = {16, 2, 0, 0.008, 3e-6, 1, -1, 3, 1e-6, 1, 2};
  // The taps start at zero, as the writer test's "(tap1 0)" shows.
  ami_tree_entry taps[5];
  ami_tree_node tapNode{"DFE_TAPS", 5, taps};
  ami_tree_entry entries[12];
  ami_tree_node root{"tessaly_QN_rx", 12, entries};
  // entries[11] links the root to the tap subtree, so tap names are found only inside a DFE_TAPS
  // group.
  RxTree() {
    static const char* tapNames[5] = {"tap1", "tap2", "tap3", "tap4", "tap5"};
    for (int k = 0; k < 5; ++k) taps[k] = ami_tree_entry{tapNames[k], AMI_TYPE_DOUBLE, {}};
    for (int k = 0; k < 11; ++k) {
      entries[k] = ami_tree_entry{names[k], AMI_TYPE_DOUBLE, {}};
      entries[k].value.d = defaults[k];
    }
    entries[11] = ami_tree_entry{"DFE_TAPS", AMI_TYPE_TREE, {}};
    entries[11].value.node = &tapNode;
  }
  // Only for k below 11. Entry 11 is the subtree link, not a double.
  double& value(int k) { return entries[k].value.d; }
};

struct Parsed {
  int32_t count;
  std::string out;
};

// fflush drains the C stdio buffer before the capture ends, so warnings printed through stdio are
// not lost or leaked into later output.
Parsed parse(const char* text, ami_tree_node* root) {
  testing::internal::CaptureStdout();
  int32_t n = ami_tree_parse(text, root);
  std::fflush(stdout);
  return {n, testing::internal::GetCapturedStdout()};
}

struct WarningCase {
  const char* text;
  std::string warnings;
  int32_t count;
};

TEST(RxTreeParse, EachWarningHasOneTrigger) {
  // Names that match nothing: every level is a "NotMine" one.
  std::string deep;
  // Seventeen openings n0 to n16 against sixteen closes.
  for (int k = 0; k <= 16; ++k) deep += "(n" + std::to_string(k) + " ";
  deep += "1" + std::string(16, ')');  // one short of balanced: no surplus close paren
  // count is the parser's return value, how many values it set. A value that fails to convert,
  // such as abc or a group in place of text, sets none.
  const WarningCase cases[] = {
      {"(tessaly_QN_rx (CDR_Count 9) junk)", W1, 1},
      {"(tessaly_QN_rx (CDR_Count abc))", W2("CDR_Count"), 0},
      {"(tessaly_QN_rx (CDR_Count 16 17))", W3("CDR_Count") + W2("CDR_Count"), 1},
      {"(tessaly_QN_rx ((CDR_Count 9))", W4, 1},
      {"(tessaly_QN_rx (CDR_Count (x 9)))", W5("CDR_Count"), 0},
      {deep.c_str(), W6, 0},
      {"(tessaly_QN_rx (CDR_Count 9 ())", W7, 1},
      {"(tessaly_QN_rx (CDR_Count 9)))", W8, 1},
      {"(tessaly_QN_rx ()CDR_Count 9))", W9, 1},
      {"(tessaly_QN_rx (CDR_Count) 9))", W10, 1},
  };
  for (const WarningCase& c : cases) {
    // A fresh tree for each case, so every case starts from the defaults.
    RxTree t;
    Parsed p = parse(c.text, &t.root);
    EXPECT_EQ(p.out, c.warnings) << c.text;
    EXPECT_EQ(p.count, c.count) << c.text;
  }
}

struct ValueCase {
  const char* text;
  int entry;  // index into the tree, 11 + k for tap k + 1
  double value;
  int32_t count;
  std::string warnings;
};

TEST(RxTreeParse, ValuesAndEdgeCases) {
  // Whitespace-only text, a foreign root or unterminated text set nothing and warn of nothing.
  // Text after a number, as in "16.5e0xyz", is dropped silently. The root matches by prefix
  // ("tess") but not by extension ("tessaly_QN_rx_2"), and names are case-sensitive. A repeated
  // key keeps its last value. A quoted number is refused.
  const ValueCase cases[] = {
      {"", 0, 16, 0, ""},
      {" \t\r\n ", 0, 16, 0, ""},
      {"(other (CDR_Count 9) (DFE_TAPS (tap1 0.5)))", 0, 16, 0, ""},
      {"(tessaly_QN_rx (CDR_Count 16", 0, 16, 0, ""},
      {"(tessaly_QN_rx (CDR_Count 16.5e0xyz))", 0, 16.5, 1, ""},
      {"(tessaly_QN_rx (CDR_Count abc))", 0, 16, 0, W2("CDR_Count")},
      {"(tessaly_QN_rx (CDR_Count 16 17))", 0, 16, 1, W3("CDR_Count") + W2("CDR_Count")},
      {"(tessaly_QN_rx (DFE 7))", 4, 7, 1, ""},  // first name that begins with DFE: DFE_Gain
      {"(tessaly_QN_rx (cdr_count 7))", 0, 16, 0, ""},
      {"(tessaly_QN_rx (DFE_TAPS 3))", 0, 16, 0, W2("DFE_TAPS")},
      {"(tess (CDR_Count 9))", 0, 9, 1, ""},
      {"(tessaly_QN_rx_2 (CDR_Count 9))", 0, 16, 0, ""},
      {"(tessaly_QN_rx (CDR_Count \"9\"))", 0, 16, 0, W2("CDR_Count")},
      {"(tessaly_QN_rx\n\t(CDR_Ref\r-2.5e-4)\n)", 2, -2.5e-4, 1, ""},
      {"(tessaly_QN_rx(DFE_TAPS(tap2 -0.25)(tap3 1e-3)))", 12, -0.25, 2, ""},
      {"(tessaly_QN_rx (DFE_TAPS (tap6 1) (tap1 0.1)))", 11, 0.1, 1, ""},
      {"(tessaly_QN_rx (CDR_Count 9) (CDR_Count 10))", 0, 10, 2, ""},
      {"(tessaly_QN_rx (CDR_Mode 1) (CDR_Count) (CDR_Mode 2))", 1, 1, 1, W10 + W5("CDR_Count")},
      {"(tessaly_QN_rx (CDR_Step 0x1p-7))", 3, 0.0078125, 1, ""},
      {"(tessaly_QN_rx (CDR_Step nan))", 3, std::numeric_limits<double>::quiet_NaN(), 1, ""},
  };
  for (const ValueCase& c : cases) {
    RxTree t;
    Parsed p = parse(c.text, &t.root);
    // Index 11 + k reads tap k + 1 from the subtree, so 12 is tap2.
    double v = c.entry < 11 ? t.value(c.entry) : t.taps[c.entry - 11].value.d;
    // NaN never equals itself, so it is checked by class.
    if (std::isnan(c.value))
      EXPECT_TRUE(std::isnan(v)) << c.text;
    else
      EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(p.count, c.count) << c.text;
    EXPECT_EQ(p.out, c.warnings) << c.text;
  }
}

TEST(RxTreeParse, TooDeepReplacesTheDeepestLevel) {
  // Fifteen levels below level 0, then two more openings: each replaces the deepest level, so the
  // balanced closing parentheses drop one level more than exist.
  std::string s;
  for (int k = 0; k <= 17; ++k) s += "(n" + std::to_string(k) + " ";
  s += "1" + std::string(18, ')');
  RxTree t;
  Parsed p = parse(s.c_str(), &t.root);
  EXPECT_EQ(p.out, W6 + W6 + W8 + W8);
  EXPECT_EQ(p.count, 0);

  // A known subtree still opens at the replaced depth: the value lands in it.
  ami_tree_entry leaf{"v", AMI_TYPE_DOUBLE, {}};
  // A chain t0 → t1 → … → t19 of one-entry nodes, with the leaf v at the bottom. It is built from
  // the deepest level up so each link can point at its child.
  ami_tree_node nodes[20];
  ami_tree_entry links[20];
  nodes[19] = ami_tree_node{"t19", 1, &leaf};
  // The entries and nodes hold pointers to these names, so the storage must outlive the parse.
  static char names[20][16];
  for (int k = 18; k >= 0; --k) {
    std::snprintf(names[k + 1], sizeof names[0], "t%d", k + 1);
    links[k] = ami_tree_entry{names[k + 1], AMI_TYPE_TREE, {}};
    links[k].value.node = &nodes[k + 1];
    std::snprintf(names[k], sizeof names[0], "t%d", k);
    nodes[k] = ami_tree_node{names[k], 1, &links[k]};
  }
  std::string d;
  for (int k = 0; k <= 19; ++k) d += "(t" + std::to_string(k) + " ";
  d += "(v 4.5)" + std::string(20, ')');
  p = parse(d.c_str(), &nodes[0]);
  EXPECT_EQ(leaf.value.d, 4.5);
  EXPECT_EQ(p.count, 1);
  // Openings after t15 to t19 each replace the deepest level; five surplus closes follow.
  std::string expected;
  for (int k = 0; k < 5; ++k) expected += W6;
  for (int k = 0; k < 5; ++k) expected += W8;
  EXPECT_EQ(p.out, expected);
}

// A tree with every kind of value.
struct TypedTree {
  // Arrays start empty. The parser gives them element buffers that the destructor releases with
  // std::free, as it does the string value.
  ami_tree_array da{AMI_TYPE_DOUBLE_ARRAY, 0, nullptr};
  ami_tree_array la{AMI_TYPE_LONG_ARRAY, 0, nullptr};
  ami_tree_array ia{AMI_TYPE_INT_ARRAY, 0, nullptr};
  ami_tree_array sa{AMI_TYPE_SHORT_ARRAY, 0, nullptr};
  ami_tree_entry subEntries[1];
  ami_tree_node sub{"sub", 1, subEntries};
  ami_tree_entry e[11];
  ami_tree_node root{"typed", 11, e};
  TypedTree() {
    subEntries[0] = ami_tree_entry{"x", AMI_TYPE_DOUBLE, {}};
    e[0] = ami_tree_entry{"d", AMI_TYPE_DOUBLE, {}};
    e[1] = ami_tree_entry{"l", AMI_TYPE_LONG, {}};
    e[2] = ami_tree_entry{"i", AMI_TYPE_INT, {}};
    e[3] = ami_tree_entry{"s", AMI_TYPE_SHORT, {}};
    e[4] = ami_tree_entry{"c", AMI_TYPE_CHAR, {}};
    e[5] = ami_tree_entry{"da", AMI_TYPE_DOUBLE_ARRAY, {}};
    e[5].value.array = &da;
    e[6] = ami_tree_entry{"la", AMI_TYPE_LONG_ARRAY, {}};
    e[6].value.array = &la;
    e[7] = ami_tree_entry{"ia", AMI_TYPE_INT_ARRAY, {}};
    e[7].value.array = &ia;
    e[8] = ami_tree_entry{"sa", AMI_TYPE_SHORT_ARRAY, {}};
    e[8].value.array = &sa;
    e[9] = ami_tree_entry{"st", AMI_TYPE_STRING, {}};
    e[10] = ami_tree_entry{"sub", AMI_TYPE_TREE, {}};
    e[10].value.node = &sub;
  }
  ~TypedTree() {
    std::free(da.elements);
    std::free(la.elements);
    std::free(ia.elements);
    std::free(sa.elements);
    std::free(e[9].value.str);
  }
};

TEST(RxTreeParse, EveryValueType) {
  TypedTree t;
  Parsed p = parse(
      "(typed (d 2.5) (l 0x7fffffff) (i -010) (s 40000) (c xyz) (da 1 2.5 junk 4) (la 5 -6)"
      " (sa -70000 7) (st first) (st \"two words\") (sub (x 3)))",
      &t.root);
  // A failed element warns, and a quoted string stops at its first word with both warnings. The 15
  // values are 5 scalars, 3 good da elements, 2 la, 2 sa, 2 st and 1 x.
  EXPECT_EQ(p.out, W2("da") + W3("st") + W2("st"));
  EXPECT_EQ(p.count, 15);
  EXPECT_EQ(t.e[0].value.d, 2.5);
  EXPECT_EQ(t.e[1].value.l, 2147483647);
  EXPECT_EQ(t.e[2].value.i, -8);      // "%i" reads a leading 0 as octal
  EXPECT_EQ(t.e[3].value.s, 32767);   // saturated to 16 bits
  EXPECT_EQ(t.e[4].value.c, 'x');
  ASSERT_EQ(t.da.count, 4);
  const double* d = (const double*)t.da.elements;
  EXPECT_EQ(d[0], 1);
  EXPECT_EQ(d[1], 2.5);
  EXPECT_EQ(d[2], 0);  // a failed element still grows the array, as a zero
  EXPECT_EQ(d[3], 4);
  ASSERT_EQ(t.la.count, 2);
  EXPECT_EQ(((const int32_t*)t.la.elements)[1], -6);
  EXPECT_EQ(t.ia.count, 0);
  ASSERT_EQ(t.sa.count, 2);
  EXPECT_EQ(((const int16_t*)t.sa.elements)[0], -32768);
  // The second st wins, and quotes are kept as text: the value is "\"two".
  EXPECT_STREQ(t.e[9].value.str, "\"two");
  EXPECT_EQ(t.subEntries[0].value.d, 3);

  // The writer puts no space between groups and writes entries in tree order. Strings are written
  // unquoted, and the empty ia is left out.
  char* s = ami_tree_to_string(&t.root);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s,
               "(typed(d 2.5)(l 2147483647)(i -8)(s 32767)(c x)(da 1 2.5 0 4)(la 5 -6)"
               "(sa -32768 7)(st \"two)(sub(x 3)))");
  std::free(s);
}

TEST(RxTreeParse, LongIsThirtyTwoBitsEverywhere) {
  TypedTree t;
  // Out-of-range integers saturate silently, to 32 bits even for long and for long-array elements.
  Parsed p = parse("(typed (l 4294967297) (i -2147483649) (la 9223372036854775808 -99999999999))",
                   &t.root);
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(t.e[1].value.l, 2147483647);
  EXPECT_EQ(t.e[2].value.i, -2147483647 - 1);
  ASSERT_EQ(t.la.count, 2);
  EXPECT_EQ(((const int32_t*)t.la.elements)[0], 2147483647);
  EXPECT_EQ(((const int32_t*)t.la.elements)[1], -2147483647 - 1);
}

TEST(RxTreeWrite, Groups) {
  // An empty node still writes its parentheses.
  ami_tree_node empty{"nothing", 0, nullptr};
  char* s = ami_tree_to_string(&empty);
  EXPECT_STREQ(s, "(nothing)");
  std::free(s);

  RxTree t;
  t.taps[1].value.d = -0.012;
  s = ami_tree_to_string(&t.tapNode);
  EXPECT_STREQ(s, "(DFE_TAPS(tap1 0)(tap2 -0.012)(tap3 0)(tap4 0)(tap5 0))");
  std::free(s);

  ami_tree_array none{AMI_TYPE_INT_ARRAY, 0, nullptr};
  // An empty array writes nothing: the result is a null pointer rather than "(a)".
  EXPECT_EQ(ami_tree_array_to_string("a", &none), nullptr);
  double values[3] = {1e-6, -3, 1234567};
  ami_tree_array three{AMI_TYPE_DOUBLE_ARRAY, 3, values};
  s = ami_tree_array_to_string("a", &three);
  // Array elements use "%g", so 1234567 becomes 1.23457e+06.
  EXPECT_STREQ(s, "(a 1e-06 -3 1.23457e+06)");
  std::free(s);

  s = ami_str_concat("ab", "cd");
  EXPECT_STREQ(s, "abcd");
  std::free(s);
}

struct ScanCase {
  const char* text;
  int ok;
  double value;
};

// On success the value is written and 1 returned. On failure v keeps its 42. Like strtod, the
// longest valid prefix is read: "1e" gives 1, "0x" gives 0 and "1,5" gives 1. Overflow gives ±inf,
// underflow 0, and the smallest subnormal survives.
TEST(RxNumbers, DoublesReadAsTheCLocaleReads) {
  const double inf = std::numeric_limits<double>::infinity();
  const ScanCase cases[] = {
      {"1.5", 1, 1.5},        {"+.5", 1, 0.5},         {"-2e3x", 1, -2000},
      {"1e", 1, 1},           {"7.", 1, 7},            {"0x1.8p1", 1, 3},
      {"-0X10", 1, -16},      {"0x", 1, 0},            {"inf", 1, inf},
      {"-Infinity", 1, -inf}, {"1e999", 1, inf},       {"-1e999", 1, -inf},
      {"1e-999", 1, 0},       {"0.1", 1, 0.1},         {"1,5", 1, 1},
      {"4.9e-324", 1, 4.9e-324},
      {"abc", 0, 0},          {"", 0, 0},              {"-", 0, 0},
      {".", 0, 0},            {"+-1", 0, 0},           {"e5", 0, 0},
  };
  for (const ScanCase& c : cases) {
    double v = 42;
    EXPECT_EQ(ami_scan_double(c.text, &v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 42) << c.text;
  }
  double v = 0;
  EXPECT_EQ(ami_scan_double("-nan", &v), 1);
  EXPECT_TRUE(std::isnan(v));
}

TEST(RxNumbers, FormatMatchesPrintfG) {
  const struct {
    double v;
    const char* text;
  } fixed[] = {{0, "0"},          {-0.012, "-0.012"}, {1e-6, "1e-06"},       {123456, "123456"},
               {1234567, "1.23457e+06"}, {1e-4, "0.0001"},  {-1e100, "-1e+100"}, {0.5, "0.5"}};
  char buf[40];
  for (const auto& f : fixed) {
    ami_format_double(buf, sizeof buf, f.v);
    EXPECT_STREQ(buf, f.text);
  }
  // The C library's own "%g" (this process keeps the "C" locale) over many magnitudes.
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> mant(-10, 10);
  std::uniform_int_distribution<int> exp10(-30, 30);
  char ref[40];
  for (int k = 0; k < 20000; ++k) {
    double v = mant(rng) * std::pow(10.0, exp10(rng));
    ami_format_double(buf, sizeof buf, v);
    std::snprintf(ref, sizeof ref, "%g", v);
    ASSERT_STREQ(buf, ref) << v;
    double back = 0;
    ASSERT_EQ(ami_scan_double(ref, &back), 1);
    double lib = std::strtod(ref, nullptr);
    // Reading the formatted text back must give exactly strtod's double.
    ASSERT_EQ(back, lib) << ref;  // correctly rounded, as the C library
  }
}

TEST(RxNumbers, ConversionsIgnoreTheHostLocale) {
  // RX_LOCPATH tells the C library where to find the locale data.
  setenv("LOCPATH", RX_LOCPATH, 1);
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE locale";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%g", 0.5);
  // Only a locale that really writes a decimal comma tests anything. Otherwise the "C" locale is
  // restored before skipping.
  if (std::string(probe) != "0,5") {
    std::setlocale(LC_ALL, "C");
    GTEST_SKIP() << "the locale has no decimal comma";
  }
  RxTree t;
  Parsed p = parse("(tessaly_QN_rx (CDR_Step 0.25) (DFE_TAPS (tap1 -1.5e-1)))", &t.root);
  char* s = ami_tree_to_string(&t.tapNode);
  char buf[40];
  ami_format_double(buf, sizeof buf, 0.0125);
  // "C" is restored before any check, so a failure cannot leave later tests, which depend on it,
  // in the comma locale.
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(p.count, 2);
  EXPECT_EQ(t.value(3), 0.25);
  EXPECT_STREQ(s, "(DFE_TAPS(tap1 -0.15)(tap2 0)(tap3 0)(tap4 0)(tap5 0))");
  EXPECT_STREQ(buf, "0.0125");
  std::free(s);
}

}  // namespace
