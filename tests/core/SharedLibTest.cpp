// The built library as a simulator sees it: loaded by path, entry points found by their plain
// names, driven through Init, GetWave and Close.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TDynLib.h"

namespace KRV {
// Declared only so that KrvCloseFn can name its parameter type; this file never needs more than a
// pointer to it.
class TAMIInterface;
}

namespace {

// The parameters in call order: impulse matrix, rows, aggressors, sample interval, bit time,
// parameters in, parameters out, handle out and message out.
typedef long (*InitFn)(double*, long, long, double, double, char*, char**, void**, char**);
typedef long (*GetWaveFn)(double*, long, double*, char**, void*);
typedef long (*CloseFn)(void*);
// Called through its own type: a call through another is undefined (clang's UBSan stops it).
typedef long (*KrvCloseFn)(KRV::TAMIInterface*);
typedef double (*ResolveFn)(double, char*, char**);

class SharedLib : public ::testing::Test {
protected:
  // The library is loaded once and shared by every test in the suite. A failed open stops the
  // setup and reports the loader's own error text.
  static void SetUpTestSuite() {
    sLib = new KRV::TDynLib();
    ASSERT_TRUE(sLib->open(KORVEL_AMI_LIB, false)) << sLib->getError();
  }
  static void TearDownTestSuite() {
    delete sLib;
    sLib = nullptr;
  }
  // A name the library does not export yields a null pointer, so callers check the result before
  // calling it.
  template <typename F>
  static F get(const char* name) {
    return reinterpret_cast<F>(sLib->getSymbol(name));
  }
  static KRV::TDynLib* sLib;
};
KRV::TDynLib* SharedLib::sLib = nullptr;

// The search restarts one character past each hit, so overlapping hits count: "aaa" holds "aa"
// twice.
int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

}  // namespace

TEST_F(SharedLib, ExportsPlainNames) {
  for (const char* name : {"AMI_Init", "AMI_GetWave", "AMI_Close", "KRV_AMI_Parse", "KRV_AMI_Init",
                           "KRV_AMI_GetWave", "KRV_AMI_Close", "KRV_AMI_Resolve",
                           "KRV_AMI_Resolve_Close", "KRV_AMI_Usage"})
    EXPECT_NE(sLib->getSymbol(name), nullptr) << name;
  // An unknown name must come back null, so a found symbol above means a real export.
  EXPECT_EQ(sLib->getSymbol("KRV_AMI_NoSuchFunction"), nullptr);
}

// With null inputs, AMI_Init, AMI_GetWave and AMI_Close report 0 and Init sets no handle.
// KRV_AMI_Close still reports 1, and KRV_AMI_Resolve hands back its numeric argument.
TEST_F(SharedLib, NullHandles) {
  auto init = get<InitFn>("AMI_Init");
  auto getWave = get<GetWaveFn>("AMI_GetWave");
  auto close = get<CloseFn>("AMI_Close");
  auto krvClose = get<KrvCloseFn>("KRV_AMI_Close");
  ASSERT_TRUE(init && getWave && close && krvClose);
  void* handle = nullptr;
  char* msg = nullptr;
  EXPECT_EQ(init(nullptr, 0, 0, 1e-12, 32e-12, nullptr, nullptr, &handle, &msg), 0);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(getWave(nullptr, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(close(nullptr), 0);
  EXPECT_EQ(krvClose(nullptr), 1);
  EXPECT_EQ(get<ResolveFn>("KRV_AMI_Resolve")(2.5, nullptr, nullptr), 2.5);
}

TEST_F(SharedLib, EmptyChainPassesEverythingThrough) {
  auto init = get<InitFn>("AMI_Init");
  auto getWave = get<GetWaveFn>("AMI_GetWave");
  auto close = get<CloseFn>("AMI_Close");
  // NOSUCH matches no stage type, so the chain is empty and the warning appears once on the
  // console and once in msg.
  char params[] = "(demo_rx (MDL_SUB_MODS NOSUCH) (MDL_BIT_TIME 1e-10))";
  const long rows = 64, aggressors = 1;
  // There is one column of 64 rows for the victim and one for the aggressor. The values run 0,
  // 0.01, …, 1.27, so any change is visible.
  std::vector<double> matrix((aggressors + 1) * rows);
  for (size_t i = 0; i < matrix.size(); ++i) matrix[i] = 0.01 * static_cast<double>(i);
  const std::vector<double> original = matrix;
  void* handle = nullptr;
  char* msg = nullptr;
  char* out = nullptr;
  ::testing::internal::CaptureStdout();
  long ok = init(matrix.data(), rows, aggressors, 1e-12, 100e-12, params, &out, &handle, &msg);
  std::string console = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(ok, 1);
  ASSERT_NE(handle, nullptr);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(matrix, original);
  // There is one Setup line and one Reset line per impulse column: aggressors + 1 = 2.
  EXPECT_EQ(count(msg, "I[003]: Status after Setup: OK\n"), 2);
  EXPECT_EQ(count(msg, "I[003]: Status after Reset: OK\n"), 2);
  EXPECT_EQ(count(console, "W[000]: Stage name NOSUCH in MDL_SUB_MODS matches no stage type"), 1);
  EXPECT_EQ(count(msg, "W[000]: Stage name NOSUCH in MDL_SUB_MODS matches no stage type"), 1);
  EXPECT_EQ(count(console, "ModelID: demo_rx\n"), 1);

  // The clock array is filled with -1, so it ends at once.
  std::vector<double> wave(1000, 0.25), clocks(1001, -1.0);
  for (int block = 0; block < 3; ++block)
    EXPECT_EQ(getWave(wave.data(), 1000, clocks.data(), &out, handle), 1);
  // An empty chain leaves the wave as given through all three blocks.
  EXPECT_EQ(wave, std::vector<double>(1000, 0.25));
  EXPECT_EQ(close(handle), 1);
}
