// Parameter strings as an engineer writes them by hand, through the library's C entry points
// with the real stages: what each string is read as (the FFE taps in the returned impulse
// response, worked out by hand), the return code, and the lines in msg. A correct string gives
// no warning at all; a misread one is never silent.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "KRVAMIEntry.h"
#include "../support/InitResults.h"

namespace {

// row_size 512, sample interval 3.125 ps, bit time 100 ps: 32 samples per bit. The column is
// a unit sample at kAt, so an FFE returns tap j at kAt + 32 j.
const long kRows = 512;
const double kStep = 3.125e-12;
const double kBit = 100e-12;
const size_t kAt = 64;
const size_t kSpb = 32;

const char* const kRef =
    "(demo_rx (MDL_SUB_MODS \"FFE\")(FFE_PARM_PRE1 -0.05)(FFE_PARM_POS1 -0.2))";

struct Outcome {
  long ret = -1;
  std::string msg;
  std::string out;  // AMI_parameters_out after AMI_Init
  std::vector<double> column;
  void* handle = nullptr;
};

// The text is passed as the bytes given (a NUL inside ends it for the library). The column
// is a unit sample at at.
Outcome init(const std::string& text, long rows = kRows, size_t at = kAt, double step = kStep,
             double bit = kBit) {
  std::vector<char> params(text.begin(), text.end());
  params.push_back('\0');
  Outcome r;
  r.column.assign(rows, 0.0);
  r.column[at] = 1.0;
  char host[] = "host's own";
  char* out = host;
  char* msg = nullptr;
  ::testing::internal::CaptureStdout();
  r.ret = AMI_Init(r.column.data(), rows, 0, step, bit, params.data(), &out, &r.handle, &msg);
  ::testing::internal::GetCapturedStdout();
  if (msg) r.msg = msg;
  r.out = out == host ? std::string("(left unset)") : out ? std::string(out) : "(null)";
  return r;
}

void close(Outcome& r) {
  if (r.handle) {
    EXPECT_EQ(AMI_Close(r.handle), 1);
  }
  r.handle = nullptr;
}

// The taps the column shows one bit apart from kAt; every other sample must be zero.
std::vector<double> tapsOf(const std::vector<double>& column) {
  return initresults::tapsOf(column, kAt, kSpb);
}

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

using initresults::complaints;

}  // namespace

// The FFE's single keys: what is read, and what is said about it.
TEST(ParamString, FfeValuesAsWritten) {
  struct Case {
    std::string params;
    long ret;
    std::vector<double> taps;  // what the chain runs on (when ret is 1)
    std::vector<std::string> lines;  // every W and E line of msg, in order
  };
  const std::string head = "(demo_rx (MDL_SUB_MODS \"FFE\")";
  const std::vector<Case> cases = {
      {kRef, 1, {-0.05, 0.75, -0.2}, {}},
      // Tabs, carriage returns and line feeds lay the string out as blanks do.
      {"(demo_rx\r\n\t(MDL_SUB_MODS\tFFE)\n\t(FFE_PARM_PRE1\t-0.05)\r\n\t(FFE_PARM_POS1 -0.2)\n)\n",
       1, {-0.05, 0.75, -0.2}, {}},
      // A number followed by other characters: the leading number, with a warning.
      {head + "(FFE_PARM_PRE1 -50m)(FFE_PARM_POS1 -0.2))", 1, {-50, -49.2, -0.2},
       {"W[000]: FFE: FFE_PARM_PRE1 value \"-50m\" reads as -50; the \"m\" after the number is "
        "ignored"}},
      {head + "(FFE_PARM_PRE1 -0.05)(FFE_PARM_POS1 0.1x))", 1, {-0.05, 0.85, 0.1},
       {"W[000]: FFE: FFE_PARM_POS1 value \"0.1x\" reads as 0.1; the \"x\" after the number is "
        "ignored"}},
      // A decimal comma makes a list, which a key of one number refuses, naming the value.
      {head + "(FFE_PARM_PRE1 -0,05)(FFE_PARM_POS1 -0.2))", 0, {},
       {"E[021]: Required Config setting FFE_PARM_PRE1 is not set or invalid.",
        "E[000]: Building model demo_rx failed: FFE: FFE_PARM_PRE1 value \"-0,05\" is a list, "
        "but the key takes one number (a comma separates items; a decimal comma is not read)"}},
      // No number at all: refused, with the key and the value.
      {head + "(FFE_PARM_PRE1 abc)(FFE_PARM_POS1 -0.2))", 0, {},
       {"E[021]: Required Config setting FFE_PARM_PRE1 is not set or invalid.",
        "E[000]: Building model demo_rx failed: FFE: FFE_PARM_PRE1 value \"abc\" does not read "
        "as a number"}},
      {"(demo_rx (MDL_SUB_MODS FFE2)(FFE2_PARM_TAPS \"0.1 X abc\"))", 0, {},
       {"E[021]: Required Config setting FFE2_PARM_TAPS is not set or invalid.",
        "E[000]: Building model demo_rx failed: FFE2: FFE2_PARM_TAPS value \"0.1 X ABC\": its "
        "item \"ABC\" does not read as a number"}},
      // A tap list split by tabs and line breaks, as by blanks.
      {"(demo_rx (MDL_SUB_MODS FFE)(FFE_PARM_TAPS \"-0.1\tX\n-0.2\"))", 1, {-0.1, 0.7, -0.2}, {}},
      // The same key twice: the first value, and a warning naming it.
      {head + "(FFE_PARM_PRE1 -0.05)(FFE_PARM_PRE1 -0.1)(FFE_PARM_POS1 -0.2))", 1,
       {-0.05, 0.75, -0.2},
       {"W[000]: Parameter FFE_PARM_PRE1 is given 2 times; the first value \"-0.05\" is used"}},
      // An empty quoted value is empty: the key counts as absent, and is said to.
      {head + "(FFE_PARM_PRE1 -0.05)(FFE_PARM_POS1 \"\"))", 1, {-0.05, 0.95},
       {"W[000]: FFE: FFE_PARM_POS1 is given an empty value; 0.0 is used, as when the key is "
        "not given"}},
      // Text between items is no parameter: said, not dropped in silence.
      {head + " FFE_PARM_PRE1 -0.05 (FFE_PARM_POS1 -0.2))", 1, {0.8, -0.2},
       {"W[000]: The text \"FFE_PARM_PRE1 -0.05\" at character 31 in demo_rx is no parameter "
        "and is ignored"}},
      // A declaration as a .ami file writes it, without a Default: the value IBIS gives it (a
      // Value, the typical value of a Range, List or Corner); none given is said.
      {head + "(FFE_PARM_PRE1 (Usage In)(Type Float)(Range -0.05 -0.1 0))(FFE_PARM_POS1 -0.2))",
       1, {-0.05, 0.75, -0.2}, {}},
      {head + "(FFE_PARM_PRE1 (Value -0.05))(FFE_PARM_POS1 (Usage In)(Type Float)(Format List "
              "-0.2 -0.1 0)))",
       1, {-0.05, 0.75, -0.2}, {}},
      {head + "(FFE_PARM_PRE1 (Corner -0.05 -0.1 0)(Default -0.1))(FFE_PARM_POS1 -0.2))", 1,
       {-0.1, 0.7, -0.2}, {}},
      {head + "(FFE_PARM_PRE1 (Usage In)(Type Float))(FFE_PARM_POS1 -0.2))", 1, {0.8, -0.2},
       {"W[000]: Parameter FFE_PARM_PRE1 is declared without a value (no Default, Value, Range, "
        "List, Corner, Increment or Steps entry) and is ignored"}},
      {head + "(FFE_PARM_PRE1 (Range -0.05 -0.1 0))(FFE_PARM_PRE1 -0.1)(FFE_PARM_POS1 -0.2))", 1,
       {-0.05, 0.75, -0.2},
       {"W[000]: Parameter FFE_PARM_PRE1 is given 2 times; the first value \"-0.05\" is used"}},
      // A key written with no value at all is named as written.
      {head + "(FFE_PARM_PRE1)(FFE_PARM_POS1 -0.2))", 1, {0.8, -0.2},
       {"W[000]: Parameter FFE_PARM_PRE1 is given without a value and is ignored"}},
      {head + "(FFE_PARM_PRE1 -0.05)(FFE_PARM_POS1 -0.2)(FFE_PARM_POSX))", 1, {-0.05, 0.75, -0.2},
       {"W[000]: Parameter FFE_PARM_POSX is read by no stage of model demo_rx and is ignored"}},
      // A UTF-8 byte-order mark, as an editor may save before the text, is no part of it.
      {"\xEF\xBB\xBF" + std::string(kRef), 1, {-0.05, 0.75, -0.2}, {}},
      {"\xEF\xBB\xBF \n" + std::string(kRef), 1, {-0.05, 0.75, -0.2}, {}},
      // A sample interval with its unit reads as seconds: said, and then refused by the stage.
      {head + "(MDL_SAMP_INT 3.125ps))", 0, {},
       {"W[000]: Model demo_rx: MDL_SAMP_INT value \"3.125ps\" reads as 3.125; the \"ps\" after "
        "the number is ignored",
        "E[000]: FFE: a bit time of 1e-10 s at a sample interval of 3.125 s gives 0 samples per "
        "bit; the stage takes 1 to 1048576",
        "E[021]: Required Config setting MDL_BIT_TIME is not set or invalid.",
        "E[021]: Required Config setting MDL_SAMP_INT is not set or invalid."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    Outcome r = init(c.params);
    EXPECT_EQ(r.ret, c.ret) << r.msg;
    std::vector<std::string> lines = complaints(r.msg);
    EXPECT_EQ(lines, c.lines) << r.msg;
    if (c.ret == 1) {
      const std::vector<double> taps = tapsOf(r.column);
      ASSERT_EQ(taps.size(), c.taps.size()) << r.msg;
      for (size_t j = 0; j < taps.size(); ++j) EXPECT_NEAR(taps[j], c.taps[j], 1e-12) << j;
      EXPECT_EQ(r.out, "(demo_rx)");
    }
    close(r);
  }
}

// A string that is not one whole tree is refused, naming where it goes wrong; nothing of it is
// used.
TEST(ParamString, MalformedTreesAreRefused) {
  const std::string ref = kRef;
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "(a";
  deep += std::string(100000, ')');
  struct Case {
    std::string params;
    std::string reason;  // what msg says after "does not parse: "
  };
  const std::vector<Case> cases = {
      {ref.substr(0, ref.size() - 1),
       "it ends at character 70, after \"..._PRE1 -0.05)(FFE_PARM_POS1 -0.2)\", with 1 ')' "
       "missing: demo_rx (opened at character 1) not closed"},
      {ref.substr(0, ref.size() - 2),
       "it ends at character 69, after \"...M_PRE1 -0.05)(FFE_PARM_POS1 -0.2\", with 2 ')' "
       "missing: FFE_PARM_POS1 (opened at character 51), demo_rx (opened at character 1) not "
       "closed"},
      // A NUL ends the string where it stands.
      {std::string("(demo_rx (MDL_SUB_MODS \"FFE\")(FFE_PARM_PRE1 -0.05)\0(FFE_PARM_POS1 -0.2))",
                   72),
       "it ends at character 50, after \"...MODS \"FFE\")(FFE_PARM_PRE1 -0.05)\", with 1 ')' "
       "missing: demo_rx (opened at character 1) not closed"},
      {ref + ")", "the ')' at character 72 closes nothing (the root closes at character 71)"},
      {"(demo_rx (MDL_SUB_MODS FFE)) (FFE_PARM_PRE1 -0.05)",
       "the root closes at character 28, but the text goes on with \"(FFE_PARM_PRE1 -0.05)\""},
      {"demo_rx (MDL_SUB_MODS FFE)", "it does not begin with '(' but with \"demo_rx\""},
      {"(demo_rx (MDL_SUB_MODS \"FFE))", "the quote at character 24 is not closed"},
      {deep, "it nests 100000 parentheses deep; a string may nest at most 257"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.substr(0, 80));
    Outcome r = init(c.params);
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(r.handle, nullptr);
    // The model id is read from the character after the first, whatever that is.
    const std::string id = c.params == deep ? "a" : c.params[0] == 'd' ? "emo_rx" : "demo_rx";
    EXPECT_EQ(complaints(r.msg),
              std::vector<std::string>({"E[000]: The AMI parameter string of model " + id +
                                        " does not parse: " + c.reason +
                                        "; its parameters are not used"}))
        << r.msg;
    // Nothing ran: the column is as the host gave it.
    EXPECT_EQ(tapsOf(r.column), std::vector<double>({1.0}));
  }
}

// Lists inside quotes split at any white space, as at blanks; a leading blank makes no empty
// item. The CTLE of tab- or line-separated lists is the one of blank-separated lists.
TEST(ParamString, QuotedListsSplitAtAnyWhiteSpace) {
  const std::string ctle = "(CTLE_PARM_TYPE CTLE_DATA_PZDT)(CTLE_PARM_OFST 0)";
  Outcome plain = init("(demo_rx (MDL_SUB_MODS \"FFE CTLE\")" + ctle +
                   "(CTLE_PARM_ZERO \"0.5 2.5\")(CTLE_PARM_POLE \"1 6 25\"))");
  ASSERT_EQ(plain.ret, 1) << plain.msg;
  EXPECT_TRUE(complaints(plain.msg).empty()) << plain.msg;
  close(plain);
  const std::vector<std::string> variants = {
      "(demo_rx (MDL_SUB_MODS \"FFE\tCTLE\")" + ctle +
          "(CTLE_PARM_ZERO \"0.5\t2.5\")(CTLE_PARM_POLE \"1\n6\n25\"))",
      "(demo_rx (MDL_SUB_MODS \"FFE\r\nCTLE\")" + ctle +
          "(CTLE_PARM_ZERO \" 0.5 2.5\")(CTLE_PARM_POLE \"1,6,25\"))",
  };
  for (const std::string& params : variants) {
    SCOPED_TRACE(params);
    Outcome r = init(params);
    EXPECT_EQ(r.ret, 1) << r.msg;
    EXPECT_TRUE(complaints(r.msg).empty()) << r.msg;
    EXPECT_EQ(r.column, plain.column);
    close(r);
  }
}

// A refused value names the stage, the key and the value, whichever stage reads it.
TEST(ParamString, RefusalsNameTheKey) {
  struct Case {
    std::string params;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"(demo_rx (MDL_SUB_MODS CTLE)(CTLE_PARM_TYPE CTLE_DATA_PZDT)(CTLE_PARM_POLE 1))",
       {"E[021]: Required Config setting CTLE_PARM_OFST is not set or invalid.",
        "E[000]: AMI_Init failed: CTLE: CTLE_PARM_OFST is not set; it takes a number"}},
      {"(demo_rx (MDL_SUB_MODS CTLE2)(CTLE2_PARM_TYPE CTLE_DATA_PZDT)(CTLE2_PARM_OFST 0)"
       "(CTLE2_PARM_ZERO \"0.5 2.5GHz x\"))",
       {"W[000]: CTLE2: CTLE2_PARM_ZERO value \"0.5 2.5GHz x\": its item \"2.5GHz\" reads as "
        "2.5; the \"GHz\" after the number is ignored",
        "E[021]: Required Config setting CTLE2_PARM_ZERO is not set or invalid.",
        "E[000]: AMI_Init failed: CTLE2: CTLE2_PARM_ZERO value \"0.5 2.5GHz x\": its item \"x\" "
        "does not read as a number"}},
      // The front end refuses a value that is no number instead of running on 0.0.
      {"(demo_rx (MDL_SUB_MODS AFE)(AMI_AFE_MTYPE AFE_TYPE_PX)(AMI_AFE_VOLTH abc)"
       "(AMI_AFE_VOLTL 0)(AMI_AFE_EDGET 20e-12))",
       {"E[021]: Required Config setting AMI_AFE_VOLTH is not set or invalid.",
        "E[000]: AMI_Init failed: AFE: AMI_AFE_VOLTH value \"ABC\" does not read as a number"}},
      // A DFE whose clock recovery is given none of its keys.
      {"(demo_rx (MDL_SUB_MODS DFE)(DFE_PARM_MODU MOD_TYPE_NRZ)(DFE_PARM_NTAP 2))",
       {"E[021]: Required Config setting CDR_PARM_LOCK is not set or invalid.",
        "E[000]: AMI_Init failed: CDR: CDR_PARM_LOCK is not set; it takes a whole number"}},
      {"(demo_rx (MDL_SUB_MODS DFE)(DFE_PARM_MODU MOD_TYPE_NRZ)(DFE_PARM_NTAP two))",
       {"E[021]: Required Config setting DFE_PARM_NTAP is not set or invalid.",
        "E[000]: AMI_Init failed: DFE: DFE_PARM_NTAP value \"two\" does not read as a whole "
        "number"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    Outcome r = init(c.params);
    EXPECT_EQ(r.ret, 0);
    EXPECT_EQ(complaints(r.msg), c.lines) << r.msg;
  }
}

// A whole number given with a fraction is read as its whole part, and said to be.
TEST(ParamString, WholeNumbersWithAFraction) {
  const std::string cdr =
      "(CDR_PARM_DELTA 0.2)(CDR_PARM_ALPHA 0.02)(CDR_PARM_LOCK 64)(CDR_PARM_LOCTOL 0.5)"
      "(CDR_PARM_LOCLEN 16)";
  Outcome r = init("(demo_rx (MDL_SUB_MODS DFE)(DFE_PARM_MODU MOD_TYPE_NRZ)(DFE_PARM_NTAP 2.5)" +
               cdr + ")");
  EXPECT_EQ(r.ret, 1) << r.msg;
  EXPECT_EQ(complaints(r.msg),
            std::vector<std::string>({"W[000]: DFE: DFE_PARM_NTAP value \"2.5\" reads as 2: the "
                                      "key takes a whole number, and the fraction is dropped"}))
      << r.msg;
  close(r);
}

// No stage named: the input passes through, with a warning; the host still gets a tree back.
TEST(ParamString, EmptyChainPassesThroughWithAWarning) {
  struct Case {
    std::string params;
    std::string model;  // as the warning names it
    std::string out;
  };
  const std::vector<Case> cases = {
      {"", "the model", "()"},
      {" \t\r\n", "the model", "()"},
      {"()", "the model", "()"},
      {"(demo_rx)", "model demo_rx", "(demo_rx)"},
      {"(demo_rx )", "model demo_rx", "(demo_rx)"},
      {"( demo_rx\n)", "model demo_rx", "(demo_rx)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    Outcome r = init(c.params);
    EXPECT_EQ(r.ret, 1) << r.msg;
    EXPECT_EQ(tapsOf(r.column), std::vector<double>({1.0}));
    EXPECT_EQ(complaints(r.msg),
              std::vector<std::string>({"W[000]: MDL_SUB_MODS names no stage: " + c.model +
                                        " passes impulse responses and waves through "
                                        "unchanged"}))
        << r.msg;
    EXPECT_EQ(r.out, c.out);
    close(r);
  }
}

// AMI_parameters_out: the model's own text on every call, valid until the next call or
// AMI_Close, whatever the host's pointer held before.
TEST(ParamString, ParametersOutIsSetOnEveryCall) {
  std::vector<char> params(kRef, kRef + std::strlen(kRef) + 1);
  std::vector<double> column(kRows, 0.0);
  column[kAt] = 1.0;
  void* handle = nullptr;
  char* msg = nullptr;
  char* out = nullptr;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(AMI_Init(column.data(), kRows, 0, kStep, kBit, params.data(), &out, &handle, &msg), 1);
  ::testing::internal::GetCapturedStdout();
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "(demo_rx)");
  std::vector<double> wave(100, 0.5), clocks(8, 0.0);
  char garbage[] = "garbage";
  for (int call = 0; call < 3; ++call) {
    char* got = call == 0 ? nullptr : garbage;
    EXPECT_EQ(AMI_GetWave(wave.data(), 100, clocks.data(), &got, handle), 1);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, "(demo_rx)");
  }
  EXPECT_EQ(AMI_Close(handle), 1);

  // A failed AMI_Init hands back a text too, readable until the thread's next AMI_Init.
  char bad[] = " (demo_rx (MDL_SUB_MODS FFE) (FFE_PARM_PRE1 abc))";
  handle = nullptr;
  out = garbage;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(AMI_Init(column.data(), kRows, 0, kStep, kBit, bad, &out, &handle, &msg), 0);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(handle, nullptr);
  ASSERT_NE(out, garbage);
  EXPECT_STREQ(out, "(demo_rx)");
}

// White space before the root's '(' does not lose the root's name: the model id, the record
// files and AMI_parameters_out all carry it.
TEST(ParamString, LeadingWhiteSpaceKeepsTheRootName) {
  const std::string dir = ::testing::TempDir() + "paramstring_" + std::to_string(getpid());
  ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
  Outcome r = init(" \n (demo_rx (MDL_SUB_MODS FFE) (MDL_INP_SAVE " + dir + "))");
  EXPECT_EQ(r.ret, 1) << r.msg;
  EXPECT_EQ(r.out, "(demo_rx)");
  EXPECT_TRUE(std::ifstream(dir + "/demo_rx_Init_Inp.txt").good());
  EXPECT_EQ(count(r.msg, "Saving data to " + dir + "/demo_rx_Init_Out.txt"), 1) << r.msg;
  EXPECT_TRUE(complaints(r.msg).empty()) << r.msg;
  close(r);
  std::system(("rm -rf '" + dir + "'").c_str());
}

// The handle of an open model passed with another parameter string: the new string is built,
// never ignored; with the same string AMI_Init runs again on the same model.
TEST(ParamString, HandleWithAnotherStringBuildsTheNewOne) {
  const std::string a = "(rx_a (MDL_SUB_MODS FFE)(FFE_PARM_TAPS \"0.5\"))";
  const std::string b = "(rx_b (MDL_SUB_MODS FFE)(FFE_PARM_TAPS \"0.25 0.75\"))";
  auto call = [](const std::string& text, void*& handle, std::vector<double>& column,
                 std::string& msgText) {
    std::vector<char> params(text.begin(), text.end());
    params.push_back('\0');
    column.assign(kRows, 0.0);
    column[kAt] = 1.0;
    char* msg = nullptr;
    char* out = nullptr;
    ::testing::internal::CaptureStdout();
    const long ret =
        AMI_Init(column.data(), kRows, 0, kStep, kBit, params.data(), &out, &handle, &msg);
    ::testing::internal::GetCapturedStdout();
    msgText = msg ? msg : "";
    return ret;
  };
  void* handle = nullptr;
  std::vector<double> column;
  std::string msg;
  ASSERT_EQ(call(a, handle, column, msg), 1);
  void* first = handle;
  EXPECT_EQ(tapsOf(column), std::vector<double>({0.5}));

  // The same string again: the same model.
  ASSERT_EQ(call(a, handle, column, msg), 1);
  EXPECT_EQ(handle, first);

  // Another string that does not build: refused, and the open model stays as it was.
  ASSERT_EQ(call("(rx_c (MDL_SUB_MODS FFE)(FFE_PARM_TAPS \"0.25 y\"))", handle, column, msg), 0);
  EXPECT_EQ(handle, first);
  EXPECT_EQ(count(msg, "FFE: FFE_PARM_TAPS value \"0.25 Y\": its item \"Y\" does not read as a "
                       "number"),
            1)
      << msg;
  std::vector<double> wave(4, 1.0);
  EXPECT_EQ(AMI_GetWave(wave.data(), 4, nullptr, nullptr, handle), 1);
  EXPECT_EQ(wave, std::vector<double>(4, 0.5));

  // Another string that builds: its chain, in place of the first model, which is closed.
  ASSERT_EQ(call(b, handle, column, msg), 1);
  EXPECT_NE(handle, first);
  EXPECT_EQ(tapsOf(column), std::vector<double>({0.25, 0.75}));
  EXPECT_EQ(complaints(msg),
            std::vector<std::string>({"W[000]: AMI_Init was given the handle of the open model "
                                      "rx_a, built from another parameter string: the new string "
                                      "builds model rx_b, which replaces it when this AMI_Init "
                                      "succeeds"}));
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(AMI_Close(first), 0);  // no longer open
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(AMI_Close(handle), 1);
}

// Strings far longer than any host passes are read whole, or refused naming why: a tap list of
// 1.6 MB gives its taps (the column at one sample per bit shows the first ones) and a word at
// its very end is found; 1.6 MB of openings that never close are refused as such. (How the
// time grows with the length is measured in bench/bench_param.)
TEST(ParamString, LongStringsAreReadWhole) {
  const size_t count = 270000;
  std::string taps;
  std::vector<double> first;
  for (size_t i = 0; i < count; ++i) {
    // Multiples of 1/1024, which read exactly.
    const std::string item = i < 100 ? std::to_string((i + 1) * 9765625) + "e-10" : "0.001";
    if (i < 100) first.push_back((i + 1) / 1024.0);
    taps += (i ? " " : "") + item;
  }
  const std::string head = "(demo_rx (MDL_SUB_MODS FFE)(FFE_PARM_TAPS \"";
  ASSERT_GT(head.size() + taps.size(), 1600000u);
  Outcome r = init(head + taps + "\"))", 100, 0, kBit, kBit);
  EXPECT_EQ(r.ret, 1) << r.msg.substr(0, 500);
  EXPECT_TRUE(complaints(r.msg).empty()) << r.msg.substr(0, 500);
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(r.column[i], first[i]) << i;
  close(r);

  Outcome last = init(head + taps + " 2.5e-3mV\"))", 100, 0, kBit, kBit);
  EXPECT_EQ(last.ret, 1);
  const std::vector<std::string> lines = complaints(last.msg);
  ASSERT_EQ(lines.size(), 1u) << last.msg.substr(0, 500);
  // Only the list's last item has characters after its number. (The line quotes the whole
  // list and is cut before the item.)
  EXPECT_EQ(lines[0].find("W[000]: FFE: FFE_PARM_TAPS value \"9765625E-10 19531250E-10"), 0u)
      << lines[0].substr(0, 80);
  close(last);

  std::string open;
  for (int i = 0; i < 320000; ++i) open += "(\"(\" ";
  Outcome refused = init(open);
  EXPECT_EQ(refused.ret, 0);
  EXPECT_EQ(refused.handle, nullptr);
  const std::vector<std::string> why = complaints(refused.msg);
  ASSERT_EQ(why.size(), 1u);
  EXPECT_EQ(why[0].find("E[000]: The AMI parameter string of model \" does not parse: it nests "
                        "320000 parentheses deep; a string may nest at most 257; it ends at "
                        "character 1599999"),
            0u)
      << why[0].substr(0, 300);
  EXPECT_NE(why[0].find("with 320000 ')' missing"), std::string::npos);
}

// The reserved parameters of IBIS (to 7.2) that a host may send, at the root, in
// Reserved_Parameters or in Model_Specific, never give a warning; a name beside them that
// nothing reads still does.
TEST(ParamString, ReservedNamesAreSilent) {
  const std::vector<std::string> names = {
      "AMI_Version", "Init_Returns_Impulse", "GetWave_Exists", "Use_Init_Output",
      "Max_Init_Aggressors", "Ignore_Bits", "Resolve_Exists", "Model_Name",
      "Special_Param_Names", "Supporting_Files", "DLL_Path", "DLL_ID", "Function_Name",
      "Tx_Jitter", "Tx_DCD", "Tx_Rj", "Tx_Dj", "Tx_Sj", "Tx_Sj_Frequency", "Rx_Clock_PDF",
      "Rx_Receiver_Sensitivity", "Rx_Clock_Recovery_Mean", "Rx_Clock_Recovery_Rj",
      "Rx_Clock_Recovery_Dj", "Rx_Clock_Recovery_Sj", "Rx_Clock_Recovery_DCD", "Rx_Rj",
      "Rx_Dj", "Rx_Sj", "Rx_DCD", "Rx_Noise", "Rx_GaussianNoise", "Rx_UniformNoise",
      "Rx_Use_Clock_Input", "Rx_Decision_Time", "Modulation", "Modulation_Levels",
      "PAM_Thresholds", "PAM4_Mapping", "PAM4_UpperThreshold", "PAM4_CenterThreshold",
      "PAM4_LowerThreshold", "PAM4_UpperEyeOffset", "PAM4_CenterEyeOffset",
      "PAM4_LowerEyeOffset", "Repeater_Type", "Ts4file", "Tx_V", "Tx_R", "Rx_R", "DC_Offset",
      "BCI_Protocol", "BCI_ID", "BCI_State", "BCI_Message_Interval_UI", "BCI_Training_UI",
      "BCI_Training_Mode", "Description"};
  std::string flat, declared;
  for (const std::string& name : names) {
    flat += "(" + name + " 1)";
    declared += "(" + name + " (Usage Info)(Type Float)(Value 1))";
  }
  const std::string head = "(demo_rx (MDL_SUB_MODS FFE)(FFE_PARM_PRE1 -0.05)(FFE_PARM_POS1 -0.2)";
  for (const std::string& params :
       {head + flat + ")", head + "(Reserved_Parameters " + declared + "))",
        head + "(Model_Specific " + flat + "))"}) {
    SCOPED_TRACE(params.substr(0, 120));
    Outcome r = init(params);
    EXPECT_EQ(r.ret, 1);
    EXPECT_TRUE(complaints(r.msg).empty()) << r.msg;
    close(r);
  }
  Outcome r = init(head + flat + "(Special_Param_Name 1))");
  EXPECT_EQ(complaints(r.msg),
            std::vector<std::string>({"W[000]: Parameter Special_Param_Name is read by no stage "
                                      "of model demo_rx and is ignored"}));
  close(r);
}

namespace {

// A host's simulation of one model: AMI_Init on the column, then the wave through AMI_GetWave
// in blocks, with clock_times sized as hosts size them (bits of the block plus 8).
struct Simulation {
  std::vector<double> column, wave, clocks;  // clocks: every block's list up to its -1
  long initRet = -1;
  bool wavesOk = true;
};

void simulate(void*& handle, const std::string& text, const std::vector<double>& input,
              size_t block, Simulation& run) {
  std::vector<char> params(text.begin(), text.end());
  params.push_back('\0');
  run.column.assign(kRows, 0.0);
  run.column[kAt] = 1.0 / kStep;
  char* msg = nullptr;
  char* out = nullptr;
  ::testing::internal::CaptureStdout();
  run.initRet =
      AMI_Init(run.column.data(), kRows, 0, kStep, kBit, params.data(), &out, &handle, &msg);
  run.wave = input;
  for (size_t at = 0; at < run.wave.size(); at += block) {
    const size_t n = std::min(block, run.wave.size() - at);
    std::vector<double> clocks(n / kSpb + 8, -7.0);
    run.wavesOk = AMI_GetWave(run.wave.data() + at, static_cast<long>(n), clocks.data(), &out,
                              handle) == 1 && run.wavesOk;
    for (double t : clocks) {
      run.clocks.push_back(t);
      if (t == -1.0) break;
    }
  }
  ::testing::internal::GetCapturedStdout();
}

// An NRZ pattern of a 7-bit LFSR, 32 samples a bit, through a first-order low pass.
std::vector<double> nrzWave(size_t bits) {
  std::vector<double> wave;
  unsigned state = 0x5a;
  double y = 0.0;
  for (size_t b = 0; b < bits; ++b) {
    state = ((state << 1) | (((state >> 6) ^ (state >> 5)) & 1u)) & 0x7fu;
    const double level = (state & 1u) ? 0.5 : -0.5;
    for (size_t k = 0; k < kSpb; ++k) wave.push_back(y += 0.2 * (level - y));
  }
  return wave;
}

}  // namespace

// AMI_Init once more on an open handle with its own string starts the simulation again: the
// impulse response, every sample and every clock time that follow are those of a new model,
// bit for bit, for chains that keep overlap histories, decisions, a recovered clock and its
// time origin, a VCO's phase, an AGC's gain and a filter's state between blocks.
TEST(ParamString, ReInitStartsTheStreamAgain) {
  const std::string cdr =
      "(CDR_PARM_DELTA 0.2)(CDR_PARM_ALPHA 0.02)(CDR_PARM_LOCK 64)(CDR_PARM_LOCTOL 0.5)"
      "(CDR_PARM_LOCLEN 16)";
  const std::vector<std::string> chains = {
      kRef,
      "(rx (MDL_SUB_MODS \"CTLE DFE\")(CTLE_PARM_TYPE CTLE_DATA_PZDT)(CTLE_PARM_ZERO \"0.5 2.5\")"
      "(CTLE_PARM_POLE \"1 6 25\")(CTLE_PARM_OFST 0)(DFE_PARM_MODE MODE_DFE_CDR)"
      "(DFE_PARM_MODU MOD_TYPE_NRZ)(DFE_PARM_LEVEL 0.3)(DFE_PARM_NTAP 4)(DFE_PARM_GAIN 0.05)"
      "(DFE_PARM_NAVE 16)" + cdr + ")",
      "(rx (MDL_SUB_MODS \"AGC VCO\")(AGC_PARM_ATKR 0.01)(AGC_PARM_DECR 0.001)"
      "(AGC_PARM_REFV 0.4)(AGC_PARM_GAIN 1.5)(VCO_PARM_KVAL 2e9)(VCO_PARM_FREQ 3e9)"
      "(VCO_PARM_INIP 0.3))",
      "(rx (MDL_SUB_MODS \"FFE DSP PTH\")(FFE_PARM_TAPS \"-0.1 X -0.15 -0.05\")"
      "(AMI_DSP_FTNAME FLT_NAME_BUTTER)(AMI_DSP_ORDER 4)(AMI_DSP_FC 1e10)"
      "(PTH_PARM_GAIN 1.2)(PTH_PARM_OFST 0.01))",
  };
  const std::vector<double> input = nrzWave(400);
  for (const std::string& chain : chains) {
    SCOPED_TRACE(chain);
    void* fresh = nullptr;
    Simulation want;
    simulate(fresh, chain, input, 1000, want);
    ASSERT_EQ(want.initRet, 1);
    EXPECT_TRUE(want.wavesOk);

    void* handle = nullptr;
    Simulation first, again;
    simulate(handle, chain, input, 700, first);
    void* const opened = handle;
    simulate(handle, chain, input, 1000, again);
    EXPECT_EQ(handle, opened);  // the same model, started again
    EXPECT_EQ(again.initRet, 1);
    EXPECT_TRUE(again.wavesOk);
    EXPECT_EQ(again.column, want.column);
    EXPECT_EQ(again.wave, want.wave);
    EXPECT_EQ(again.clocks, want.clocks);
    EXPECT_EQ(AMI_Close(handle), 1);
    EXPECT_EQ(AMI_Close(fresh), 1);
  }
}

// A model started again takes a preset table's row again, as a new model of its string does.
TEST(ParamString, ReInitTakesThePresetRowAgain) {
  const std::string dir = ::testing::TempDir() + "paramstring_preset_" + std::to_string(getpid());
  ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
  {
    std::ofstream table(dir + "/taps.csv");
    table << "FFE_PARM_PRE1,FFE_PARM_POS1\n-0.1,-0.1\n-0.05,-0.2\n";
  }
  const std::string params = "(demo_rx (MDL_SUB_MODS FFE)(MDL_IDX_FILE " + dir +
                             "/taps.csv)(MDL_IDX_VALU 1))";
  Outcome r = init(params);
  ASSERT_EQ(r.ret, 1) << r.msg;
  EXPECT_TRUE(complaints(r.msg).empty()) << r.msg;
  const std::vector<double> want = {-0.05, 0.75, -0.2};
  std::vector<double> taps = tapsOf(r.column);
  ASSERT_EQ(taps.size(), want.size());
  for (size_t j = 0; j < taps.size(); ++j) EXPECT_NEAR(taps[j], want[j], 1e-12);

  void* handle = r.handle;
  Outcome again = init(params);  // a fresh model, to compare with
  std::vector<char> text(params.begin(), params.end());
  text.push_back('\0');
  std::vector<double> column(kRows, 0.0);
  column[kAt] = 1.0;
  char* msg = nullptr;
  char* out = nullptr;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(AMI_Init(column.data(), kRows, 0, kStep, kBit, text.data(), &out, &handle, &msg), 1);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(handle, r.handle);
  EXPECT_EQ(column, again.column);
  close(again);

  // A table gone since: refused, said on the console (msg no longer collects), and the model
  // stays as it was.
  std::remove((dir + "/taps.csv").c_str());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(AMI_Init(column.data(), kRows, 0, kStep, kBit, text.data(), &out, &handle, &msg), 0);
  const std::string console =
      ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(handle, r.handle);
  EXPECT_NE(console.find("taps.csv"), std::string::npos) << console;
  std::vector<double> wave(40, 1.0), clocks(8, 0.0);
  EXPECT_EQ(AMI_GetWave(wave.data(), 40, clocks.data(), &out, handle), 1);
  for (double v : wave) EXPECT_NEAR(v, 0.5, 1e-12);  // the row's taps, steady at 1
  close(r);
  std::system(("rm -rf '" + dir + "'").c_str());
}

// With the real stages: an AMI_Init refused after its chain ran (the path stage's gain makes
// the FFE's response infinite) hands every column back as the host gave it, bit for bit, so a
// host that ignores the return code finds no infinite sample; a DFE chain hands the channel
// back unchanged and says so.
TEST(ParamString, WhatTheMatrixHoldsAfterAMI_Init) {
  const long aggressors = 2;
  std::vector<double> given(kRows * (aggressors + 1), 0.0);
  for (long c = 0; c <= aggressors; ++c)
    for (long i = 0; i < 40; ++i)
      given[c * kRows + kAt + i] = (c + 1) * std::exp(-0.1 * static_cast<double>(i)) / kStep;
  struct Case {
    std::string params;
    long ret;
    bool changed;  // the matrix is the chain's
    std::string line;  // a line msg holds
  } cases[] = {
      {"(demo_rx (MDL_SUB_MODS \"FFE PTH\")(FFE_PARM_PRE1 -0.1)(PTH_PARM_GAIN 1e300))", 0, false,
       "E[000]: "},
      {"(demo_rx (MDL_SUB_MODS \"FFE PTH\")(FFE_PARM_PRE1 -0.1)(PTH_PARM_GAIN 2))", 1, true, ""},
      {"(demo_rx (MDL_SUB_MODS \"FFE DFE\")(FFE_PARM_PRE1 -0.1)(DFE_PARM_MODE MODE_DFE_ONLY)"
       "(DFE_PARM_MODU MOD_TYPE_NRZ)(DFE_PARM_TAPS 0.1))",
       1, false,
       "I[000]: Model demo_rx: the chain is not linear (DFE), so the impulse responses "
       "AMI_Init returns, victim and aggressors, are the channel's as given: the equalisation "
       "is in AMI_GetWave, and the model's .ami file declares Init_Returns_Impulse False\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    std::vector<char> params(c.params.begin(), c.params.end());
    params.push_back('\0');
    std::vector<double> matrix = given;
    void* handle = nullptr;
    char* msg = nullptr;
    char* out = nullptr;
    ::testing::internal::CaptureStdout();
    const long ret = AMI_Init(matrix.data(), kRows, aggressors, kStep, kBit, params.data(), &out,
                              &handle, &msg);
    ::testing::internal::GetCapturedStdout();
    const std::string text = msg ? msg : "";
    EXPECT_EQ(ret, c.ret) << text;
    EXPECT_EQ(std::count_if(matrix.begin(), matrix.end(),
                            [](double v) { return !std::isfinite(v); }),
              0);
    if (c.changed) {
      EXPECT_NE(matrix, given);
    } else {
      EXPECT_EQ(std::memcmp(matrix.data(), given.data(), given.size() * sizeof(double)), 0);
    }
    if (!c.line.empty()) {
      EXPECT_NE(text.find(c.line), std::string::npos) << text;
    }
    if (handle) {
      EXPECT_EQ(AMI_Close(handle), 1);
    }
  }
}
