#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <sstream>
#include <string>

#include "TDouble.h"
#include "TInteger.h"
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
