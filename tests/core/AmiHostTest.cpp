// The simulator stand-in run as a program on the built library.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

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

int runHost(const std::string& args, const std::string& log) {
  std::string cmd = std::string("'") + AMIHOST_EXE + "' " + args + " > '" + log + "' 2>&1";
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string lib() { return std::string("--lib '") + KORVEL_AMI_LIB + "'"; }

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

}  // namespace

// A CSV channel with an aggressor through an empty chain: Init returns the columns unchanged,
// and the GetWave input is the pattern convolved with the victim column.
TEST(AmiHost, CsvChannelThroughAnEmptyChain) {
  const std::string dir = folder("csv");
  writeText(dir + "/params.txt", "(host_rx (MDL_SUB_MODS ))\n");
  // x step 1e-11 s, victim (0.5, 0.25, 0.25), aggressor (0.1, -0.1, 0).
  writeText(dir + "/ch.csv", "time,v,a\n0,0.5,0.1\n1e-11,0.25,-0.1\n2e-11,0.25,0\n");
  const int code = runHost(lib() + " --params '" + dir + "/params.txt' --impulse '" + dir +
                               "/ch.csv' --bit-time 4e-11 --bits 8 --pattern 0011 --block 5 --out '" +
                               dir + "/out'",
                           dir + "/log.txt");
  ASSERT_EQ(code, 0);

  TCsvReader init;
  ASSERT_TRUE(init.parseData(dir + "/out/init_out.csv"));
  ASSERT_EQ(init.mSigNames,
            (std::vector<std::string>{"victim_in", "victim_out", "aggressor1_in", "aggressor1_out"}));
  ASSERT_EQ(init.mNumPnts, 3);
  const double victim[] = {0.5, 0.25, 0.25}, aggressor[] = {0.1, -0.1, 0.0};
  for (int i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(init.mYData[1][i], victim[i]);
    EXPECT_DOUBLE_EQ(init.mYData[3][i], aggressor[i]);
  }

  // Pattern 0011 at 4 samples per bit: -0.5 for 8 samples, +0.5 for 8, repeated.
  TCsvReader wave;
  ASSERT_TRUE(wave.parseData(dir + "/out/getwave_out.csv"));
  ASSERT_EQ(wave.mNumPnts, 32);
  for (int n = 0; n < 32; ++n) {
    double want = 0.0;
    for (int k = 0; k < 3 && k <= n; ++k) want += victim[k] * (((n - k) / 8) % 2 ? 0.5 : -0.5);
    EXPECT_NEAR(wave.mYData[0][n], want, 1e-12) << n;
    EXPECT_EQ(wave.mYData[1][n], wave.mYData[0][n]);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

// A one-tap channel shows the PRBS-7 bits themselves: period 127, 64 ones per period, and
// every bit the XOR of the bits 6 and 7 before it (x^7 + x^6 + 1). Raw files in and out.
TEST(AmiHost, Prbs7ThroughRawFiles) {
  const std::string dir = folder("raw");
  std::vector<double> x = {0.0}, h = {1.0};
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
  for (int n = 0; n < 600; n += 2) bits.push_back(wave.mYData[0][n] > 0.0);
  int ones = 0;
  for (int n = 0; n < 127; ++n) ones += bits[n];
  EXPECT_EQ(ones, 64);
  for (size_t n = 7; n < bits.size(); ++n) EXPECT_EQ(bits[n], bits[n - 6] ^ bits[n - 7]) << n;
  for (size_t n = 127; n < bits.size(); ++n) EXPECT_EQ(bits[n], bits[n - 127]);
  EXPECT_DOUBLE_EQ(wave.mXData[1], 5e-11);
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
      {lib() + " --unknown 1", 2},
      {"--lib /nonexistent/libNoSuch.so", 1},
      {lib() + " --impulse /nonexistent/ch.csv", 1},
      {lib() + " --params /nonexistent/params.txt", 1},
      {"--help", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(runHost(c.args, dir + "/log.txt"), c.code) << c.args;
  std::system(("rm -rf '" + dir + "'").c_str());
}
