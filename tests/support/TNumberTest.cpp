#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>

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

TEST(TDouble, IgnoresTheGlobalLocale) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  std::string saved = old ? old : "C";
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) std::setlocale(LC_NUMERIC, "C.UTF-8");
  EXPECT_EQ(TDouble::valueOf("2.25"), 2.25);
  EXPECT_EQ(stringify(2.25), "2.25");
  std::setlocale(LC_NUMERIC, saved.c_str());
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
