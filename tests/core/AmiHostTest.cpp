// The simulator stand-in run as a program on the built library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <cryptopp/zlib.h>

#include "TCsvReader.h"
#include "TRawReader.h"
#include "TRawWriter.h"
#include "TWfmMemory.h"

using namespace KRV;

namespace {

std::string folder(const char* tag) {
  std::string dir = ::testing::TempDir() + "amihost_" + tag + "_" + std::to_string(getpid());
  EXPECT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
  return dir;
}

int runIn(const std::string& cwd, const std::string& cmd, const std::string& log) {
  const std::string line = "cd '" + cwd + "' && " + cmd + " > '" + log + "' 2>&1";
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runHost(const std::string& args, const std::string& log) {
  return runIn(".", std::string("'") + AMIHOST_EXE + "' " + args, log);
}

std::string lib() { return std::string("--lib '") + KORVEL_AMI_LIB + "'"; }
std::string probe() { return std::string("--lib '") + AMIHOST_PROBE + "'"; }

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A PNG picture of 8-bit RGB or RGBA pixels, not interlaced, as matplotlib writes it: its
// pixels, RGB, rows from the top, and its text entries.
struct Picture {
  size_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
  std::map<std::string, std::string> text;
  const uint8_t* at(size_t column, size_t row) const { return &rgb[3 * (row * width + column)]; }
};

uint32_t bigEndian(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint32_t crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xffffffffu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

// Reads path into pic; the reason when it is no whole picture of that kind.
std::string readPicture(const std::string& path, Picture& pic) {
  const std::string file = readText(path);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(file.data());
  if (file.size() < 8 || file.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return "no PNG signature";
  std::string packed;
  int channels = 0;
  bool ended = false;
  for (size_t at = 8; !ended;) {
    if (at + 12 > file.size()) return "a chunk cut short";
    const uint32_t length = bigEndian(p + at);
    if (length > file.size() - at - 12) return "a chunk cut short";
    const std::string type = file.substr(at + 4, 4);
    const uint8_t* data = p + at + 8;
    if (crc32(p + at + 4, length + 4) != bigEndian(data + length)) return type + ": bad CRC";
    if (type == "IHDR") {
      if (length != 13) return "IHDR of " + std::to_string(length) + " bytes";
      pic.width = bigEndian(data);
      pic.height = bigEndian(data + 4);
      channels = data[9] == 6 ? 4 : data[9] == 2 ? 3 : 0;
      if (data[8] != 8 || !channels || data[12] != 0) return "not 8-bit RGB(A), not interlaced";
    } else if (type == "IDAT") {
      packed.append(reinterpret_cast<const char*>(data), length);
    } else if (type == "tEXt") {
      const std::string entry(reinterpret_cast<const char*>(data), length);
      const size_t nul = entry.find('\0');
      if (nul != std::string::npos) pic.text[entry.substr(0, nul)] = entry.substr(nul + 1);
    } else if (type == "IEND") {
      ended = true;
    }
    at += 12 + length;
  }
  if (!channels) return "no IHDR";
  std::string raw;
  try {
    CryptoPP::StringSource(packed, true,
                           new CryptoPP::ZlibDecompressor(new CryptoPP::StringSink(raw)));
  } catch (const CryptoPP::Exception& e) {
    return std::string("pixels: ") + e.what();
  }
  const size_t stride = pic.width * channels;
  if (raw.size() != pic.height * (stride + 1)) return "pixels of the wrong size";
  // Each row's filter undone against the row above (zeros above the first).
  std::vector<uint8_t> prior(stride, 0), row(stride);
  pic.rgb.resize(3 * pic.width * pic.height);
  for (size_t r = 0; r < pic.height; ++r) {
    const uint8_t filter = raw[r * (stride + 1)];
    const uint8_t* in = reinterpret_cast<const uint8_t*>(raw.data()) + r * (stride + 1) + 1;
    for (size_t i = 0; i < stride; ++i) {
      const int a = i >= size_t(channels) ? row[i - channels] : 0, b = prior[i];
      const int c = i >= size_t(channels) ? prior[i - channels] : 0;
      int predicted = 0;
      switch (filter) {
        case 0: break;
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        case 3: predicted = (a + b) / 2; break;
        case 4: {
          const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
          predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: return "row " + std::to_string(r) + ": filter " + std::to_string(filter);
      }
      row[i] = static_cast<uint8_t>(in[i] + predicted);
    }
    for (size_t x = 0; x < pic.width; ++x)
      for (int k = 0; k < 3; ++k) pic.rgb[3 * (r * pic.width + x) + k] = row[x * channels + k];
    prior.swap(row);
  }
  return ended ? "" : "no IEND";
}

// A panel of the eye picture as its entry gives it ("columns c0 c1 rows r0 r1 volts v0 v1"):
// its columns, and two rows from the top edge with the voltages there.
struct Panel {
  double c0 = 0, c1 = 0, r0 = 0, r1 = 0, v0 = 0, v1 = 0;
};

bool panelOf(const Picture& pic, const std::string& name, Panel& p) {
  const auto entry = pic.text.find("Eye " + name);
  return entry != pic.text.end() &&
         std::sscanf(entry->second.c_str(), "columns %lf %lf rows %lf %lf volts %lf %lf", &p.c0,
                     &p.c1, &p.r0, &p.r1, &p.v0, &p.v1) == 6 &&
         p.c0 >= 0 && p.c1 <= pic.width && p.c0 + 10 < p.c1 && p.r0 != p.r1;
}

// The rows in which pixels of the given test run unbroken over at least `run` of the panel's
// columns.
template <class Test>
std::vector<size_t> rowsWithRuns(const Picture& pic, const Panel& p, size_t run, Test test) {
  std::vector<size_t> rows;
  for (size_t r = 0; r < pic.height; ++r) {
    size_t longest = 0, now = 0;
    for (size_t x = static_cast<size_t>(p.c0); x < static_cast<size_t>(p.c1); ++x) {
      now = test(pic.at(x, r)) ? now + 1 : 0;
      longest = std::max(longest, now);
    }
    if (longest >= run) rows.push_back(r);
  }
  return rows;
}

// The voltage at which the panel shows a level mark of the given colour: the mean of the
// pixel rows in which that colour runs over at least 30 columns, each row at its pixel's
// centre. NaN without a mark.
double markVolts(const Picture& pic, const Panel& p, const uint8_t colour[3]) {
  const std::vector<size_t> rows = rowsWithRuns(pic, p, 30, [&](const uint8_t* px) {
    return px[0] == colour[0] && px[1] == colour[1] && px[2] == colour[2];
  });
  if (rows.empty()) return NAN;
  double centre = 0.0;
  for (size_t r : rows) centre += (r + 0.5) / rows.size();
  return p.v0 + (centre - p.r0) * (p.v1 - p.v0) / (p.r1 - p.r0);
}

}  // namespace

// A CSV channel with an aggressor through an empty chain, the file in either convention: the
// model gets the columns in 1/s and returns them unchanged, and the GetWave input is the
// pattern convolved with the victim's per-sample taps.
TEST(AmiHost, ImpulseFileInEitherUnits) {
  const std::string dir = folder("units");
  writeText(dir + "/params.txt", "(host_rx (MDL_SUB_MODS ))\n");
  // x step 1e-11 s; victim taps (0.5, 0.25, 0.25), aggressor taps (0.1, -0.1, 0).
  const double taps[] = {0.5, 0.25, 0.25}, aggressor[] = {0.1, -0.1, 0.0}, dt = 1e-11;
  struct {
    const char* file;
    const char* units;
  } cases[] = {
      {"time,v,a\n0,0.5,0.1\n1e-11,0.25,-0.1\n2e-11,0.25,0\n", " --impulse-units sample"},
      {"time,v,a\n0,5e10,1e10\n1e-11,2.5e10,-1e10\n2e-11,2.5e10,0\n", ""},
      {"time,v,a\n0,5e10,1e10\n1e-11,2.5e10,-1e10\n2e-11,2.5e10,0\n", " --impulse-units 1/s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    writeText(dir + "/ch.csv", c.file);
    const int code = runHost(lib() + " --params '" + dir + "/params.txt' --impulse '" + dir +
                                 "/ch.csv'" + c.units +
                                 " --bit-time 4e-11 --bits 8 --pattern 0011 --block 5 --out '" +
                                 dir + "/out'",
                             dir + "/log.txt");
    ASSERT_EQ(code, 0) << readText(dir + "/log.txt");

    TCsvReader init;
    ASSERT_TRUE(init.parseData(dir + "/out/init_out.csv"));
    ASSERT_EQ(init.mSigNames, (std::vector<std::string>{"victim_in", "victim_out",
                                                        "aggressor1_in", "aggressor1_out"}));
    ASSERT_EQ(init.mNumPnts, 3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(init.mYData[0][i], taps[i] / dt, 1e-15 * taps[i] / dt);
      EXPECT_NEAR(init.mYData[2][i], aggressor[i] / dt, 1e-15 / dt);
      EXPECT_EQ(init.mYData[1][i], init.mYData[0][i]);
      EXPECT_EQ(init.mYData[3][i], init.mYData[2][i]);
    }

    // Pattern 0011 at 4 samples per bit: -0.5 for 8 samples, +0.5 for 8, repeated.
    TCsvReader wave;
    ASSERT_TRUE(wave.parseData(dir + "/out/getwave_out.csv"));
    ASSERT_EQ(wave.mNumPnts, 32);
    for (int n = 0; n < 32; ++n) {
      double want = 0.0;
      for (int k = 0; k < 3 && k <= n; ++k) want += taps[k] * (((n - k) / 8) % 2 ? 0.5 : -0.5);
      EXPECT_NEAR(wave.mYData[0][n], want, 1e-12) << n;
      EXPECT_EQ(wave.mYData[1][n], wave.mYData[0][n]);
    }
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

// A one-tap channel of gain one shows the PRBS-7 bits themselves: period 127, 64 ones per
// period, and every bit the XOR of the bits 6 and 7 before it (x^7 + x^6 + 1). Raw files in
// and out.
TEST(AmiHost, Prbs7ThroughRawFiles) {
  const std::string dir = folder("raw");
  std::vector<double> x = {0.0}, h = {1.0 / 5e-11};
  TWfmMemory<double*> ch(nullptr);
  ch.mNumPnts = 1;
  ch.mXData = x.data();
  ch.addWvmData(h.data(), "v");
  ASSERT_TRUE(TRawWriter().writeData(&ch, dir + "/ch.raw"));
  const int code = runHost(lib() + " --impulse '" + dir + "/ch.raw' --bit-time 1e-10 "
                               "--samples-per-bit 2 --bits 300 --format raw --out '" + dir + "/out'",
                           dir + "/log.txt");
  ASSERT_EQ(code, 0);
  TRawReader wave(dir + "/out/getwave_out.raw", nullptr);
  ASSERT_EQ(wave.mNumPnts, 600);
  ASSERT_EQ(wave.mSigNames.size(), 2u);
  std::vector<int> bits;
  for (int n = 0; n < 600; n += 2) {
    EXPECT_NEAR(std::fabs(wave.mYData[0][n]), 0.5, 1e-12) << n;
    bits.push_back(wave.mYData[0][n] > 0.0);
  }
  int ones = 0;
  for (int n = 0; n < 127; ++n) ones += bits[n];
  EXPECT_EQ(ones, 64);
  for (size_t n = 7; n < bits.size(); ++n) EXPECT_EQ(bits[n], bits[n - 6] ^ bits[n - 7]) << n;
  for (size_t n = 127; n < bits.size(); ++n) EXPECT_EQ(bits[n], bits[n - 127]);
  EXPECT_DOUBLE_EQ(wave.mXData[1], 5e-11);
  std::system(("rm -rf '" + dir + "'").c_str());
}

// What a model relies on: the impulse samples it gets, summed and times the sample interval,
// are the channel's DC gain, for the made channel and for files in either convention.
TEST(AmiHost, TheModelGetsTheDcGain) {
  const std::string dir = folder("gain");
  writeText(dir + "/taps.csv", "time,v\n0,0.125\n2e-12,0.5\n4e-12,0.25\n");
  writeText(dir + "/persec.csv", "time,v\n0,6.25e10\n2e-12,2.5e11\n4e-12,1.25e11\n");
  struct {
    std::string args;
    const char* gain;
  } cases[] = {
      {"", "probe: dc_gain 1 "},
      {"--channel-tau 3e-11 --samples-per-bit 32", "probe: dc_gain 1 "},
      {"--impulse '" + dir + "/taps.csv' --impulse-units sample", "probe: dc_gain 0.875 "},
      {"--impulse '" + dir + "/persec.csv'", "probe: dc_gain 0.875 "},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(runHost(probe() + " " + c.args + " --bits 16 --out '" + dir + "/out'",
                      dir + "/log.txt"),
              0)
        << c.args;
    EXPECT_TRUE(has(readText(dir + "/log.txt"), c.gain)) << c.args << "\n"
                                                         << readText(dir + "/log.txt");
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

// clock_times holds one entry per bit of the block plus a few, as hosts allot it: a model
// that keeps to it gives its clocks without a word; one that writes an entry per sample, or
// never ends the list with -1, is reported.
TEST(AmiHost, ClockTimesSizedAsHostsDo) {
  const std::string dir = folder("clocks");
  const char* const past = "wrote past the clock_times entries a host allocates";
  const char* const unended = "did not end clock_times with -1";
  struct {
    const char* params;
    bool past, unended;
    long clocks;
  } cases[] = {
      {"(probe (clocks per_bit))", false, false, 24},
      {"(probe (clocks per_sample))", true, false, 24 * 4},
      {"(probe)", false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    writeText(dir + "/params.txt", c.params);
    // Blocks of 30 samples at 4 per bit do not fall on bit boundaries.
    ASSERT_EQ(runHost(probe() + " --params '" + dir + "/params.txt' --bit-time 1e-10 "
                                "--samples-per-bit 4 --bits 24 --block 30 --out '" + dir + "/out'",
                      dir + "/log.txt"),
              0);
    const std::string log = readText(dir + "/log.txt");
    EXPECT_EQ(has(log, past), c.past) << log;
    EXPECT_EQ(has(log, unended), c.unended) << log;
    TCsvReader clocks;
    if (c.clocks == 0) {
      EXPECT_TRUE(has(log, "clock_times.csv (0 points")) << log;
      continue;
    }
    ASSERT_TRUE(clocks.parseData(dir + "/out/clock_times.csv"));
    ASSERT_EQ(clocks.mNumPnts, c.clocks);
    if (c.past) continue;
    for (long k = 0; k < c.clocks; ++k) EXPECT_NEAR(clocks.mYData[0][k], k * 1e-10, 1e-22) << k;
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

// Every number of the CSV files reads back as the double the host had: times far from zero
// keep their last digits (past 4e-7 s in 25 ps steps, six digits would merge neighbours).
TEST(AmiHost, CsvNumbersReadBackExactly) {
  const std::string dir = folder("digits");
  writeText(dir + "/params.txt", "(probe (clocks per_bit))");
  ASSERT_EQ(runHost(probe() + " --params '" + dir + "/params.txt' --bit-time 1e-10 "
                              "--samples-per-bit 4 --bits 5000 --block 4096 --out '" + dir +
                        "/out'",
                    dir + "/log.txt"),
            0)
      << readText(dir + "/log.txt");
  const double dt = 1e-10 / 4;
  TCsvReader wave, clocks;
  ASSERT_TRUE(wave.parseData(dir + "/out/getwave_out.csv"));
  ASSERT_EQ(wave.mNumPnts, 20000);
  for (int i = 0; i < wave.mNumPnts; ++i) ASSERT_EQ(wave.mXData[i], i * dt) << i;
  ASSERT_TRUE(clocks.parseData(dir + "/out/clock_times.csv"));
  ASSERT_EQ(clocks.mNumPnts, 5000);
  // The probe's clocks: the edge half a bit before the middle sample of each bit.
  for (int k = 0; k < clocks.mNumPnts; ++k)
    ASSERT_EQ(clocks.mYData[0][k], static_cast<double>(4 * k + 2) * dt - 1e-10 / 2.0) << k;
  std::system(("rm -rf '" + dir + "'").c_str());
}

// The receiver example reports the eye and the bit errors its README states, with its channel
// file read per sample as committed and with the same channel written in 1/s, and draws the
// eyes it measured.
TEST(AmiHost, ReceiverExampleReportsItsDocumentedFigures) {
  const std::string dir = folder("example");
  const std::string top = SOURCE_TOP;
  const std::string example = top + "/examples/rx_ctle_dfe";
  std::string promised;
  {
    std::istringstream readme(readText(example + "/README.md"));
    for (std::string line; std::getline(readme, line);)
      if (line.compare(0, 12, "rx_ctle_dfe:") == 0) promised += line + "\n";
  }
  ASSERT_FALSE(promised.empty());

  std::string args = readText(example + "/rx.args");
  while (!args.empty() && (args.back() == '\n' || args.back() == ' ')) args.pop_back();
  // The same channel in 1/s, with every digit a double holds.
  TCsvReader taps;
  ASSERT_TRUE(taps.parseData(example + "/channel.csv"));
  {
    std::ofstream out(dir + "/channel_per_s.csv");
    out << "time,victim\n";
    const double dt = taps.mXData[1] - taps.mXData[0];
    char line[80];
    for (int i = 0; i < taps.mNumPnts; ++i) {
      std::snprintf(line, sizeof line, "%.17g,%.17g\n", taps.mXData[i], taps.mYData[0][i] / dt);
      out << line;
    }
  }
  std::string perSecond = args;
  const std::string from = "examples/rx_ctle_dfe/channel.csv --impulse-units sample";
  ASSERT_NE(perSecond.find(from), std::string::npos) << args;
  perSecond.replace(perSecond.find(from), from.size(), "'" + dir + "/channel_per_s.csv'");

  for (const std::string& a : {args, perSecond}) {
    SCOPED_TRACE(a);
    const std::string out = dir + "/out";
    ASSERT_EQ(runIn(top, std::string("'") + AMIHOST_EXE + "' " + lib() + " " + a + " --out '" +
                             out + "'",
                    dir + "/host.txt"),
              0)
        << readText(dir + "/host.txt");
    std::remove((out + "/eye.png").c_str());
    ASSERT_EQ(runIn(top, std::string("'") + SYSTEM_PYTHON3 +
                             "' examples/rx_ctle_dfe/summarize.py '" + out + "'",
                    dir + "/summary.txt"),
              0)
        << readText(dir + "/summary.txt");
    // The README's lines, where they name the demo's folder, name the one given here.
    std::string want = promised;
    const std::string demo = "build/demo/rx_ctle_dfe";
    for (size_t at = want.find(demo); at != std::string::npos;
         at = want.find(demo, at + out.size()))
      want.replace(at, demo.size(), out);
    const std::string summary = readText(dir + "/summary.txt");
    EXPECT_EQ(summary, want);

    // The eye picture it says it drew, whose marks of the eyes' edges stand where the printed
    // heights put them: the lowest one's mark above the highest zero's by the height, within
    // a pixel each (about 2.4 mV) and the printed rounding.
    double before = NAN, after = NAN;
    const size_t line = summary.find("eye height at the decisions");
    ASSERT_NE(line, std::string::npos) << summary;
    ASSERT_EQ(std::sscanf(summary.c_str() + summary.find(": ", line) + 2,
                          "%lf V before the receiver, %lf V after", &before, &after),
              2)
        << summary;
    Picture pic;
    ASSERT_EQ(readPicture(out + "/eye.png", pic), "");
    EXPECT_GE(pic.width, 1000u);
    EXPECT_GE(pic.height, 400u);
    // The marks' colours (summarize.py's ONE_EDGE and ZERO_EDGE), drawn unsmoothed.
    const uint8_t oneEdge[3] = {0xe8, 0x00, 0x0b}, zeroEdge[3] = {0x00, 0x33, 0xff};
    const struct {
      const char* name;
      double height;
    } panels[] = {{"before", before}, {"after", after}};
    for (const auto& panel : panels) {
      SCOPED_TRACE(panel.name);
      Panel p;
      ASSERT_TRUE(panelOf(pic, panel.name, p)) << "no entry for the panel";
      // The panel's frame stands at the rows its entry gives: the rows that are black across
      // nearly all of its width.
      const size_t width = static_cast<size_t>(p.c1 - p.c0);
      const std::vector<size_t> frame =
          rowsWithRuns(pic, p, width * 9 / 10,
                       [](const uint8_t* px) { return px[0] < 60 && px[1] < 60 && px[2] < 60; });
      ASSERT_EQ(frame.size(), 2u);
      EXPECT_NEAR(frame[0] + 0.5, std::min(p.r0, p.r1), 1.0);
      EXPECT_NEAR(frame[1] + 0.5, std::max(p.r0, p.r1), 1.0);
      const double pixel = std::fabs((p.v1 - p.v0) / (p.r1 - p.r0));
      EXPECT_LT(pixel, 0.004);
      const double one = markVolts(pic, p, oneEdge), zero = markVolts(pic, p, zeroEdge);
      ASSERT_FALSE(std::isnan(one) || std::isnan(zero)) << "a mark is missing";
      EXPECT_NEAR(one - zero, panel.height, 2 * pixel + 0.0005) << one << " " << zero;
    }
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

// A library named without a folder is the file in the current folder, not one the loader
// would look for in the system's folders.
TEST(AmiHost, LibraryNamedWithoutAFolder) {
  const std::string dir = folder("libname");
  const std::string path = AMIHOST_PROBE;
  const std::string where = path.substr(0, path.rfind('/'));
  const std::string name = path.substr(path.rfind('/') + 1);
  EXPECT_EQ(runIn(where, std::string("'") + AMIHOST_EXE + "' --lib " + name + " --bits 4 --out '" +
                             dir + "'",
                  dir + "/log.txt"),
            0)
      << readText(dir + "/log.txt");
  EXPECT_EQ(runIn(dir, std::string("'") + AMIHOST_EXE + "' --lib libc.so.6 --bits 4",
                  dir + "/log.txt"),
            1);
  const std::string log = readText(dir + "/log.txt");
  EXPECT_TRUE(has(log, "cannot load libc.so.6")) << log;
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(AmiHost, RefusesBadArguments) {
  const std::string dir = folder("bad");
  struct {
    std::string args;
    int code;
  } cases[] = {
      {"", 2},
      {lib() + " --bits x", 2},
      {lib() + " --format pdf", 2},
      {lib() + " --pattern 01a", 2},
      {lib() + " --impulse-units V", 2},
      {lib() + " --unknown 1", 2},
      {"--lib /nonexistent/libNoSuch.so", 1},
      {lib() + " --impulse /nonexistent/ch.csv", 1},
      {lib() + " --params /nonexistent/params.txt", 1},
      {"--help", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(runHost(c.args, dir + "/log.txt"), c.code) << c.args;
  std::system(("rm -rf '" + dir + "'").c_str());
}
