#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>

#include "TDouble.h"
#include "TLogger.h"
#include "TNumberCache.h"
#include "TInteger.h"
#include "TValueError.h"
#include "topdefine.h"

using namespace KRV;

TEST(TDouble, ReadsTheLeadingNumber) {
  struct Case { const char* text; double value; };
  const Case cases[] = {
      {"1e-12", 1e-12},      {"  2.5e-11  ", 2.5e-11}, {"1.5V", 1.5},     {"1.5.3", 1.5},
      {"10GHz", 10},         {"1,5", 1},               {"-.5", -0.5},     {"0x1A", 0},
      {"1E5", 100000},       {"+3", 3},                {"5.", 5},         {"\t\n7e+2x", 700},
      {"1e-400", 0},         {"-0", -0.0},             {"1.7976931348623157e308", DBL_MAX},
      {"4.9e-324", 4.9e-324},  // smallest denormal still reads
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TDouble::valueOf(c.text), c.value);
  }
}

TEST(TDouble, RaisesTheWholeTextWhenNoNumberStarts) {
  const char* bad[] = {"", "   ", "abc", "-", ".", "+.", "1e", "1e+", "2.5E-", "inf", "nan", "1e400",
                       "-1e400", "e5"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    try {
      TDouble::valueOf(text);
      ADD_FAILURE() << "no exception";
    } catch (const std::string& raised) {
      EXPECT_EQ(raised, text);
    }
  }
}

namespace {

// A decimal comma for the streams' global locale. (Naming the German locale here would load it
// through newlocale, which keeps a copy of LOCPATH that is never freed.)
struct CommaPoint : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

}  // namespace

// Under a locale with a decimal comma (the German one the build makes, see
// cmake/KorvelTestLocale.cmake) in the C library, and a decimal comma in the streams' global
// locale, numbers still read and print with a point. Without that locale the test could check
// nothing, so it fails.
TEST(TDouble, IgnoresTheGlobalLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  const std::string saved = old ? old : "C";
  setenv("LOCPATH", TEST_LOCPATH, 1);
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
      << "no de_DE.UTF-8 locale in " << TEST_LOCPATH << " (scripts/install-deps installs locales)";
  const std::locale before =
      std::locale::global(std::locale(std::locale::classic(), new CommaPoint));
  // The locale is in force: the C library and a new stream write the comma.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%g", 2.25);
  EXPECT_STREQ(buf, "2,25");
  std::ostringstream stream;
  stream << 2.25;
  EXPECT_EQ(stream.str(), "2,25");

  EXPECT_EQ(TDouble::valueOf("2.25"), 2.25);
  EXPECT_EQ(TDouble::valueOf("2,25"), 2.0);
  EXPECT_EQ(TInteger::valueOf("1.234"), 1);
  EXPECT_EQ(stringify(2.25), "2.25");
  EXPECT_EQ(stringify(1234567.0), "1.23457e+06");
  EXPECT_EQ(stringify(1234567), "1234567");

  std::locale::global(before);
  std::setlocale(LC_ALL, saved.c_str());
  unsetenv("LOCPATH");
}

TEST(TInteger, ReadsTheLeadingInteger) {
  struct Case { const char* text; int value; };
  const Case cases[] = {{"12.7", 12},         {"3e2", 3},           {" -4", -4},
                        {"+17abc", 17},       {"2147483647", 2147483647},
                        {"-2147483648", -2147483647 - 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TInteger::valueOf(c.text), c.value);
  }
}

TEST(TInteger, RaisesTheWholeTextOnFailure) {
  const char* bad[] = {"", "x1", "-", "3000000000", "2147483648", "-2147483649", " +", ".5"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    try {
      TInteger::valueOf(text);
      ADD_FAILURE() << "no exception";
    } catch (const std::string& raised) {
      EXPECT_EQ(raised, text);
    }
  }
}

// Where the number ends: what follows is what a caller tells the user is ignored.
TEST(TDouble, TellsWhereTheNumberEnds) {
  struct Case { const char* text; double value; size_t used; };
  const Case cases[] = {{"1.5V", 1.5, 3},     {"  2.5e-11  ", 2.5e-11, 9}, {"1,5", 1, 1},
                        {"10GHz", 10, 2},     {"-.5", -0.5, 3},            {"0x1A", 0, 1},
                        {"1.5.3", 1.5, 3},    {"3.125ps", 3.125, 5},       {"1E5", 1e5, 3},
                        {"-50m", -50, 3},     {"7e+2x", 700, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    size_t used = 99;
    EXPECT_EQ(TDouble::valueOf(c.text, used), c.value);
    EXPECT_EQ(used, c.used);
  }
  struct Whole { const char* text; int value; size_t used; };
  const Whole wholes[] = {{"12.7", 12, 2}, {" -4", -4, 3}, {"+17abc", 17, 3}, {"3e2", 3, 1}};
  for (const Whole& c : wholes) {
    SCOPED_TRACE(c.text);
    size_t used = 99;
    EXPECT_EQ(TInteger::valueOf(c.text, used), c.value);
    EXPECT_EQ(used, c.used);
  }
}

// A key's value read for the user: the number, a warning for what follows it, or a refusal
// that names the key and the value (and is still the text, for callers that catch that).
TEST(TNumberCache, NamedReadingWarnsAndRefuses) {
  std::string note;
  EXPECT_EQ(TNumberCache<double>::read(" 0.25 ", "FFE: FFE_PARM_PRE1", "", note), 0.25);
  EXPECT_EQ(note, "");
  EXPECT_EQ(TNumberCache<double>::read("20ps", "AFE: AMI_AFE_EDGET", "", note), 20);
  EXPECT_EQ(note, "AFE: AMI_AFE_EDGET value \"20ps\" reads as 20; the \"ps\" after the number "
                  "is ignored");
  EXPECT_EQ(TNumberCache<double>::read("2.5GHz", "CTLE: CTLE_PARM_ZERO", "0.5 2.5GHz", note), 2.5);
  EXPECT_EQ(note, "CTLE: CTLE_PARM_ZERO value \"0.5 2.5GHz\": its item \"2.5GHz\" reads as 2.5; "
                  "the \"GHz\" after the number is ignored");
  // A whole number written with a fraction of zero reads without a word.
  EXPECT_EQ(TNumberCache<int>::read("4.0", "DFE: DFE_PARM_NTAP", "", note), 4);
  EXPECT_EQ(note, "");
  // Text after one number, even a comma with no item after it, is no list.
  struct Tail { const char* text; double value; const char* rest; };
  for (const Tail& t : {Tail{"1.5 V", 1.5, "V"}, Tail{"0.5,", 0.5, ","}, Tail{"1.5.3", 1.5, ".3"},
                        Tail{"2 -", 2, "-"}, Tail{"3 .", 3, "."}}) {
    SCOPED_TRACE(t.text);
    EXPECT_EQ(TNumberCache<double>::read(t.text, "K: KEY", "", note), t.value);
    EXPECT_EQ(note, "K: KEY value \"" + std::string(t.text) + "\" reads as " +
                        TValueError::shortest(t.value) + "; the \"" + t.rest +
                        "\" after the number is ignored");
  }
  // An item of a list is read as one value.
  EXPECT_EQ(TNumberCache<double>::read("2.5", "K: KEY", "0.5,2.5", note), 2.5);
  EXPECT_EQ(note, "");
  struct Bad { const char* text; bool integer; const char* message; };
  const Bad bad[] = {
      {"", false, "K: KEY is not set; it takes a number"},
      {"  ", true, "K: KEY is not set; it takes a whole number"},
      {"abc", false, "K: KEY value \"abc\" does not read as a number"},
      {"1e400", false, "K: KEY value \"1e400\" does not read as a number"},
      {"x1", true, "K: KEY value \"x1\" does not read as a whole number"},
      // More numbers than one: a list, by commas (a decimal comma too) or blanks.
      {"-0,05", false, "K: KEY value \"-0,05\" is a list, but the key takes one number (a comma "
                       "separates items; a decimal comma is not read)"},
      {"4 , ,5", true, "K: KEY value \"4 , ,5\" is a list, but the key takes one whole number (a "
                       "comma separates items; a decimal comma is not read)"},
      {"1,abc", false, "K: KEY value \"1,abc\" is a list, but the key takes one number (a comma "
                       "separates items; a decimal comma is not read)"},
      {"0.1 0.2", false, "K: KEY value \"0.1 0.2\" is a list, but the key takes one number"},
      {"1e-9\t-.5", false, "K: KEY value \"1e-9\t-.5\" is a list, but the key takes one number"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.text);
    try {
      if (b.integer)
        TNumberCache<int>::read(b.text, "K: KEY", "", note);
      else
        TNumberCache<double>::read(b.text, "K: KEY", "", note);
      ADD_FAILURE() << "no exception";
    } catch (const TValueError& e) {
      EXPECT_EQ(static_cast<const std::string&>(e), b.text);
      EXPECT_EQ(e.message(), b.message);
    }
  }
  // The cache warns when it reads a text, not when it hands back what it read.
  TNumberCache<double> cache;
  EXPECT_EQ(cache.get("1.5V", "K: KEY", note), 1.5);
  EXPECT_NE(note, "");
  EXPECT_EQ(cache.get("1.5V", "K: KEY", note), 1.5);
  EXPECT_EQ(note, "");
  EXPECT_TRUE(cache.holds("1.5V"));
  EXPECT_FALSE(cache.holds("1.5"));
  // The number a warning names reads back as the number used.
  EXPECT_EQ(TValueError::shortest(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(TValueError::shortest(-49.2), "-49.2");
}

// The whole number a value writes, worked out from its digits: with a fraction of zero or an
// exponent it is exact; with a fraction its whole part toward zero; beyond the int range, or
// with no number, the text is raised. end is where the number stops.
TEST(TInteger, WholeOfReadsTheNumberWritten) {
  struct Case {
    const char* text;
    int value;
    bool exact;
    size_t end;
  };
  const Case cases[] = {
      {"4", 4, true, 1},          {"4.0", 4, true, 3},        {"4.", 4, true, 2},
      {"4e0", 4, true, 3},        {"40e-1", 4, true, 5},      {"4.000", 4, true, 5},
      {" +4", 4, true, 3},        {"-4.0", -4, true, 4},      {"0.4e1", 4, true, 5},
      {"3e2", 300, true, 3},      {"0", 0, true, 1},          {"-0.0", 0, true, 4},
      {"000012", 12, true, 6},    {"0e99999999", 0, true, 10}, {"4.0V", 4, true, 3},
      {"40e-1x", 4, true, 5},     {"4.5", 4, false, 3},       {"-4.5", -4, false, 4},
      {"45e-1", 4, false, 5},     {"0.5", 0, false, 3},       {".5", 0, false, 2},
      {"1e-400", 0, false, 6},    {"12.7", 12, false, 4},     {"4.0000000000000001", 4, false, 18},
      {"2147483647", 2147483647, true, 10},
      {"2147483647.9", 2147483647, false, 12},
      {"21474836470e-1", 2147483647, true, 14},
      {"-2147483648", -2147483647 - 1, true, 11},
      {"-2147483648.5", -2147483647 - 1, false, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    size_t end = 99;
    bool exact = !c.exact;
    EXPECT_EQ(TInteger::wholeOf(c.text, end, exact), c.value);
    EXPECT_EQ(exact, c.exact);
    EXPECT_EQ(end, c.end);
  }
  const char* bad[] = {"",   "x",    "-",   ".",          "4e",          "4e+",
                       "3e9", "1e10", "1e400", "2147483648", "-2147483649", "1e99999999"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    size_t end = 0;
    bool exact = true;
    try {
      TInteger::wholeOf(text, end, exact);
      ADD_FAILURE() << "no exception";
    } catch (const std::string& raised) {
      EXPECT_EQ(raised, text);
    }
  }
}

// Whole numbers whose digits the point and the exponent move about (zeros between the point
// and the first significant digit, 0.04e2), against the values Python's float() gives them
// (data/make_whole_numbers.py): each text alone and with text after it, which changes neither
// the number nor whether it is exact.
TEST(TInteger, WholeOfAgreesWithTheReference) {
  std::ifstream in(std::string(SUPPORT_TEST_DATA) + "/whole_numbers.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int lineNo = 0, cases = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string text;
    long long value = 0;
    int exact = 0;
    ASSERT_TRUE(static_cast<bool>(fields >> text >> value >> exact)) << "line " << lineNo;
    ++cases;
    for (const std::string& written : {text, text + "x"}) {
      SCOPED_TRACE("whole_numbers.txt line " + std::to_string(lineNo) + ": " + written);
      size_t end = 0;
      bool isExact = exact == 0;
      EXPECT_EQ(TInteger::wholeOf(written, end, isExact), value);
      EXPECT_EQ(isExact, exact == 1);
      EXPECT_EQ(end, text.size());
    }
  }
  EXPECT_GT(cases, 0);
}

// A key that takes a whole number: silent for every way of writing one, a warning naming the
// number used for a fraction or for text after it, a refusal beyond the int range; a value too
// small for a double reads as 0 without a word. A hidden value is named without its text.
TEST(TNumberCache, WholeNumbersAndHiddenValues) {
  std::string note;
  for (const char* text : {"4", "4.0", "4.", "4e0", "40e-1", "4.000"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(TNumberCache<int>::read(text, "DFE: DFE_PARM_NTAP", "", note), 4);
    EXPECT_EQ(note, "");
  }
  struct Noted {
    const char* text;
    int value;
    const char* note;
  };
  const Noted noted[] = {
      {"4.5", 4, "K: KEY value \"4.5\" reads as 4: the key takes a whole number, and the fraction "
                 "is dropped"},
      {"45e-1", 4, "K: KEY value \"45e-1\" reads as 4: the key takes a whole number, and the "
                   "fraction is dropped"},
      {"4.5taps", 4, "K: KEY value \"4.5taps\" reads as 4: the key takes a whole number, and the "
                     "fraction is dropped; the \"taps\" after the number is ignored"},
      {"4 taps", 4, "K: KEY value \"4 taps\" reads as 4; the \"taps\" after the number is ignored"},
  };
  for (const Noted& c : noted) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TNumberCache<int>::read(c.text, "K: KEY", "", note), c.value);
    EXPECT_EQ(note, c.note);
  }
  try {
    TNumberCache<int>::read("3e9", "K: KEY", "", note);
    ADD_FAILURE() << "no exception";
  } catch (const TValueError& e) {
    EXPECT_EQ(e.message(), "K: KEY value \"3e9\" does not read as a whole number");
  }
  // Below the smallest denormal: zero, as the reading rules say, and no warning.
  EXPECT_EQ(TNumberCache<double>::read("1e-400", "K: KEY", "", note), 0.0);
  EXPECT_EQ(note, "");
  EXPECT_TRUE(std::signbit(TNumberCache<double>::read("-1e-400", "K: KEY", "", note)));

  // Hidden: neither the text nor the number it reads as, nor what follows it.
  EXPECT_EQ(TNumberCache<double>::read("-2.71828dB", "CTLE: CTLE_PARM_OFST", "", note, true),
            -2.71828);
  EXPECT_EQ(note, "CTLE: CTLE_PARM_OFST value (hidden) reads as a number; the text after it is "
                  "ignored");
  EXPECT_EQ(TNumberCache<int>::read("4.5", "K: KEY", "", note, true), 4);
  EXPECT_EQ(note, "K: KEY value (hidden) is no whole number; its whole part is used");
  EXPECT_EQ(TNumberCache<double>::read("0.5V", "K: KEY", "0.25 0.5V", note, true), 0.5);
  EXPECT_EQ(note, "K: KEY value (hidden): one of its items reads as a number; the text after it "
                  "is ignored");
  try {
    TNumberCache<double>::read("XYZ0.913", "K: KEY", "", note, true);
    ADD_FAILURE() << "no exception";
  } catch (const TValueError& e) {
    EXPECT_EQ(static_cast<const std::string&>(e), "(hidden)");
    EXPECT_EQ(e.message(), "K: KEY value (hidden) does not read as a number");
  }
}

TEST(Stringify, UsesSixSignificantDigits) {
  struct Case { double value; const char* text; };
  const Case cases[] = {{1e-10, "1e-10"},        {0.1, "0.1"},   {100, "100"},
                        {1234567, "1.23457e+06"}, {1e6, "1e+06"}, {1 / 28e9, "3.57143e-11"},
                        {-0.5, "-0.5"},          {123456, "123456"}};
  for (const Case& c : cases) EXPECT_EQ(stringify(c.value), c.text);
  EXPECT_EQ(stringify(-42), "-42");
  // A bit time stored as text and read back keeps 6 digits only.
  EXPECT_NE(TDouble::valueOf(stringify(1 / 28e9)), 1 / 28e9);
  EXPECT_EQ(TDouble::valueOf(stringify(1 / 28e9)), 3.57143e-11);
}

// The cached value follows the text; a text that does not read is thrown every time it is
// asked for and leaves nothing behind.
TEST(TNumberCache, FollowsTheTextAndKeepsNoFailure) {
  TNumberCache<double> real;
  EXPECT_EQ(real.get("1.5"), 1.5);
  EXPECT_EQ(real.get("1.5"), 1.5);
  EXPECT_EQ(real.get(" -2e-3x"), -2e-3);
  EXPECT_THROW(real.get("x"), std::string);
  EXPECT_THROW(real.get("x"), std::string);
  EXPECT_EQ(real.get("1.5"), 1.5);

  TNumberCache<int> whole;
  EXPECT_EQ(whole.get("12.7"), 12);
  EXPECT_THROW(whole.get("99999999999"), std::string);
  EXPECT_EQ(whole.get("-3"), -3);
}

// The named form: a number reads as the plain one reads it and writes nothing; a text that
// does not read gives one error line naming the value, and is thrown as before.
TEST(TDouble, NamedValueLogsThenThrows) {
  std::ostringstream log;
  TLogger::reset();
  TLogger::getInstance()->setAMIStream(&log);
  EXPECT_EQ(TDouble::valueOf("2.5e3", "bad value %s", "GAIN"), 2.5e3);
  EXPECT_EQ(log.str(), "");
  try {
    TDouble::valueOf("abc", "bad value %s", "GAIN");
    ADD_FAILURE() << "no throw";
  } catch (const std::string& text) {
    EXPECT_EQ(text, "abc");
  }
  EXPECT_NE(log.str().find("bad value GAIN"), std::string::npos) << log.str();
  TLogger::getInstance()->setAMIStream(nullptr);
  TLogger::reset();
}
