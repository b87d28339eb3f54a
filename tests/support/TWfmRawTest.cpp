/*
 * Tests the raw waveform writer and reader together with the exported functions parseRawFile,
 * getRawXYData and deleteRawRdr, which share one reader through cRawRdr. The helpers build raw
 * files byte by byte: a header of "Name: value" lines ending in "Binary:", then each point as
 * 8-byte doubles in host byte order, x first. The tests cover a round trip, complex data with CRLF
 * headers, files holding more than one block, malformed and truncated input, reuse of a reader,
 * and a match against ngspice output when ngspice is installed. One test reads a file whose name
 * another thread keeps swapping. TearDown calls deleteRawRdr so that one test's shared reader
 * never reaches the next.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "TLogger.h"
#include "TRawReader.h"
#include "TRawWriter.h"
#include "TWfmMemory.h"

using namespace KRV;
namespace fs = std::filesystem;

namespace {

// A folder of its own for each test, removed afterwards.
class RawFiles : public ::testing::Test {
protected:
  void SetUp() override {
    mDir = fs::path(::testing::TempDir()) /
           ("wfmraw_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(mDir);
    TLogger::reset();
    TLogger::getInstance()->setAMIStream(&mLog);
  }
  void TearDown() override {
    // parseRawFile leaves its reader in cRawRdr; it is dropped here before the folder goes.
    deleteRawRdr();
    TLogger::getInstance()->setAMIStream(nullptr);
    std::error_code ec;
    fs::remove_all(mDir, ec);
  }
  std::string path(const std::string& name) const { return (mDir / name).string(); }

  fs::path mDir;
  std::ostringstream mLog;
};

// Each line is followed by eol; the CRLF test passes "\r\n" so that each CR counts in the header
// length.
std::string header(const std::vector<std::string>& lines, const std::string& eol = "\n") {
  std::string text;
  for (const std::string& l : lines) text += l + eol;
  return text;
}

// The double's bytes are copied as they are in memory, so the file uses the host byte order.
void putDouble(std::string& bytes, double v) {
  char b[8];
  std::memcpy(b, &v, 8);
  bytes.append(b, 8);
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Header of a real file with time and the given signals, n points.
std::string realHeader(const std::vector<std::string>& sigs, int n, const std::string& eol = "\n") {
  // No. Variables counts time as well, so {"a", "b"} gives 3, and time is variable 0.
  std::vector<std::string> lines = {"Title: test", "Date: today", "Plotname: Transient Analysis",
                                    "Flags: real", "No. Variables: " + std::to_string(sigs.size() + 1),
                                    "No. Points: " + std::to_string(n), "Variables:", "\t0\ttime\ttime"};
  for (std::size_t i = 0; i < sigs.size(); ++i)
    lines.push_back("\t" + std::to_string(i + 1) + "\t" + sigs[i] + "\tvoltage");
  lines.push_back("Binary:");
  return header(lines, eol);
}

// Points (t, a, b) with t = i ps, a = i, b = -2 i + offset.
std::string realBlock(int n, double offset = 0) {
  // Each point takes 24 bytes, so n points take 24 n; with offset 1000, b at point 3 is -6 + 1000
  // = 994.
  std::string bytes;
  for (int i = 0; i < n; ++i) {
    putDouble(bytes, i * 1e-12);
    putDouble(bytes, i);
    putDouble(bytes, -2.0 * i + offset);
  }
  return bytes;
}

}  // namespace

TEST_F(RawFiles, WriterAndReaderRoundTrip) {
  const int n = 50;
  std::vector<double> x(n), a(n), b(n);
  for (int i = 0; i < n; ++i) {
    x[i] = i * 2.5e-12;
    a[i] = std::sin(0.1 * i);
    b[i] = 1e-300 * i - 7.25;
  }
  {
    // The waveform lives in its own scope, so it is destroyed before the caller's arrays are
    // checked at the lines after it.
    TWfmMemory<double*> wave(nullptr);
    wave.mNumPnts = n;
    wave.mXData = x.data();
    // addWvmData returns 1 for the first signal and 2 for the second.
    EXPECT_EQ(wave.addWvmData(a.data(), "v(out)"), 1);
    EXPECT_EQ(wave.addWvmData(b.data(), "i(v1)"), 2);
    TRawWriter writer;
    // The rate is written as a "Baudrate:" line, printed as 2.8e+10 in the header checked below.
    writer.mBaudRate = 28e9;
    ASSERT_TRUE(writer.writeData(&wave, path("rt.raw")));
  }
  EXPECT_EQ(x[3], 3 * 2.5e-12);  // the caller's arrays survive the in-memory waveform
  EXPECT_EQ(a[1], std::sin(0.1));

  const std::string text = readFile(path("rt.raw"));
  // The header runs up to and including "Binary:\n", whose 8 bytes the + 8 adds.
  const std::string head = text.substr(0, text.find("Binary:\n") + 8);
  EXPECT_EQ(head.rfind("Title: Raw waveform by Talvix\nDate: ", 0), 0u);
  EXPECT_NE(head.find("\nPlotname: Talvix analysis\nFlags: real\nNo. Variables: 3\nNo. Points: 50\n"
                      "Baudrate: 2.8e+10\nVariables:\n\t0\tTIME\tTIME\n\t1\tv(out)\tVOLT\n\t2\ti(v1)\tVOLT\n"),
            std::string::npos);
  // After the header come exactly n points of three doubles, with no padding.
  EXPECT_EQ(text.size(), head.size() + n * 3 * 8);

  TRawReader reader(path("rt.raw"), nullptr);
  ASSERT_EQ(reader.mNumPnts, n);
  EXPECT_TRUE(reader.mComplete);
  EXPECT_EQ(reader.mXName, "TIME");
  EXPECT_EQ(reader.mYType, "Val");
  EXPECT_EQ(reader.mBaudRate, 28e9);
  // mHeadLen is the byte offset where the data starts.
  EXPECT_EQ(reader.mHeadLen, static_cast<int64_t>(head.size()));
  ASSERT_EQ(reader.mSigNames, (std::vector<std::string>{"v(out)", "i(v1)"}));
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(reader.mXData[i], x[i]);
    ASSERT_EQ(reader.mYData[0][i], a[i]);
    ASSERT_EQ(reader.mYData[1][i], b[i]);
  }
}

TEST_F(RawFiles, WriterNamesTheXAxis) {
  double x[] = {0, 5e8, 1e9}, y[] = {1, 2, 3};
  struct Case { const char* xName; int n; const char* written; };
  const Case cases[] = {{"Hz", 3, "freq"}, {"time", 3, "TIME"}, {"Hz", 0, "HZ"}, {"volt", 1, "VOLT"}};
  for (const Case& c : cases) {
    TWfmMemory<double*> wave;
    wave.mNumPnts = c.n;
    wave.mXData = x;
    wave.mXName = c.xName;
    wave.addWvmData(y, "s");
    TRawWriter writer;
    ASSERT_TRUE(writer.writeData(&wave, path("x.raw")));
    EXPECT_NE(readFile(path("x.raw")).find(std::string("\t0\t") + c.written + "\t" + c.written + "\n"),
              std::string::npos)
        << c.xName << " " << c.n;
  }
  TRawWriter writer;
  EXPECT_FALSE(writer.writeData(nullptr, path("none.raw")));
  EXPECT_FALSE(fs::exists(path("none.raw")));
  TWfmMemory<double*> wave;
  wave.mNumPnts = 3;
  wave.mXData = x;
  wave.addWvmData(nullptr, "missing");
  EXPECT_FALSE(writer.writeData(&wave, path("hole.raw")));
  EXPECT_FALSE(writer.writeData(&wave, path("no/such/dir/a.raw")));
}

TEST_F(RawFiles, ComplexValuesAndCrlfHeaders) {
  // AC data: every variable, the x axis included, is 16 bytes (its imaginary half skipped).
  std::string bytes = header({"Title: ac", "Flags: CompLex", "No. Variables: 2", "No. Points: 3",
                              "Variables:", "\t0\tfrequency\tfrequency", "\t1\tv(out)\tvoltage", "Binary:"},
                             "\r\n");
  const std::size_t headLen = bytes.size();
  // Each point takes 32 bytes: the real and imaginary frequency, then the real and imaginary
  // v(out).
  for (int i = 0; i < 3; ++i) {
    putDouble(bytes, 1e6 * (i + 1));
    putDouble(bytes, 99);  // imaginary part of the frequency
    putDouble(bytes, 0.5 * i);
    putDouble(bytes, -0.25 * i);
  }
  writeFile(path("ac.raw"), bytes);
  TRawReader reader;
  ASSERT_TRUE(reader.parseData(path("ac.raw")));
  EXPECT_EQ(reader.mHeadLen, static_cast<int64_t>(headLen));  // each CR counts in the length
  EXPECT_EQ(reader.mXName, "frequency");
  // A complex signal turns into two names, with _REAL and _IMAG added, while mCplxFlags keeps one
  // flag for each signal in the file.
  ASSERT_EQ(reader.mSigNames, (std::vector<std::string>{"v(out)_REAL", "v(out)_IMAG"}));
  ASSERT_EQ(reader.mYData.size(), 2u);
  EXPECT_EQ(reader.mCplxFlags, std::vector<bool>{true});
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(reader.mXData[i], 1e6 * (i + 1));
    EXPECT_EQ(reader.mYData[0][i], 0.5 * i);
    EXPECT_EQ(reader.mYData[1][i], -0.25 * i);
  }

  // Through the exported functions: v( selects the real part, with-next adds the imaginary.
  ASSERT_NE(parseRawFile(path("ac.raw").c_str()), nullptr);
  double* out[3] = {};
  int points = 0;
  char name[] = "v(";
  char* names[] = {name};
  // The return value counts the x array and the selected arrays, 2 here; with the third argument
  // 1, the next array is added as well, which gives 3.
  EXPECT_EQ(getRawXYData(out, &points, 0, 1, names, 0), 2);
  EXPECT_EQ(points, 3);
  // The output holds pointers into the reader's own arrays; they are not copies.
  EXPECT_EQ(out[1], cRawRdr->mYData[0]);
  EXPECT_EQ(getRawXYData(out, &points, 1, 1, names, 0), 3);
  EXPECT_EQ(out[2], cRawRdr->mYData[1]);
  EXPECT_EQ(out[2][2], -0.5);
}

TEST_F(RawFiles, CompletionAndFurtherBlocks) {
  // This header is for 4 points of a and b, so the block holds 96 bytes of data.
  const std::string head = realHeader({"a", "b"}, 4);
  struct Case { std::size_t extra; bool complete; };
  // With 100 zero bytes after the block the file counts as read in full; with 101 it does not, and
  // with none it does.
  for (const Case& c : {Case{100, true}, Case{101, false}, Case{0, true}}) {
    SCOPED_TRACE(c.extra);
    writeFile(path("tail.raw"), head + realBlock(4) + std::string(c.extra, '\0'));
    TRawReader reader;
    ASSERT_TRUE(reader.parseData(path("tail.raw")));
    EXPECT_EQ(reader.mComplete, c.complete);
    if (!c.complete) {
      // No whole block one header length on: the read ends, it does not loop.
      EXPECT_FALSE(reader.parseData());
      EXPECT_TRUE(reader.mComplete);
    }
  }

  // Two plots of one shape, one after the other: the second block is one header length on.
  writeFile(path("two.raw"), head + realBlock(4) + head + realBlock(4, 1000));
  ASSERT_NE(parseRawFile(path("two.raw").c_str()), nullptr);
  double* out[3] = {};
  int points = 0;
  char a[] = "a", b[] = "b";
  char* names[] = {b, a};
  // The last argument picks the block: 0 is the first plot.
  ASSERT_EQ(getRawXYData(out, &points, 0, 2, names, 0), 3);
  EXPECT_EQ(out[1][3], -6.0);  // b first: selection order
  EXPECT_EQ(out[2][3], 3.0);
  ASSERT_EQ(getRawXYData(out, &points, 0, 2, names, 1), 3);
  // Block 1 is the second plot: b at point 3 is -6 + 1000 = 994.
  EXPECT_EQ(out[1][3], 994.0);
  EXPECT_TRUE(cRawRdr->mComplete);
  // Once the reader is complete, asking for a further block gives -1.
  EXPECT_EQ(getRawXYData(out, &points, 0, 2, names, 1), -1);
  // Reading the file again after completion starts at its first block.
  ASSERT_TRUE(cRawRdr->parseData(path("two.raw")));
  EXPECT_EQ(cRawRdr->mYData[1][3], -6.0);
}

TEST_F(RawFiles, ExportedFunctionsWithoutAReader) {
  double* out[2] = {};
  // -7 marks points as untouched: the failing calls below must not write it.
  int points = -7;
  char name[] = "v";
  char* names[] = {name};
  // The calls below run with no shared reader at all.
  deleteRawRdr();
  EXPECT_EQ(getRawXYData(out, &points, 0, 1, names, 0), -1);
  EXPECT_EQ(getRawXYData(out, &points, 0, 1, names, 1), -1);
  EXPECT_EQ(points, -7);
  EXPECT_EQ(parseRawFile(path("missing.raw").c_str()), nullptr);
  // A failed parseRawFile leaves cRawRdr null.
  EXPECT_EQ(cRawRdr, nullptr);
  EXPECT_EQ(parseRawFile(nullptr), nullptr);
  deleteRawRdr();  // twice is harmless

  writeFile(path("one.raw"), realHeader({"a", "b"}, 2) + realBlock(2));
  ASSERT_NE(parseRawFile(path("one.raw").c_str()), nullptr);
  // A null output array, point count or name list each gives -1.
  EXPECT_EQ(getRawXYData(nullptr, &points, 0, 1, names, 0), -1);
  EXPECT_EQ(getRawXYData(out, nullptr, 0, 1, names, 0), -1);
  EXPECT_EQ(getRawXYData(out, &points, 0, 1, nullptr, 0), -1);
  char none[] = "zz";
  char* unknown[] = {none};
  EXPECT_EQ(getRawXYData(out, &points, 1, 1, unknown, 0), 1);  // x only
  EXPECT_EQ(points, 2);
}

TEST_F(RawFiles, MalformedFilesFailCleanly) {
  const std::string good = realHeader({"a", "b"}, 8) + realBlock(8);
  const std::size_t headLen = realHeader({"a", "b"}, 8).size();
  struct Case { const char* what; std::string bytes; };
  // Each case must fail, among them counts too large for an int, a complex flag after the variable
  // list and lines of 17 MiB (17 << 20 bytes).
  std::vector<Case> cases = {
      {"empty", ""},
      {"header only, no Binary line", header({"Title: t", "No. Variables: 2", "No. Points: 3", "Variables:",
                                              "\t0\ttime\ttime", "\t1\tv\tvoltage"})},
      {"ASCII values", header({"No. Variables: 2", "No. Points: 1", "Variables:", "\t0\ttime\ttime",
                               "\t1\tv\tvoltage", "Values:", "0\t0", "\t1"})},
      {"two blanks before the count", header({"No. Variables:  2", "No. Points: 1", "Variables:",
                                              "\t0\ttime\ttime", "\t1\tv\tvoltage", "Binary:"}) +
                                           std::string(16, '\0')},
      {"no points", realHeader({"a"}, 0)},
      {"point count beyond the file", realHeader({"a", "b"}, 99999999) + realBlock(8)},
      {"point count beyond int", header({"No. Variables: 2", "No. Points: 99999999999999999999",
                                         "Variables:", "\t0\ttime\ttime", "\t1\tv\tv", "Binary:"})},
      {"variable count beyond int", header({"No. Variables: 3000000000", "No. Points: 1", "Binary:"})},
      {"bad baud rate", header({"Baudrate: fast", "No. Variables: 2", "No. Points: 1", "Variables:",
                                "\t0\ttime\ttime", "\t1\tv\tv", "Binary:"}) + std::string(16, '\0')},
      {"complex flag after the variables",
       header({"No. Variables: 2", "No. Points: 1", "Variables:", "\t0\ttime\ttime", "\t1\tv\tv",
               "Flags: complex", "Binary:"}) + std::string(32, '\0')},
      {"garbage", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18) + std::string(3000, '\xa5')},
      {"a first line of 17 MiB", std::string(17 << 20, 'a') + "\n"},
      {"a header of 17 MiB without Binary",
       header({"No. Variables: 2", "No. Points: 1"}) + std::string(17 << 20, '\n')},
  };
  // The cuts fall inside the header, inside the "Binary:" line, at its end, one byte into the
  // data, 5 bytes into the fifth point and one byte short of the end; a file missing even its last
  // byte is refused rather than read with fewer points.
  for (std::size_t cut : {std::size_t(5), headLen - 3, headLen, headLen + 1, headLen + 24 * 4 + 5,
                          good.size() - 1})
    cases.push_back({"truncated", good.substr(0, cut)});

  // Each bad file is tried through parseRawFile, getRawXYData and a TRawReader; each must fail,
  // log the file name and leave no reader or x array.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(c.bytes.size()) + " bytes");
    writeFile(path("bad.raw"), c.bytes);
    mLog.str("");
    EXPECT_EQ(parseRawFile(path("bad.raw").c_str()), nullptr);
    EXPECT_EQ(cRawRdr, nullptr);
    EXPECT_NE(mLog.str().find("bad.raw"), std::string::npos) << "no message naming the file";
    double* out[3] = {};
    int points = 0;
    char name[] = "a";
    char* names[] = {name};
    EXPECT_EQ(getRawXYData(out, &points, 0, 1, names, 1), -1);
    TRawReader reader;
    EXPECT_FALSE(reader.parseData(path("bad.raw")));
    EXPECT_EQ(reader.mXData, nullptr);
    // A later parseData without a name must also fail after a failed read.
    EXPECT_FALSE(reader.parseData());
  }
  // The full file reads.
  writeFile(path("bad.raw"), good);
  EXPECT_NE(parseRawFile(path("bad.raw").c_str()), nullptr);

  // A device behind the name is refused before a byte of it is read.
  std::remove(path("bad.raw").c_str());
  // The name now leads to /dev/zero, a device that never ends.
  ASSERT_EQ(symlink("/dev/zero", path("bad.raw").c_str()), 0);
  mLog.str("");
  EXPECT_EQ(parseRawFile(path("bad.raw").c_str()), nullptr);
  EXPECT_NE(mLog.str().find("bad.raw: is not a regular file (a FIFO, a device or a socket)"),
            std::string::npos)
      << mLog.str();
}

TEST_F(RawFiles, ReaderReusedForAnotherFileOfTheSameSize) {
  writeFile(path("p.raw"), realHeader({"a", "b"}, 3) + realBlock(3));
  // Both files have the same byte count, but different names and values.
  writeFile(path("q.raw"), realHeader({"c", "d"}, 3) + realBlock(3, 50));
  TRawReader reader;
  ASSERT_TRUE(reader.parseData(path("p.raw")));
  ASSERT_TRUE(reader.parseData(path("q.raw")));
  EXPECT_EQ(reader.mSigNames, (std::vector<std::string>{"c", "d"}));
  // b at point 0 is -0 + 50, so 50 here proves the values came from q.raw.
  EXPECT_EQ(reader.mYData[1][0], 50.0);
}

namespace {

// The "Values:" section of an ASCII raw file: one vector per point.
std::vector<std::vector<double>> asciiValues(const std::string& path, int vars) {
  std::ifstream in(path);
  std::string line;
  // Lines are skipped up to the one starting with "Values:".
  while (std::getline(in, line) && line.rfind("Values:", 0) != 0) {
  }
  std::vector<std::vector<double>> points;
  std::string token;
  std::vector<double> point;
  while (in >> token) {
    // A token that opens a point, equals the number of points read so far and has no '.' is taken
    // as the point's index and skipped; for example, "3" before the fourth point.
    if (point.empty() && points.size() == static_cast<std::size_t>(std::atoi(token.c_str())) &&
        token.find('.') == std::string::npos) {
      in >> token;  // the point's index comes before its x value
    }
    point.push_back(std::strtod(token.c_str(), nullptr));
    // A point is done once it has one value for each variable.
    if (static_cast<int>(point.size()) == vars) {
      points.push_back(point);
      point.clear();
    }
  }
  return points;
}

}  // namespace

TEST_F(RawFiles, ReadsNgspiceOutput) {
  const char* ngspice = "/usr/bin/ngspice";
  // Without ngspice the test is skipped rather than failed.
  if (access(ngspice, X_OK) != 0) GTEST_SKIP() << "ngspice is not installed";
  // An RC low pass with R = 1k and C = 1p, so tau = 1 ns, driven by a pulse with 10 ps edges.
  writeFile(path("rc.sp"),
            "rc low pass\n"
            "V1 in 0 PULSE(0 1 0 10p 10p 1n 2n)\n"
            "R1 in out 1k\n"
            "C1 out 0 1p\n"
            ".tran 10p 3n\n"
            ".end\n");
  const std::string dir = mDir.string();
  const std::string run = std::string("cd '") + dir + "' && " + ngspice + " -b -n -r bin.raw rc.sp > bin.log 2>&1";
  ASSERT_EQ(std::system(run.c_str()), 0) << readFile(path("bin.log"));
  // The same netlist is run a second time, with SPICE_ASCIIRAWFILE=1, for a text raw file to
  // compare against.
  const std::string runAscii = std::string("cd '") + dir + "' && SPICE_ASCIIRAWFILE=1 " + ngspice +
                               " -b -n -r txt.raw rc.sp > txt.log 2>&1";
  ASSERT_EQ(std::system(runAscii.c_str()), 0) << readFile(path("txt.log"));

  ASSERT_NE(parseRawFile(path("bin.raw").c_str()), nullptr) << mLog.str();
  EXPECT_EQ(cRawRdr->mXName, "time");
  EXPECT_EQ(cRawRdr->mSigNames, (std::vector<std::string>{"v(in)", "v(out)", "i(v1)"}));
  EXPECT_TRUE(cRawRdr->mComplete);
  double* out[3] = {};
  int points = 0;
  char vout[] = "v(out)";
  char* names[] = {vout};
  ASSERT_EQ(getRawXYData(out, &points, 1, 1, names, 0), 3);  // v(out) and i(v1) after it

  // There are four variables: time, v(in), v(out) and i(v1), so ref[i][2] is v(out) and ref[i][3]
  // is i(v1).
  std::vector<std::vector<double>> ref = asciiValues(path("txt.raw"), 4);
  ASSERT_EQ(static_cast<int>(ref.size()), points);
  ASSERT_GT(points, 100);
  int atOneNs = 0;
  for (int i = 0; i < points; ++i) {
    // Time is compared with a tolerance relative to its size, while the other values use fixed
    // tolerances.
    ASSERT_NEAR(out[0][i], ref[i][0], 1e-14 * std::fabs(ref[i][0]) + 1e-30) << i;
    ASSERT_NEAR(out[1][i], ref[i][2], 1e-14) << i;
    ASSERT_NEAR(out[2][i], ref[i][3], 1e-18) << i;
    // This ends as the last point at or before 1 ns.
    if (out[0][i] <= 1e-9) atOneNs = i;
  }
  // The RC output (tau = 1 ns) charges along 1 - exp(-t / tau) during the first pulse.
  const double t = out[0][atOneNs] - 5e-12;  // the 10 ps rise counts half
  // At about 1 ns the output should be near 1 - exp(-1), about 0.632, within 0.01.
  EXPECT_NEAR(out[1][atOneNs], 1 - std::exp(-t / 1e-9), 0.01);
}

// A raw file whose name a thread exchanges without pause with another raw file of other points
// and values: every read gives the one file or the other, its header and its data together,
// never the header of one and the data of the other.
TEST_F(RawFiles, HeaderAndDataComeFromOneFile) {
  const std::string name = path("w.raw"), other = path("alt.raw");
  writeFile(name, realHeader({"a", "b"}, 100) + realBlock(100, 0));
  writeFile(other, realHeader({"a", "b"}, 200) + realBlock(200, 7));
  // The first exchange checks that the file system supports it; it also swaps the files once,
  // which the test does not mind.
  if (renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) != 0)
    GTEST_SKIP() << "the file system cannot exchange two names";
  std::atomic<bool> stop(false);
  // The thread swaps the two names over and over until stop is set.
  std::thread swapper([&]() {
    while (!stop) renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
  });
  int first = 0, second = 0, mixed = 0;
  // Up to 3000 reads, stopping at the first one that mixes the two files.
  for (int i = 0; i < 3000 && mixed == 0; ++i) {
    TRawReader reader;
    // A read that fails is not counted either way.
    if (!reader.parseData(name)) continue;
    // b at point 0 is 0 in the 100-point file and 7 in the 200-point file, so it tells which
    // file's data came with the header.
    const double b0 = reader.mYData.size() == 2 ? reader.mYData[1][0] : -1.0;
    if (reader.mNumPnts == 100 && b0 == 0.0)
      ++first;
    else if (reader.mNumPnts == 200 && b0 == 7.0)
      ++second;
    else
      ++mixed;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(mixed, 0) << first << " of the one, " << second << " of the other";
  // Both files must have been seen, so the swapping really took place during the reads.
  EXPECT_GT(first, 0);
  EXPECT_GT(second, 0);
}
