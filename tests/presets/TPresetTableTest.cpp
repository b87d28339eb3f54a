// Preset tables: rows by number and by criteria, interpolation, the key owners, the library
// folder, encrypted tables, and the failures, through the model's parameter step.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "KRVAMIEntry.h"
#include "PresetStages.h"
#include "TAMIModel.h"
#include "TAMIParam.h"
#include "TDouble.h"
#include "TEncDecUtil.h"
#include "TException.h"
#include "TLogger.h"
#include "TPresetTable.h"
#include "TTextUtil.h"
#include "TValueError.h"
#include "../support/CapturedLog.h"
#include "../support/ScratchFiles.h"

using namespace KRV;
using KRV::test::TPresetStage;

namespace {

const std::string DATA = PRESET_DATA;
const std::string REF = PRESET_REF;

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A chain of test stages built from a parameter string, and its parameter step.
struct Preset {
  std::string params;
  TAMIParam tree;
  std::unique_ptr<TAMIModel> model;
  std::string fatal;  // the fatal line's text when the step ended in one

  explicit Preset(const std::string& text) : params(text) {
    TPresetStage proto("PST");
    TAMIModel::regModule(&proto);
    tree.parseData(params.c_str());
    model.reset(new TAMIModel(&tree, "m", 1e-12, 32e-12));
    TAMIModel::unregAll();
  }
  // The model's parameter step; false when it ended in a fatal message.
  bool run() {
    std::vector<char> buf(params.begin(), params.end());
    buf.push_back('\0');
    try {
      model->parsePrm(buf.data(), &tree);
    } catch (TException* e) {
      fatal = e->what();
      delete e;
      return false;
    }
    return true;
  }
  TPresetStage& stage(size_t i = 0) const {
    return *static_cast<TPresetStage*>(model->getStages().at(i));
  }
};

std::string presetParams(const std::string& file, const std::string& row,
                         const std::string& more = "", const std::string& chain = "PST") {
  return "(m (MDL_SUB_MODS " + chain + ") (MDL_IDX_FILE " + file + ") (MDL_IDX_VALU " + row +
         ")" + more + ")";
}

TPresetTable::RowTable readTable(const std::string& path) {
  TPresetTable::RowTable table;
  int cols = -1;
  EXPECT_TRUE(TTextUtil::parseTableDat(path, cols, nullptr, table, TLogger::INFO));
  return table;
}

// A fresh folder of this test's own.
std::string freshFolder(const char* tag) {
  std::string templ = ::testing::TempDir() + "presets_" + tag + "_XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  EXPECT_NE(::mkdtemp(buf.data()), nullptr);
  return buf.data();
}

std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.insert(n);
    }
    ::closedir(d);
  }
  return names;
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path.c_str(), std::ios::binary);
  out << text;
}

// Sets (or with null clears) an environment variable for one scope.
struct EnvSetting {
  std::string name;
  std::string old;
  bool had;
  EnvSetting(const char* n, const char* value) : name(n) {
    const char* o = std::getenv(n);
    had = o != nullptr;
    if (had) old = o;
    if (value)
      ::setenv(n, value, 1);
    else
      ::unsetenv(n);
  }
  ~EnvSetting() {
    if (had)
      ::setenv(name.c_str(), old.c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Rows by number

TEST(PresetRows, ByNumber) {
  struct {
    const char* row;
    int index;  // the data row that message 15 names
    const char* gain;
    const char* taps;
    const char* mode;
  } cases[] = {
      {"0", 0, "1.0", "0.1,0.2,0.3", "A"},  // a blank-separated cell is set as a comma list
      {"2", 2, "2.0", "0.4", "B"},          // the comment row counts as row 1
      {"3", 3, "3.0", "0.4", "\"C\""},      // "$" repeats the row above
      {"abc", 0, "1.0", "0.1,0.2,0.3", "A"},  // no digits reads as 0
      {"\" +2\"", 2, "2.0", "0.4", "B"},
  };
  const std::string file = DATA + "/rows.csv";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    Captured log;
    Preset p(presetParams(file, c.row));
    ASSERT_TRUE(p.run()) << p.fatal;
    EXPECT_EQ(p.stage().value("GAIN"), c.gain);
    EXPECT_EQ(p.stage().value("TAPS"), c.taps);
    EXPECT_EQ(p.stage().value("MODE"), c.mode);
    EXPECT_TRUE(log.has("I[012]: Loading data from " + file + "...\n")) << log.text();
    // The table named as given, not upper-cased (that name is no file here).
    EXPECT_TRUE(log.has("I[015]: Using parameters from preset/row " + std::to_string(c.index) +
                        " of table " + file + "...\n"))
        << log.text();
    EXPECT_FALSE(log.has(upper(file)));
    EXPECT_TRUE(log.has(std::string("I[016]: PST: set PST_GAIN to ") + c.gain + " ...\n"));
    // Columns no stage holds, and the model's own keys, are not set.
    EXPECT_FALSE(log.has("UNKNOWN_KEY"));
    EXPECT_FALSE(log.has("MDL_SAMP_INT"));
    EXPECT_EQ(p.model->getCfgText(TAMIModel::SAMP_INT), "1e-12");
  }
}

TEST(PresetRows, RowsThatDoNotExist) {
  struct {
    const char* row;
    const char* fatal;
  } cases[] = {
      {"1", "[027]: Row ID for pre-set table entry is invalid or no match"},  // comment row
      {"4", "[027]: Row ID for pre-set table entry is invalid or no match"},  // past the end
      {"99999999999", "[027]: Row ID for pre-set table entry is invalid or no match"},
      {"-3", "[029]: Multi rows match selected criteria: "},
      {"-99999999999", "[029]: Multi rows match selected criteria: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    Captured log;
    Preset p(presetParams(DATA + "/rows.csv", c.row));
    EXPECT_FALSE(p.run());
    EXPECT_EQ(p.fatal.find(std::string("F") + c.fatal), 0u) << p.fatal;
    EXPECT_EQ(p.stage().value("GAIN"), "");
    if (std::string(c.fatal).find("029") != std::string::npos) {
      // Message 29 carries the whole parameter text.
      EXPECT_NE(p.fatal.find(p.params), std::string::npos) << p.fatal;
    } else {
      EXPECT_TRUE(log.has("I[015]: Using parameters from preset/row ")) << log.text();
    }
  }
}

TEST(PresetRows, NeedsBothKeys) {
  const std::string file = DATA + "/rows.csv";
  for (const std::string& params :
       {"(m (MDL_SUB_MODS PST) (MDL_IDX_FILE " + file + "))",
        std::string("(m (MDL_SUB_MODS PST) (MDL_IDX_VALU 0))")}) {
    Captured log;
    Preset p(params);
    ASSERT_TRUE(p.run());
    EXPECT_FALSE(log.has("[012]")) << log.text();
    EXPECT_EQ(p.stage().value("GAIN"), "");
  }
}

TEST(PresetRows, TablesWithoutUsableRows) {
  const std::string dir = freshFolder("headless");
  struct {
    const char* text;
    const char* row;
  } cases[] = {
      {"# no header,x\nPST_GAIN,PST_MODE\n1,A\n", "0"},   // the first line is a comment
      {"# no header,x\nPST_GAIN,PST_MODE\n1,A\n", "-1"},
      {"", "0"},                                           // nothing at all
      {"\n\n", "-1"},
      {"PST_GAIN,PST_MODE\n", "0"},                        // a header and no rows
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string file = dir + "/t" + std::to_string(n++) + ".csv";
    writeText(file, c.text);
    Captured log;
    Preset p(presetParams(file, c.row, " (PST_MODE A)"));
    EXPECT_FALSE(p.run());
    EXPECT_EQ(p.fatal.find("F[027]: "), 0u) << p.fatal;
    EXPECT_EQ(p.stage().value("GAIN"), "");
    ::unlink(file.c_str());
  }
  ::rmdir(dir.c_str());
}

// ---------------------------------------------------------------------------------------------
// Owners of the keys

TEST(PresetOwners, Precedence) {
  Preset p("(m (MDL_SUB_MODS \"PST PST PST2\"))");
  const TPresetTable::OwnerMap owners = TPresetTable::buildOwners(p.model->getStages());
  TCfgObject* first = &p.stage(0);
  TCfgObject* firstSub = p.stage(0).sub();
  struct {
    const char* key;
    TCfgObject* owner;
  } cases[] = {
      {"PST_LAST", first},         // a stage's last key comes before its sub-configuration's
      {"PST_SHARED", firstSub},    // ... which come before the stage's other keys
      {"PST_SUBONLY", firstSub},
      {"PST_GAIN", first},         // the same keys in a later stage lose to the earlier one
      {"PST2_GAIN", &p.stage(2)},  // renamed by instance
      {"PST2_SHARED", p.stage(2).sub()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto it = owners.find(c.key);
    ASSERT_NE(it, owners.end());
    EXPECT_EQ(it->second, c.owner);
  }
  EXPECT_EQ(owners.count("MDL_SUB_MODS"), 0u);  // the model's own keys have no owner here
  EXPECT_EQ(owners.count("pst_gain"), 0u);      // names are compared exactly
}

TEST(PresetOwners, ValuesGoToTheirOwnersAndTheStringWins) {
  const std::string dir = freshFolder("owners");
  const std::string file = dir + "/owners.csv";
  writeText(file,
            "pst_gain,PST_SHARED,PST_LAST,PST_SUBONLY,PST_MODE,PST2_GAIN\n"
            "4.5,s1,l1,o1,A,7\n");
  Captured log;
  Preset p(presetParams(file, "0", " (PST_MODE Z)", "\"PST PST PST2\""));
  ASSERT_TRUE(p.run()) << p.fatal;
  TPresetStage& a = p.stage(0);
  TPresetStage& b = p.stage(1);
  TPresetStage& c = p.stage(2);
  EXPECT_EQ(a.value("GAIN"), "4.5");
  EXPECT_EQ(a.value("LAST"), "l1");
  EXPECT_EQ(a.value("SHARED"), "");
  EXPECT_EQ(a.sub()->value("PST_SHARED"), "s1");
  EXPECT_EQ(a.sub()->value("PST_SUBONLY"), "o1");
  EXPECT_EQ(a.sub()->value("PST_LAST"), "");
  EXPECT_EQ(b.value("GAIN"), "");  // the second PST holds the same names and gets nothing
  EXPECT_EQ(c.value("GAIN"), "7");
  // The string's own value wins over the table for a stage that took table values.
  EXPECT_EQ(a.value("MODE"), "Z");
  EXPECT_TRUE(log.has("I[016]: PST: set PST_MODE to A ...\n"));
  EXPECT_TRUE(log.has("I[016]: PSUB: set PST_SHARED to s1 ...\n"));
  // Every object that took values is initialised once more, the others not.
  EXPECT_EQ(a.inits, 2);
  EXPECT_EQ(a.sub()->inits, 2);
  EXPECT_EQ(b.inits, 1);
  EXPECT_EQ(b.sub()->inits, 1);
  EXPECT_EQ(c.inits, 2);
  EXPECT_EQ(c.sub()->inits, 1);
  ::unlink(file.c_str());
  ::rmdir(dir.c_str());
}

// ---------------------------------------------------------------------------------------------
// Rows by criteria

TEST(PresetCriteria, FindRow) {
  struct Case {
    const char* params;
    int result;
    std::vector<std::string> added;  // the interpolated row, when one is appended
  };
  const std::vector<Case> cases = {
      {"(m (PST_MODE A) (PST_FREQ 20))", 1, {}},
      {"(m (pst_mode \"B\") (Pst_Freq 10))", 2, {}},  // names in any case, quotes dropped
      // True matches the column's 1 on the second pass.
      {"(m (PST_MODE A) (PST_FLAG True))", 0, {}},
      {"(m (PST_MODE A) (PST_FLAG false))", 1, {}},
      // One criterion picks one row; the other's brackets are taken within it.
      {"(m (PST_NOTE q) (PST_FREQ 12))", 1, {}},
      // Below every value only hi is bracketed; above every value only lo.
      {"(m (PST_MODE A) (PST_FREQ 5))", 0, {}},
      {"(m (PST_MODE A) (PST_FREQ 25))", 1, {}},
      // Between two rows: the criterion cell holds the wanted text, the others interpolate.
      {"(m (PST_MODE B) (PST_FREQ 15))", 6, {"B", "15", "7", "1.1", "0.5", "NA"}},
      {"(m (PST_MODE C) (PST_FREQ 30))", 6, {"C", "30", "0.666667", "0.25", "1", "NA"}},
      // 20 matches rows of other modes exactly, so it is no axis, and nothing is left.
      {"(m (PST_MODE C) (PST_FREQ 20))", -1, {}},
      {"(m (PST_MODE C) (PST_FREQ \"32.5\"))", 6, {"C", "32.5", "0.75", "0.25", "1", "NA"}},
      // Several rows that no axis separates.
      {"(m (PST_MODE A))", -2, {}},
      {"(m (PST_FLAG 1))", -2, {}},
      // Rows that share the only bracketing value cannot be interpolated between.
      {"(m (PST_FREQ 5))", -2, {}},
      {"(m (PST_MODE C) (PST_TAPS 0.3))", -2, {}},
      {"(m (PST_FREQ 50))", 5, {}},
      // No row.
      {"(m (PST_MODE A) (PST_NOTE s))", -1, {}},
      {"(m (OTHER 1))", -1, {}},
      {"(m)", -1, {}},
      // A branch has no single value and matches no row.
      {"(m (PST_MODE (Usage In)) (PST_FREQ 20))", -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    TAMIParam tree;
    ASSERT_TRUE(tree.parseData(c.params));
    TPresetTable::RowTable table = readTable(DATA + "/criteria.csv");
    const size_t before = table.size();
    Preset p("(m)");
    EXPECT_EQ(p.model->findTblRow(&tree, table), c.result);
    if (c.added.empty()) {
      EXPECT_EQ(table.size(), before);
    } else {
      ASSERT_EQ(table.size(), before + 1);
      EXPECT_EQ(table.back(), c.added);
    }
  }
}

TEST(PresetCriteria, NumbersThatDoNotRead) {
  // A criterion that matches nothing becomes an axis, and its value must then be a number.
  TAMIParam tree;
  tree.parseData("(m (PST_MODE D))");
  TPresetTable::RowTable table = readTable(DATA + "/criteria.csv");
  EXPECT_THROW(TPresetTable::findRow(tree, table), std::string);
  // So must the axis cells of the rows it brackets.
  TPresetTable::RowTable bad = {{"PST_FREQ", "PST_GAIN"}, {"10", "1"}, {"x20", "2"}};
  tree.parseData("(m (PST_FREQ 15))");
  try {
    TPresetTable::findRow(tree, bad);
    ADD_FAILURE() << "no error raised";
  } catch (const std::string& text) {
    EXPECT_EQ(text, "x20");
  }
  // Through the parameter step the text ends in a fatal message.
  Captured log;
  Preset p(presetParams(DATA + "/criteria.csv", "-1", " (PST_MODE D)"));
  EXPECT_FALSE(p.run());
  EXPECT_NE(p.fatal.find("\"D\" does not read as a number"), std::string::npos) << p.fatal;
}

// A criterion's value or cell that does not read names the table, the criterion and the cell
// (its data row counts no comment row); an encrypted table's cell by its place alone.
TEST(PresetCriteria, RefusalsNameTheCell) {
  const std::string dir = freshFolder("cells");
  const std::string phrase = "cells-phrase";
  EnvSetting pass(TEncDecUtil::sPassPhraseVar, phrase.c_str());
  const std::string plain = dir + "/grid.csv", sealed = dir + "/grid.ENS";
  writeText(plain, "PST_FREQ,PST_GAIN\n10,1\n# a comment\nO20,SECRETGAIN\n30,3\n");
  ASSERT_TRUE(TEncDecUtil::encryptFileToFile(plain, sealed, phrase));
  struct {
    std::string file, more, fatal;
  } cases[] = {
      {plain, " (PST_FREQ 15)",
       "The preset table " + plain + " (MDL_IDX_FILE) cannot be searched by PST_FREQ: the cell "
       "\"O20\" in data row 2, column 1 does not read as a number"},
      {sealed, " (PST_FREQ 15)",
       "The encrypted preset table " + sealed + " (MDL_IDX_FILE) cannot be searched by PST_FREQ: "
       "the cell in data row 2, column 1 does not read as a number"},
      {sealed, " (PST_FREQ fifteen)",
       "The encrypted preset table " + sealed + " (MDL_IDX_FILE) cannot be searched by PST_FREQ: "
       "its value \"fifteen\" does not read as a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + c.more);
    Captured log;
    Preset p(presetParams(c.file, "-1", c.more));
    EXPECT_FALSE(p.run());
    EXPECT_EQ(p.fatal, "F[000]: " + c.fatal) << p.fatal;
    EXPECT_FALSE(log.has("SECRETGAIN"));
    EXPECT_EQ(log.has("O20"), c.file == plain);
  }
  // The same refusal from the search alone, whose error is the cell's text.
  TAMIParam tree;
  tree.parseData("(m (PST_FREQ 15))");
  TPresetTable::RowTable table = readTable(plain);
  try {
    TPresetTable::findRow(tree, table);
    ADD_FAILURE() << "no error raised";
  } catch (const TValueError& e) {
    EXPECT_EQ(static_cast<const std::string&>(e), "O20");
    EXPECT_EQ(e.message(), "The preset table (MDL_IDX_FILE) cannot be searched by PST_FREQ: the "
                           "cell \"O20\" in data row 2, column 1 does not read as a number");
  }
}

TEST(PresetCriteria, ThroughTheParameterStep) {
  struct {
    const char* more;
    bool ok;
    const char* fatal;
    const char* gain;
    const char* row;
  } cases[] = {
      {" (PST_MODE B) (PST_FREQ 15)", true, "", "7", "6"},
      {" (PST_MODE A) (PST_FREQ 20)", true, "", "3.0", "1"},
      {" (PST_MODE A)", false, "F[029]: Multi rows match selected criteria: (m ", "", ""},
      {" (PST_FREQ 5)", false, "F[029]: Multi rows match selected criteria: (m ", "", ""},
      {" (PST_MODE A) (PST_NOTE s)", false,
       "F[027]: Row ID for pre-set table entry is invalid or no match", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.more);
    Captured log;
    Preset p(presetParams(DATA + "/criteria.csv", "-1", c.more));
    EXPECT_EQ(p.run(), c.ok) << p.fatal;
    EXPECT_EQ(p.fatal.find(c.fatal), 0u) << p.fatal;
    EXPECT_EQ(p.stage().value("GAIN"), c.gain);
    if (c.ok) {
      EXPECT_TRUE(log.has(std::string("I[015]: Using parameters from preset/row ") + c.row + " "))
          << log.text();
    }
  }
}

// Bilinear and linear interpolation over a grid against scipy's RegularGridInterpolator
// (ref/make_interp_ref.py), for both row orders of the same grid.
TEST(PresetCriteria, GridAgainstReference) {
  std::ifstream ref((REF + "/interp_ref.txt").c_str());
  ASSERT_TRUE(ref.good());
  std::string line;
  int checked = 0;
  while (std::getline(ref, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::string amp, freq;
    double gain = 0, taps = 0;
    in >> amp >> freq >> gain >> taps;
    for (const char* grid : {"/grid_f.csv", "/grid_a.csv"}) {
      SCOPED_TRACE(line + " " + grid);
      TAMIParam tree;
      tree.parseData(("(m (PST_AMP " + amp + ") (PST_FREQ " + freq + "))").c_str());
      TPresetTable::RowTable table = readTable(DATA + grid);
      const int row = TPresetTable::findRow(tree, table);
      ASSERT_GE(row, 0);
      const TTextUtil::StrList& cells = table.at(row + 1);
      EXPECT_NEAR(std::stod(cells[2]), gain, 1e-5 * std::fabs(gain));
      EXPECT_NEAR(std::stod(cells[3]), taps, 1e-5 * std::fabs(taps));
      EXPECT_EQ(cells[4], "X");
      ++checked;
    }
  }
  EXPECT_EQ(checked, 20);
}

TEST(PresetCriteria, GridEdges) {
  struct {
    const char* params;
    int result;  // a data row of grid_f.csv, -2, or 9 for an appended row
    const char* gain;
  } cases[] = {
      {"(m (PST_AMP 3) (PST_FREQ 20))", 4, "15"},   // exact on both axes
      {"(m (PST_AMP 5) (PST_FREQ 50))", 8, "32"},   // beyond both ends: the corner row itself
      {"(m (PST_AMP 0) (PST_FREQ 0))", 0, "2"},
      // Beyond one end of the first axis and between rows of the second: the two rows stand
      // at one place of the first axis, along which the line would run.
      {"(m (PST_AMP 5) (PST_FREQ 25))", -2, ""},
      {"(m (PST_AMP 2) (PST_FREQ 15))", 9, "8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    TAMIParam tree;
    tree.parseData(c.params);
    TPresetTable::RowTable table = readTable(DATA + "/grid_f.csv");
    const int row = TPresetTable::findRow(tree, table);
    EXPECT_EQ(row, c.result);
    if (row >= 0) {
      EXPECT_EQ(table.at(row + 1)[2], c.gain);
    }
  }
}

TEST(PresetCriteria, FourRowsOnOneLineOfTheSecondAxis) {
  // Both pairs of rows lie at the same value of the second axis: no plane runs through them.
  TPresetTable::RowTable table = {{"PST_AMP", "PST_FREQ", "PST_GAIN", "PST_NOTE"},
                                  {"1", "10", "1", "a"},
                                  {"3", "10", "2", "b"},
                                  {"1", "10", "3", "c"},
                                  {"3", "10", "4", "d"}};
  TAMIParam tree;
  tree.parseData("(m (PST_AMP 2) (PST_FREQ 15))");
  EXPECT_EQ(TPresetTable::findRow(tree, table), -2);
  EXPECT_EQ(table.size(), 5u);
}

// ---------------------------------------------------------------------------------------------
// Where the table is found

TEST(PresetFile, LibraryFolder) {
  struct {
    std::string more;
    std::string file;
    bool ok;
    std::string log;    // a line that must have been logged
    std::string fatal;  // the beginning of the fatal text
  } cases[] = {
      // Not found as given: looked for by its name in the library folder.
      {" (DLL_PATH " + DATA + ")", "elsewhere/rows.csv", true,
       "I[012]: Loading data from " + DATA + "/rows.csv...", ""},
      {" (MDL_DLL_PATH " + DATA + "/)", "C:\\models\\rows.csv", true,
       "I[012]: Loading data from " + DATA + "/rows.csv...", ""},
      {" (DLL_PATH " + DATA + ")", "elsewhere/missing.csv", false, "",
       "F[022]: File " + DATA + "/missing.csv does not exist and can't be loaded."},
      // Without a library folder the name is kept, and reading it fails.
      {"", "elsewhere/missing.csv", false,
       "E[022]: File elsewhere/missing.csv does not exist and can't be loaded.",
       "can not find specified file elsewhere/missing.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + c.more);
    Captured log;
    Preset p(presetParams(c.file, "0", c.more));
    EXPECT_EQ(p.run(), c.ok) << p.fatal;
    if (!c.log.empty()) {
      EXPECT_TRUE(log.has(c.log)) << log.text();
    }
    if (!c.fatal.empty()) {
      EXPECT_NE(p.fatal.find(c.fatal), std::string::npos) << p.fatal;
    }
    EXPECT_EQ(p.stage().value("GAIN"), c.ok ? "1.0" : "");
  }
}

// ---------------------------------------------------------------------------------------------
// Encrypted tables

TEST(PresetEncrypted, SuffixTest) {
  struct {
    const char* name;
    bool encrypted;
  } cases[] = {
      {"t.ENS", true},     {"t.ens", true},      {"dir/t.Ens", true}, {"t.ENS.ENS", true},
      {"a.ens/t.ENS", true}, {"t.ENS.csv", false}, {"t.ens.bak", false}, {"ENS", false},
      {".ENS", true},      {"tENS", false},      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(TPresetTable::isEncrypted(c.name), c.encrypted) << c.name;
}

TEST(PresetEncrypted, DecryptedInMemoryOnly) {
  const std::string work = freshFolder("enc");
  const std::string tmp = freshFolder("enctmp");
  EnvSetting tmpdir("TMPDIR", tmp.c_str());
  const std::string phrase = "k3y-phr4se";
  const std::string file = work + "/rows.Ens";
  ASSERT_TRUE(TEncDecUtil::encryptFileToFile(DATA + "/rows.csv", file, phrase));
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  const std::set<std::string> here = entries(cwd);

  struct {
    const char* phrase;
    bool ok;
    const char* fatal;
  } cases[] = {
      {"k3y-phr4se", true, ""},
      {"k3y-phr4sf", false,
       "The preset table %s cannot be decrypted: DataDecryptor: cannot decrypt message with "
       "this passphrase"},
      {nullptr, false, "The encrypted preset table %s cannot be read without the pass phrase"},
      {"", false, "The encrypted preset table %s cannot be read without the pass phrase"},
  };
  // While the values are applied, the clear table exists nowhere on disk: not in the
  // temporary folder, not where we run, not beside the table.
  int probed = 0;
  TPresetStage::sProbe = [&]() {
    ++probed;
    EXPECT_TRUE(entries(tmp).empty());
    EXPECT_EQ(entries(cwd), here);
    EXPECT_EQ(entries(work), std::set<std::string>{"rows.Ens"});
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phrase ? c.phrase : "(unset)");
    EnvSetting pass(TEncDecUtil::sPassPhraseVar, c.phrase);
    Captured log;
    Preset p(presetParams(file, "2"));
    EXPECT_EQ(p.run(), c.ok) << p.fatal;
    EXPECT_EQ(p.stage().value("GAIN"), c.ok ? "2.0" : "");
    if (!c.ok) {
      std::string want = c.fatal;
      want.replace(want.find("%s"), 2, file);
      EXPECT_NE(p.fatal.find(want), std::string::npos) << p.fatal;
    } else {
      EXPECT_TRUE(log.has("of table " + file + "...")) << log.text();
    }
    // No clear copy is left behind, neither in the temporary folder nor where we run.
    EXPECT_TRUE(entries(tmp).empty());
    EXPECT_EQ(entries(cwd), here);
    EXPECT_EQ(entries(work), std::set<std::string>{"rows.Ens"});
    EXPECT_EQ(log.text().find(phrase), std::string::npos);  // the phrase is never logged
  }
  TPresetStage::sProbe = nullptr;
  EXPECT_EQ(probed, 1);

  // A damaged file ends the step as well; a temporary folder that cannot be used does not
  // matter, none is needed.
  {
    EnvSetting pass(TEncDecUtil::sPassPhraseVar, phrase.c_str());
    std::string hex;
    {
      std::ifstream in(file.c_str());
      in >> hex;
    }
    hex[hex.size() / 2] = hex[hex.size() / 2] == 'A' ? 'B' : 'A';
    const std::string damaged = work + "/damaged.ens";
    writeText(damaged, hex);
    Captured log;
    Preset p(presetParams(damaged, "0"));
    EXPECT_FALSE(p.run());
    EXPECT_NE(p.fatal.find("cannot be decrypted"), std::string::npos) << p.fatal;
    EXPECT_TRUE(entries(tmp).empty());
    ::unlink(damaged.c_str());
  }
  {
    EnvSetting pass(TEncDecUtil::sPassPhraseVar, phrase.c_str());
    EnvSetting nowhere("TMPDIR", (work + "/no/such/folder").c_str());
    Captured log;
    Preset p(presetParams(file, "0"));
    EXPECT_TRUE(p.run()) << p.fatal;
    EXPECT_EQ(p.stage().value("GAIN"), "1.0");
  }
  ::unlink(file.c_str());
  ::rmdir(work.c_str());
  ::rmdir(tmp.c_str());
}

TEST(PresetEncrypted, CriteriaOnAnEncryptedTable) {
  const std::string work = freshFolder("enccrit");
  const std::string tmp = freshFolder("enccrittmp");
  EnvSetting tmpdir("TMPDIR", tmp.c_str());
  EnvSetting pass(TEncDecUtil::sPassPhraseVar, "another one");
  const std::string file = work + "/criteria.ENS";
  ASSERT_TRUE(TEncDecUtil::encryptFileToFile(DATA + "/criteria.csv", file, "another one"));
  Captured log;
  Preset p(presetParams(file, "-1", " (PST_MODE B) (PST_FREQ 15)"));
  ASSERT_TRUE(p.run()) << p.fatal;
  EXPECT_EQ(p.stage().value("TAPS"), "1.1");
  EXPECT_TRUE(entries(tmp).empty());
  ::unlink(file.c_str());
  ::rmdir(work.c_str());
  ::rmdir(tmp.c_str());
}

namespace {

// A preset stage that repeats its values the way stages do: a line naming its mode, and its
// amplitude read as a number (which raises the text when it is none).
class TEchoStage : public TPresetStage {
public:
  TEchoStage() : TPresetStage("PTH") {}
  TEchoStage(const std::string& name, const TAMIParam* tree, TAMIModel* owner)
      : TPresetStage("PTH", name, tree, owner) {}
  TSubStage* clone(const std::string& name, const TAMIParam* tree,
                   TAMIModel* owner) const override {
    return new TEchoStage(name, tree, owner);
  }
  bool setup() override {
    TLogger::getInstance()->logMsg(TLogger::INFO, "[000]: PTH: mode %s, taps %s",
                                   value("MODE").c_str(), value("TAPS").c_str());
    return TDouble::valueOf(value("AMP")) > 0.0;
  }
};

TSubStage* makeEchoPTH() { return new TEchoStage(); }

// The host's side of AMI_Init: the parameter text, one impulse column and the texts it gets
// back; the same handle and msg pointer serve a second AMI_Init.
struct Host {
  std::vector<char> text;
  std::vector<double> impulse;
  void* handle = nullptr;
  char* out = nullptr;
  char* msg = nullptr;
  explicit Host(const std::string& params) : text(params.begin(), params.end()), impulse(8, 0.0) {
    text.push_back('\0');
    impulse[0] = 1.0;
  }
  long init() {
    return AMI_Init(impulse.data(), 8, 0, 1e-12, 32e-12, text.data(), &out, &handle, &msg);
  }
};

using scratch::readAll;

}  // namespace

// The values of an encrypted table reach no line of the log or msg, no call record of the
// model or of a proxy stage, and no AMI_parameters_out: the keys set are named, their values
// are not, and a stage repeating a value shows "(hidden)". A plain table shows them all.
TEST(PresetEncrypted, ValuesNeverShown) {
  ASSERT_TRUE(TAMIModel::addStageType("PTH", makeEchoPTH));
  const std::string dir = freshFolder("hidden");
  const std::string phrase = "hide-these";
  EnvSetting pass(TEncDecUtil::sPassPhraseVar, phrase.c_str());
  const std::string plain = dir + "/pth.csv", sealed = dir + "/pth.ENS";
  writeText(plain, "PTH_GAIN,PTH_TAPS,PTH_MODE,PTH_AMP\n-0.0731,3.1416 2.7183,SECRETMODE,0.0417\n"
                   "-0.0731,3.1416,SECRETMODE,SECRETAMP\n");
  ASSERT_TRUE(TEncDecUtil::encryptFileToFile(plain, sealed, phrase));
  const std::vector<std::string> secrets = {"0.0731", "3.1416", "2.7183", "SECRETMODE",
                                            "0.0417", "SECRETAMP"};
  struct {
    const char* row;
    bool encrypted;
    long result;
    std::vector<std::string> lines;  // in msg
  } cases[] = {
      {"0", false, 1,
       {"I[016]: PTH: set PTH_GAIN to -0.0731 ...\n", "I[016]: PTH: set PTH_TAPS to 3.1416,2.7183 ...\n",
        "I[000]: PTH: mode SECRETMODE, taps 3.1416,2.7183\n"}},
      {"0", true, 1,
       {"I[016]: PTH: set PTH_GAIN to (hidden) ...\n", "I[016]: PTH: set PTH_TAPS to (hidden) ...\n",
        "I[016]: PTH: set PTH_MODE to (hidden) ...\n", "I[000]: PTH: mode (hidden), taps (hidden)\n"}},
      {"1", false, 0, {"\"SECRETAMP\""}},
      {"1", true, 0, {"\"(hidden)\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.encrypted ? "encrypted" : "plain") + " row " + c.row);
    const std::string rec = freshFolder("hiddenrec");
    const std::string params = "(m (MDL_SUB_MODS PTH PROXY) (MDL_IDX_FILE " +
                               (c.encrypted ? sealed : plain) + ") (MDL_IDX_VALU " + c.row +
                               ") (MDL_INP_SAVE " + rec + ") (KRVPROXY_INIT_SAVE " + rec +
                               "/proxy.txt))";
    Host host(params);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const long r = host.init();
    std::string text = host.msg ? host.msg : "";
    // A second AMI_Init records the first one's msg, which the host hands back.
    if (host.handle) {
      EXPECT_EQ(host.init(), 1);
      if (host.out) text += host.out;
    }
    std::string console = testing::internal::GetCapturedStderr();
    console += testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, c.result);
    for (const std::string& line : c.lines) EXPECT_NE(text.find(line), std::string::npos) << text;
    std::string records;
    for (const std::string& name : entries(rec)) records += readAll(rec + "/" + name);
    if (c.result == 1) {
      EXPECT_NE(records.find("# msg"), std::string::npos);
    }
    if (c.encrypted) {
      for (const std::string& secret : secrets) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in msg:\n" << text;
        EXPECT_EQ(console.find(secret), std::string::npos) << secret << " in the log";
        EXPECT_EQ(records.find(secret), std::string::npos) << secret << " in a record";
      }
    }
    EXPECT_EQ(AMI_Close(host.handle), c.result);
    std::system(("rm -rf '" + rec + "'").c_str());
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

// ---------------------------------------------------------------------------------------------
// Through the entry points: the preset lines reach msg, and a failure returns 0.

namespace {
TSubStage* makePresetPTH() { return new TPresetStage("PTH"); }
}  // namespace

TEST(PresetEntry, MessagesInMsg) {
  ASSERT_TRUE(TAMIModel::addStageType("PTH", makePresetPTH));
  const std::string dir = freshFolder("entry");
  const std::string file = dir + "/pth.csv";
  writeText(file, "PTH_GAIN,PTH_TAPS\n0.5,1 2\n");
  struct {
    const char* row;
    long result;
    const char* line;
  } cases[] = {
      {"0", 1, "I[016]: PTH: set PTH_TAPS to 1,2 ...\n"},
      {"5", 0, "F[027]: Row ID for pre-set table entry is invalid or no match\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    std::string params = "(m (MDL_SUB_MODS PTH) (MDL_IDX_FILE " + file + ") (MDL_IDX_VALU " +
                         c.row + "))";
    Host host(params);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const long r = host.init();
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, c.result);
    ASSERT_NE(host.msg, nullptr);
    const std::string text = host.msg;
    EXPECT_NE(text.find("I[012]: Loading data from " + file + "...\n"), std::string::npos) << text;
    EXPECT_NE(text.find("I[015]: Using parameters from preset/row "), std::string::npos) << text;
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    EXPECT_EQ(host.handle == nullptr, c.result == 0);  // a failed AMI_Init leaves nothing behind
    EXPECT_EQ(AMI_Close(host.handle), c.result);
  }
  ::unlink(file.c_str());
  ::rmdir(dir.c_str());
}
