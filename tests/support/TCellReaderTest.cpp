#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "TCellReader.h"
#include "TLogger.h"

using namespace KRV;

namespace {

// What the logger writes while it lives.
struct Lines {
  Lines() { TLogger::getInstance()->setAMIStream(&text); }
  ~Lines() { TLogger::getInstance()->setAMIStream(nullptr); }
  std::ostringstream text;
};

const std::string kOthers = ", here and in every other cell of the table\n";

}  // namespace

// Cells read as numbers as parameters are: the number at the start, whatever follows ignored;
// a cell with text after its number is said once for the table, the first one named.
TEST(TCellReader, TextAfterTheNumberIsSaidOncePerTable) {
  struct Case {
    const char* text;
    double value;
    bool noted;
  };
  for (const Case& c : {Case{"0.8123", 0.8123, false}, Case{" -2.5e3 ", -2500, false},
                        Case{"1e9\t", 1e9, false}, Case{"0.8123abc", 0.8123, true},
                        Case{"-10deg", -10, true}, Case{"3 V", 3, true},
                        Case{"1,5", 1, true}, Case{"0x10", 0, true}}) {
    SCOPED_TRACE(c.text);
    TCellReader cells("CTLE: CTLE_PARM_FILE", "table", "t.csv", false, "[000]: %s");
    Lines log;
    EXPECT_EQ(cells.number(c.text, 4, 2, "Mag"), c.value);
    EXPECT_EQ(cells.noted(), c.noted);
    EXPECT_EQ(log.text.str().empty(), !c.noted);
  }

  TCellReader cells("CTLE: CTLE_PARM_FILE", "table", "t.csv", false, "[000]: %s");
  Lines log;
  EXPECT_EQ(cells.number("0.5", 1, 2, "Mag"), 0.5);
  EXPECT_EQ(cells.number("0.8123abc", 2, 2, "Mag"), 0.8123);
  EXPECT_EQ(cells.number("0.7V", 3, 3, "Ph"), 0.7);
  EXPECT_EQ(log.text.str(), "W[000]: CTLE: CTLE_PARM_FILE: the cell \"0.8123abc\" in data row 2, "
                            "column 2 (\"Mag\") of the table t.csv reads as 0.8123; the \"abc\" "
                            "after the number is ignored" + kOthers);
}

// A cell of an encrypted table is named by its place alone: not its text, its number or its
// column's header. Without a label the line begins with the cell; the utilities' form is the
// default.
TEST(TCellReader, EncryptedTablesAndForms) {
  {
    TCellReader cells("MDL_IDX_FILE", "preset table", "p.ENS", true, "[000]: %s");
    Lines log;
    EXPECT_EQ(cells.number("12.5GHz", 7, 1, "DATA_RATE"), 12.5);
    EXPECT_EQ(log.text.str(), "W[000]: MDL_IDX_FILE: the cell in data row 7, column 1 of the "
                              "encrypted preset table p.ENS has text after its number, which is "
                              "ignored" + kOthers);
  }
  {
    TCellReader cells("", "CSV file", "w.csv", false);
    Lines log;
    EXPECT_EQ(cells.number("1e-12s", 1, 1), 1e-12);
    EXPECT_EQ(log.text.str(), "W[8001]: The cell \"1e-12s\" in data row 1, column 1 of the CSV "
                              "file w.csv reads as 1e-12; the \"s\" after the number is ignored" +
                                  kOthers);
  }
}

// A cell that does not begin with a number is thrown as its text, for the caller's refusal,
// and says nothing itself; the data row of a caller that counts it is counted only for a line.
TEST(TCellReader, UnreadableCellsAndTheRowsCount) {
  TCellReader cells("FFEOPT: AMI_FFEOPT_CHAN", "table", "c.csv", false, "[000]: %s");
  Lines log;
  for (const char* text : {"", "abc", "-", "1e", "e5", "1e999"}) {
    SCOPED_TRACE(text);
    try {
      cells.number(text, 1, 1);
      ADD_FAILURE() << "no text thrown";
    } catch (const std::string& thrown) {
      EXPECT_EQ(thrown, text);
    }
  }
  EXPECT_EQ(log.text.str(), "");
  EXPECT_FALSE(cells.noted());

  int counted = 0;
  const auto rowOf = [&counted]() {
    ++counted;
    return std::size_t(9);
  };
  EXPECT_EQ(cells.number("1", rowOf, 2), 1.0);
  EXPECT_EQ(counted, 0);
  EXPECT_EQ(cells.number("2mV", rowOf, 2), 2.0);
  EXPECT_EQ(cells.number("3mV", rowOf, 2), 3.0);
  EXPECT_EQ(counted, 1);
  EXPECT_NE(log.text.str().find("in data row 9, column 2 of the table c.csv"), std::string::npos);
}
