/*
 * Tests the CSV writer and reader, the registry that picks a reader by file name, and how the CSV
 * and raw writers deal with a link at the output name and with a waveform missing an array. Each
 * test builds a small TWfmMemory waveform over local arrays and writes it into a temporary folder
 * for that test. It then compares the bytes or parses them back with a reader. The fixture sends
 * logger output to a string stream so tests can search messages for the file name. Because the CSV
 * delimiter and the reader registry are shared by the whole process, the fixture puts both back
 * after each test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>
#include <unistd.h>

#include "TCsvReader.h"
#include "TCsvWriter.h"
#include "TLogger.h"
#include "TRawReader.h"
#include "TRawWriter.h"
#include "TTr0Reader.h"
#include "TWfmMemory.h"

using namespace KRV;
namespace fs = std::filesystem;

namespace {

class WfmFiles : public ::testing::Test {
protected:
  void SetUp() override {
    // The folder name carries the process id and the test name, so concurrent test processes and
    // different tests never write into one folder.
    mDir = fs::path(::testing::TempDir()) /
           ("wfmcsv_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(mDir);
    TLogger::reset();
    // From here on, logger messages collect in mLog; tests empty it with str("") before a case and
    // then search it.
    TLogger::getInstance()->setAMIStream(&mLog);
  }
  void TearDown() override {
    // The delimiter is process-wide (see CsvWriterFormatsAndDelimiter, which sets ';'), so it is
    // reset here; otherwise later tests expecting commas would fail.
    TCsvWriter::setDelim(',');
    // Empties the static registry filled by regReader, so that one test's registrations do not
    // reach the next.
    TWfmReader<double*>::sRdrVect.clear();
    TLogger::getInstance()->setAMIStream(nullptr);
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(mDir, ec);
  }
  std::string path(const std::string& name) const { return (mDir / name).string(); }
  std::string write(const std::string& name, const std::string& text) {
    std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    out << text;
    return path(name);
  }
  std::string read(const std::string& name) {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path mDir;
  std::ostringstream mLog;
};

}  // namespace

TEST_F(WfmFiles, CsvWriterFormatsAndDelimiter) {
  // These values show the number format: six significant digits, so 0.000123456789 is written
  // 0.000123457 and 1234567 is written 1.23457e+06.
  double x[] = {1e-10, 0.000123456789, 1234567};
  double a[] = {0.1, 100, -2.5e-300};
  double b[] = {1, 2, 3};
  TWfmMemory<double*> wave;
  wave.mNumPnts = 3;
  wave.mXData = x;
  // The name holds the delimiter itself; the expected header shows it written as a_b, so the
  // column count stays right.
  wave.addWvmData(a, "a,b");
  wave.addWvmData(b, "c");
  TCsvWriter writer;
  ASSERT_TRUE(writer.writeData(&wave, path("w.csv")));
  // The first header cell is X-Axis, and each row holds x followed by the signals in the order
  // they were added.
  EXPECT_EQ(read("w.csv"), "X-Axis,a_b,c\n1e-10,0.1,1\n0.000123457,100,2\n1.23457e+06,-2.5e-300,3\n");

  TCsvWriter::setDelim(';');
  TCsvWriter other;  // the delimiter is the process's, not the writer's
  ASSERT_TRUE(other.writeData(&wave, path("s.txt")));
  // Only the header and the first row are compared, which is enough to see the new delimiter.
  EXPECT_EQ(read("s.txt").substr(0, 24), "X-Axis;a_b;c\n1e-10;0.1;1");

  // A null waveform is refused before any file is created.
  EXPECT_FALSE(writer.writeData(nullptr, path("n.csv")));
  EXPECT_FALSE(fs::exists(path("n.csv")));
  EXPECT_FALSE(writer.writeData(&wave, path("no/dir/x.csv")));
}

TEST_F(WfmFiles, CsvRoundTripAndReaderRules) {
  double x[] = {0, 1e-12, 2e-12, 3e-12};
  double y[] = {0.5, -0.25, 1e-3, 42};
  TWfmMemory<double*> wave;
  wave.mNumPnts = 4;
  wave.mXData = x;
  wave.addWvmData(y, "v(out)");
  ASSERT_TRUE(TCsvWriter().writeData(&wave, path("rt.csv")));
  // The constructor that takes a path parses at once, so mNumPnts is already set when it returns.
  TCsvReader reader(path("rt.csv"), nullptr);
  ASSERT_EQ(reader.mNumPnts, 4);
  EXPECT_EQ(reader.mSigNames, std::vector<std::string>{"v(out)"});
  EXPECT_EQ(reader.mXName, "TIME");  // the header's x name is not taken
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(reader.mXData[i], x[i]);
    EXPECT_EQ(reader.mYData[0][i], y[i]);
  }

  // Each case gives the text, whether parsing succeeds and the point count expected; a file needs
  // at least two data rows, and every row must fill every header column with a number.
  struct Case { const char* text; bool ok; int points; };
  const Case cases[] = {
      {"t,a\n0,1\n", false, 0},                        // one data line
      {"t,a\n0,1\n1,2\n", true, 2},
      {"t,a\n0,1\n1,2\n\n\n", true, 2},                // blank lines at the end
      {"t,a\n0,1\n\n1,2\n", true, 2},                  // and between rows
      {"t,a\n0,1.5e-9V\n1e-12 s,2\n", true, 2},        // trailing text after a number
      {"t\n0\n1\n", false, 0},                         // no signal column
      {"\n0,1\n1,2\n", false, 0},                      // blank header
      {"t,a,b\n0,1,2\n1,2\n", false, 0},               // a row shorter than the header
      {"t,a\n0,abc\n1,2\n", false, 0},                 // not a number
      {"t,a\n0,\n1,2\n", false, 0},                    // empty cell
      {"", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write("c.csv", c.text);
    // A fresh reader for each case, so no state carries over from the case before.
    TCsvReader r;
    mLog.str("");
    EXPECT_EQ(r.parseData(path("c.csv")), c.ok);
    EXPECT_EQ(r.mNumPnts, c.points);
    if (!c.ok) {
      EXPECT_NE(mLog.str().find("c.csv"), std::string::npos);
      // A failed parse leaves no x array behind.
      EXPECT_EQ(r.mXData, nullptr);
    }
  }
  // The first data row reads (text after the number is allowed), the second does not.
  write("c.csv", "t,a\n0,1.5e-9V\n1,abc\n");
  TCsvReader bad;
  mLog.str("");
  EXPECT_FALSE(bad.parseData(path("c.csv")));
  // Rows and columns count from 1, the header row is not counted, and the column's header name is
  // quoted.
  EXPECT_NE(mLog.str().find(": data row 2, column 2 (\"a\"): the cell \"abc\" does not read as a "
                            "number"),
            std::string::npos)
      << mLog.str();

  // A reused reader holds only the last file's names and arrays.
  write("three.csv", "t,a,b,c\n0,1,2,3\n1,4,5,6\n");
  write("one.csv", "t,z\n0,7\n1,8\n2,9\n");
  // One reader parses a three-signal file and then a one-signal file, so anything kept from the
  // first would show.
  TCsvReader again;
  ASSERT_TRUE(again.parseData(path("three.csv")));
  ASSERT_TRUE(again.parseData(path("one.csv")));
  EXPECT_EQ(again.mSigNames, std::vector<std::string>{"z"});
  ASSERT_EQ(again.mYData.size(), 1u);
  EXPECT_EQ(again.mYData[0][2], 9.0);
}

TEST_F(WfmFiles, RegistryPicksTheReaderByFileName) {
  TRawReader raw;
  TTr0Reader tr0;
  TCsvReader csv;
  // Before any registration, buildReader gives null even for a .raw name.
  EXPECT_EQ(TWfmReader<double*>::buildReader(path("a.raw"), nullptr, false), nullptr);  // empty
  TWfmReader<double*>::regReader(raw);
  TWfmReader<double*>::regReader(tr0);
  // The order is raw, HSPICE, CSV; the cases below show the choice follows the last extension
  // whatever its case: a.raw.csv goes to the CSV reader.
  TWfmReader<double*>::regReader(csv);

  // A raw file, the same bytes under a CSV name, and a CSV file.
  double x[] = {0, 1, 2};
  double y[] = {3, 4, 5};
  TWfmMemory<double*> wave;
  wave.mNumPnts = 3;
  wave.mXData = x;
  wave.addWvmData(y, "v");
  ASSERT_TRUE(TRawWriter().writeData(&wave, path("a.RAW")));
  ASSERT_TRUE(TCsvWriter().writeData(&wave, path("a.raw.csv")));
  ASSERT_TRUE(TCsvWriter().writeData(&wave, path("b.TXT")));

  // A null type means no reader is expected, either because the file is missing or because no
  // registered reader takes the extension, as with .dat.
  struct Case { std::string file; const std::type_info* type; };
  const Case cases[] = {{"a.RAW", &typeid(TRawReader)},   {"a.raw.csv", &typeid(TCsvReader)},
                        {"b.TXT", &typeid(TCsvReader)},    {"missing.tr0", nullptr},
                        {"missing.raw", nullptr},          {"a.dat", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TWfmReader<double*>* r = TWfmReader<double*>::buildReader(path(c.file), nullptr, false);
    if (!c.type) {
      EXPECT_EQ(r, nullptr);
      continue;
    }
    ASSERT_NE(r, nullptr);
    // typeid on the dereferenced pointer gives the dynamic type, so this checks which reader class
    // was built.
    EXPECT_EQ(typeid(*r), *c.type);
    EXPECT_EQ(r->mNumPnts, 3);
    EXPECT_EQ(r->mYData[0][2], 5.0);
    // Readers from buildReader are released through destroy.
    TWfmReader<double*>::destroy(r);
  }

  // The lazy flag reaches the reader; an HSPICE name with a file that is not one gives null.
  write("junk.tr0", "not a waveform");
  EXPECT_EQ(TWfmReader<double*>::buildReader(path("junk.tr0"), nullptr, true), nullptr);
  TWfmReader<double*>* lazy = TWfmReader<double*>::buildReader(path("a.RAW"), nullptr, true);
  ASSERT_NE(lazy, nullptr);
  EXPECT_TRUE(lazy->mLazyRead);
  delete lazy;

  // The in-memory waveform has no patterns and reads nothing.
  EXPECT_TRUE(wave.getExtVec().empty());
  EXPECT_FALSE(wave.parseData(path("a.RAW")));
  TWfmReader<double*>* empty = wave.clone(nullptr);
  EXPECT_EQ(empty->mNumPnts, 0);
  delete empty;
  // The readers registered above are local to this test, so the registry is emptied before they go
  // out of scope.
  TWfmReader<double*>::sRdrVect.clear();
}

// Both writers put a new file in place of a link planted at the name (the linked file stays
// as it was), and say why a file cannot be written: a waveform that lacks an array for its
// points is refused with a line naming the kind of file.
TEST_F(WfmFiles, WritersReplaceAPlantedLink) {
  double x[] = {0.0, 1e-12, 2e-12};
  double y[] = {0.5, -0.25, 1.0};
  TWfmMemory<double*> wave(nullptr);
  wave.mNumPnts = 3;
  wave.mXData = x;
  wave.addWvmData(y, "v");
  // hole has a null second array, which both writers must refuse.
  TWfmMemory<double*> hole(nullptr);
  hole.mNumPnts = 3;
  hole.mXData = x;
  hole.addWvmData(y, "v");
  hole.addWvmData(nullptr, "missing");
  const TCsvWriter csv;
  const TRawWriter raw;
  struct {
    const TWfmWriter<double*>* writer;
    const char* name;
    const char* kind;
  } cases[] = {{&csv, "out.csv", "CSV"}, {&raw, "out.raw", "Raw"}};
  // The file the links point to; its content must stay as written here.
  const std::string victim = write("victim", "not to be overwritten\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The output name starts as a symbolic link to victim.
    fs::create_symlink(victim, path(c.name));
    ASSERT_TRUE(c.writer->writeData(&wave, path(c.name))) << c.writer->lastError();
    EXPECT_EQ(read("victim"), "not to be overwritten\n");
    // symlink_status does not follow links, so a regular file here means the link itself was
    // replaced.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path(c.name))));
    TWfmReader<double*>* back = nullptr;
    TCsvReader csvReader(nullptr);
    TRawReader rawReader(nullptr);
    // The reader that matches the writer's format reads the new file back.
    back = c.writer == &csv ? static_cast<TWfmReader<double*>*>(&csvReader) : &rawReader;
    ASSERT_TRUE(back->parseData(path(c.name)));
    ASSERT_EQ(back->mNumPnts, 3);
    EXPECT_EQ(back->mYData[0][1], -0.25);

    EXPECT_FALSE(c.writer->writeData(&wave, path("none/") + c.name));
    // lastError holds the system's text for the failed open.
    EXPECT_EQ(c.writer->lastError(), "No such file or directory");
    EXPECT_FALSE(c.writer->writeData(nullptr, path(c.name)));
    mLog.str("");
    EXPECT_FALSE(c.writer->writeData(&hole, path("hole_") + c.name));
    EXPECT_EQ(c.writer->lastError(), "the waveform lacks its value arrays");
    // The log line begins with the kind of file (CSV or Raw) and the full path, and says nothing
    // was written.
    EXPECT_NE(mLog.str().find(std::string(c.kind) + " file " + path("hole_") + c.name +
                              ": the waveform lacks its value arrays; nothing written"),
              std::string::npos)
        << mLog.str();
  }
  // Only victim, out.csv and out.raw are left, so none of the refused writes left a file.
  EXPECT_EQ(std::distance(fs::directory_iterator(mDir), fs::directory_iterator()), 3);
}
