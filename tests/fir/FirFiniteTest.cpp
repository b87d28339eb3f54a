// The model checks every stage's output for samples that are not finite; the block FIR and the
// DFE sum their outputs as they write them and say when every one was finite, and the model
// then leaves its own pass out. Neither may hide a sample that is not finite: the FIR's answer
// is checked against the outputs on each path and kernel set, and a chain still names the
// stage (CTLE, DFE) that made a block infinite.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "KRVAMIEntry.h"
#include "TFIRBlock.h"

using KRV::TFIRBlock;

namespace {

typedef std::vector<double> Vec;

bool allFinite(const double* x, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!std::isfinite(x[i])) return false;
  return true;
}

}  // namespace

// A burst of samples near the double range through a response whose first two taps are 1 and
// -1: the outputs it reaches overflow. Whenever process() says its outputs were finite, they
// all are; before the burst it says so for every block; and the burst did overflow.
TEST(FirFinite, ProcessSaysFiniteOnlyWhenEveryOutputIs) {
  std::mt19937 rng(5);
  std::normal_distribution<double> g;
  const TFIRBlock::KernelSet widest = TFIRBlock::useKernels(TFIRBlock::KERNELS_AVX512);
  const size_t kBurst = 2500;
  for (size_t taps : {40, 300}) {  // the direct sums, frames of 64
    Vec h(taps);
    for (double& v : h) v = 0.01 * g(rng);
    h[0] = 1.0;
    h[1] = -1.0;
    Vec x(6000);
    for (double& v : x) v = 0.3 * g(rng);
    for (size_t t = kBurst; t < kBurst + 100; ++t) x[t] = t % 2 ? 1.7e308 : -1.7e308;
    for (TFIRBlock::KernelSet set :
         {TFIRBlock::KERNELS_PLAIN, TFIRBlock::KERNELS_AVX, TFIRBlock::KERNELS_AVX512}) {
      if (TFIRBlock::useKernels(set) != set) continue;  // not on this processor
      for (size_t block : {1, 77, 6000}) {
        SCOPED_TRACE(std::to_string(taps) + " taps, kernel set " + std::to_string(set) +
                     ", blocks of " + std::to_string(block));
        TFIRBlock fir;
        fir.start(h, 0.0);
        Vec y = x;
        bool overflowed = false;
        for (size_t at = 0; at < y.size();) {
          const size_t n = std::min(block, y.size() - at);
          const bool said = fir.process(y.data() + at, n);
          const bool finite = allFinite(y.data() + at, n);
          if (said) {
            ASSERT_TRUE(finite) << "block at " << at;
          }
          if (at + n <= kBurst) {
            ASSERT_TRUE(said) << "block at " << at;
          }
          overflowed = overflowed || !finite;
          at += n;
        }
        EXPECT_TRUE(overflowed);
      }
    }
  }
  TFIRBlock::useKernels(widest);
}

namespace {

const double kStep = 3.125e-12;
const double kBit = 100e-12;

// AMI_Init of text on a unit sample, then one AMI_GetWave of the block; the return code of the
// block and what the model printed while it ran.
long runBlock(const std::string& text, Vec block, std::string* console) {
  std::vector<char> params(text.begin(), text.end());
  params.push_back('\0');
  Vec column(512, 0.0);
  column[64] = 1.0 / kStep;
  char* out = nullptr;
  char* msg = nullptr;
  void* handle = nullptr;
  ::testing::internal::CaptureStdout();
  const long init =
      AMI_Init(column.data(), 512, 0, kStep, kBit, params.data(), &out, &handle, &msg);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(init, 1) << (msg ? msg : "");
  if (init != 1) return -1;
  Vec clocks(block.size() + 8, 0.0);
  ::testing::internal::CaptureStdout();
  const long ret =
      AMI_GetWave(block.data(), static_cast<long>(block.size()), clocks.data(), &out, handle);
  *console = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(AMI_Close(handle), 1);
  return ret;
}

}  // namespace

// A CTLE that peaks at 5 GHz, fed a 5 GHz square wave of 1e308, and a DFE whose feedback
// (taps -1e153, level 1e153) pushes samples of 1.79e308 past the range: the block fails and the
// line names the stage. The same chains on ordinary samples succeed without a line.
TEST(FirFinite, TheChainNamesTheStageThatMadeTheBlockNotFinite) {
  const std::string ctle =
      "(fin (MDL_SUB_MODS \"CTLE\") (CTLE_PARM_TYPE CTLE_DATA_PZDT) (CTLE_PARM_POLE \"5 12\")"
      " (CTLE_PARM_ZERO \"1.2559432\") (CTLE_PARM_OFST 0))";
  const std::string dfe =
      "(fin (MDL_SUB_MODS \"DFE\") (DFE_PARM_MODE MODE_DFE_ONLY) (DFE_PARM_MODU MOD_TYPE_NRZ)"
      " (DFE_PARM_LEVEL 1e153) (DFE_PARM_TAPS -1e153,-1e153,-1e153,-1e153,-1e153))";
  Vec square(4096), ordinary(4096);
  for (size_t t = 0; t < square.size(); ++t) {
    square[t] = (t / 32) % 2 ? 1e308 : -1e308;
    ordinary[t] = (t / 32) % 2 ? 0.4 : -0.4;
  }
  const struct {
    const std::string& params;
    Vec block;
    const char* stage;  // null: no line, success
  } cases[] = {{ctle, square, "CTLE"},
               {ctle, ordinary, nullptr},
               {dfe, Vec(4096, 1.79e308), "DFE"},
               {dfe, ordinary, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    std::string console;
    const long ret = runBlock(c.params, c.block, &console);
    if (c.stage) {
      EXPECT_EQ(ret, 0);
      EXPECT_NE(console.find("E[000]: Model fin: stage " + std::string(c.stage) +
                             " made the waveform block not finite ("),
                std::string::npos)
          << console;
    } else {
      EXPECT_EQ(ret, 1);
      EXPECT_EQ(console.find("not finite"), std::string::npos) << console;
    }
  }
}
