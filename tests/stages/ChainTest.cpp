// Chains of FFE, CTLE and DFE with clock recovery through the entry points: the same link cut
// into blocks of 1, 7, 64, 511, 513 or 4096 bits gives the output of one whole-wave call (to
// the rounding of block convolution), and the same decisions and clock times.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "KRVAMIEntry.h"
#include "TAMIInterface.h"
#include "TAMIModel.h"
#include "TCTLE.h"
#include "TDFE.h"
#include "TFFE.h"

using namespace KRV;

namespace {

const int kSpb = 32;
const double kBit = 100e-12;
const double kStep = kBit / kSpb;
const size_t kBits = 6000;

// NRZ or PAM4 symbols through a one-pole channel (tau 0.4 bit times), sent 500 ppm slow so
// that the clock recovery walks its sampling phase across every sample position.
std::vector<double> linkWave(const std::vector<double>& levels, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<double> a(kBits);
  for (double& v : a) v = 0.5 * levels[gen() % levels.size()];
  std::vector<double> x(kBits * kSpb);
  const double beta = 1.0 - std::exp(-1.0 / (0.4 * kSpb));
  double v = 0.0;
  for (size_t k = 0; k < x.size(); ++k) {
    const size_t b = std::min(kBits - 1, static_cast<size_t>(k / (kSpb * 1.0005)));
    v += beta * (a[b] - v);
    x[k] = v;
  }
  return x;
}

struct ChainRun {
  bool ok = true;
  bool hasDfe = false;
  std::vector<double> out;
  std::vector<double> clocks;
  std::vector<int> ticks;
  std::vector<int> bits;
  int lastSampleDecisions = 0;
};

ChainRun runChain(const std::string& params, const std::vector<double>& wave, size_t block) {
  ChainRun r;
  std::vector<char> text(params.begin(), params.end());
  text.push_back('\0');
  std::vector<double> impulse(64 * kSpb, 0.0);
  impulse[0] = 1.0;
  char* paramsOut = nullptr;
  char* msg = nullptr;
  void* handle = nullptr;
  if (AMI_Init(impulse.data(), static_cast<long>(impulse.size()), 0, kStep, kBit, text.data(),
               &paramsOut, &handle, &msg) != 1) {
    ADD_FAILURE() << "AMI_Init failed: " << (msg ? msg : "") << " for " << params;
    r.ok = false;
    AMI_Close(handle);
    return r;
  }
  TAMIModel* model = dynamic_cast<TAMIModel*>(static_cast<TAMIInterface*>(handle));
  TDFE* dfe = nullptr;
  if (model)
    for (TSubStage* s : model->getStages())
      if (TDFE* d = dynamic_cast<TDFE*>(s)) dfe = d;
  r.hasDfe = dfe != nullptr;
  r.out = wave;
  for (size_t start = 0; start < wave.size(); start += block) {
    const size_t n = std::min(block, wave.size() - start);
    std::vector<double> clk(n + 1, 3.0);
    if (AMI_GetWave(r.out.data() + start, static_cast<long>(n), clk.data(), &paramsOut, handle) !=
        1)
      r.ok = false;
    if (!dfe) continue;
    EXPECT_EQ(clk[n], -1.0);
    r.clocks.insert(r.clocks.end(), clk.begin(), clk.begin() + n);
    r.ticks.insert(r.ticks.end(), dfe->getTickHist().begin(), dfe->getTickHist().end());
    r.bits.insert(r.bits.end(), dfe->getBits().begin(), dfe->getBits().end());
    if (dfe->getTickHist().back()) ++r.lastSampleDecisions;
  }
  EXPECT_EQ(AMI_Close(handle), 1);
  return r;
}

const char* const kCdr =
    " (CDR_PARM_DELTA 0.05) (CDR_PARM_ALPHA 0.02) (CDR_PARM_LOCK 16) (CDR_PARM_LOCTOL 0.6)"
    " (CDR_PARM_LOCLEN 8)";
const char* const kCtle =
    " (CTLE_PARM_TYPE CTLE_DATA_PZDT) (CTLE_PARM_POLE \"4 10 25\") (CTLE_PARM_ZERO \"1.5 20\")"
    " (CTLE_PARM_OFST 0)";

}  // namespace

TEST(ChainTest, StageTypesAreRegistered) {
  // Making one of each also links their code, and with it their registration, into this test.
  TFFE ffe;
  TCTLE ctle;
  TDFE dfe;
  for (const char* tag : {"FFE", "CTLE", "DFE"}) EXPECT_TRUE(TAMIModel::hasStageType(tag)) << tag;
}

TEST(ChainTest, BlockSizeIndependence) {
  struct Case {
    std::string chain;
    std::string keys;
    std::vector<double> levels;
  } cases[] = {
      {"FFE CTLE", std::string(" (FFE_PARM_TAPS -0.1,X,-0.2)") + kCtle, {-1, 1}},
      {"DFE", std::string(" (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_LEVEL 0.3)"
                          " (DFE_PARM_TAPS 0.1,0.05)") + kCdr,
       {-1, 1}},
      {"CTLE DFE", std::string(kCtle) + " (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_LEVEL 0.4)"
                                        " (DFE_PARM_TAPS 0.15,0.05,0.02)" + kCdr,
       {-1, 1}},
      {"FFE CTLE DFE", std::string(" (FFE_PARM_TAPS X,-0.15)") + kCtle +
                           " (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_LEVEL 0.35)"
                           " (DFE_PARM_NTAP 3) (DFE_PARM_GAIN 0.01) (DFE_PARM_NAVE 4)" + kCdr,
       {-1, 1}},
      {"CTLE DFE",
       std::string(kCtle) + " (DFE_PARM_MODU MOD_TYPE_PAM4) (DFE_PARM_LEVEL 0.4)"
                            " (DFE_PARM_NTAP 2) (DFE_PARM_GAIN 0.01) (DFE_PARM_NAVE 2)" + kCdr,
       {-1, -1.0 / 3, 1.0 / 3, 1}},
  };
  for (const Case& c : cases) {
    const std::vector<double> wave = linkWave(c.levels, 4);
    const std::string params = "(chain_test (MDL_SUB_MODS \"" + c.chain + "\")" + c.keys + ")";
    const ChainRun whole = runChain(params, wave, wave.size());
    ASSERT_TRUE(whole.ok) << params;
    // The chain does something.
    double diff = 0.0;
    for (size_t k = 0; k < wave.size(); ++k)
      diff = std::max(diff, std::fabs(whole.out[k] - wave[k]));
    EXPECT_GT(diff, 0.01) << c.chain;
    EXPECT_EQ(whole.hasDfe, c.chain.find("DFE") != std::string::npos);
    for (size_t blockBits : {1, 7, 64, 511, 513, 4096}) {
      const ChainRun r = runChain(params, wave, blockBits * kSpb);
      ASSERT_TRUE(r.ok) << params;
      double worst = 0.0;
      for (size_t k = 0; k < wave.size(); ++k)
        worst = std::max(worst, std::fabs(r.out[k] - whole.out[k]));
      EXPECT_LE(worst, 1e-9) << c.chain << " in blocks of " << blockBits << " bits";
      EXPECT_EQ(r.ticks, whole.ticks) << c.chain << " in blocks of " << blockBits << " bits";
      EXPECT_EQ(r.bits, whole.bits) << c.chain << " in blocks of " << blockBits << " bits";
      EXPECT_EQ(r.clocks, whole.clocks) << c.chain << " in blocks of " << blockBits << " bits";
      if (whole.hasDfe && blockBits == 1) {
        EXPECT_GT(r.lastSampleDecisions, 0) << c.chain;
      }
    }
  }
}

// Settings the stages refuse end the entry point they are read in with 0 and say which key.
TEST(ChainTest, RefusedSettingsThroughTheEntryPoints) {
  struct Case {
    std::string keys;
    const char* key;
    bool initFails;  // else the first decision, in the first AMI_GetWave, fails
  } cases[] = {
      {" (DFE_PARM_NTAP 3) (DFE_PARM_NAVE 0)" + std::string(kCdr), "DFE_PARM_NAVE", true},
      {" (CDR_PARM_DELTA 1) (CDR_PARM_ALPHA 0) (CDR_PARM_LOCK 0) (CDR_PARM_LOCTOL 0.5)"
       " (CDR_PARM_LOCLEN 4)",
       "CDR_PARM_LOCK", true},
      {" (CDR_PARM_DELTA 0) (CDR_PARM_ALPHA 0) (CDR_PARM_LOCK 4) (CDR_PARM_LOCTOL 0.5)"
       " (CDR_PARM_LOCLEN 4)",
       "CDR_PARM_DELTA", false},
  };
  for (const Case& c : cases) {
    const std::string params =
        "(chain_test (MDL_SUB_MODS \"CTLE DFE\")" + std::string(kCtle) +
        " (DFE_PARM_MODU MOD_TYPE_NRZ)" + c.keys + ")";
    std::vector<char> text(params.begin(), params.end());
    text.push_back('\0');
    std::vector<double> impulse(64, 0.0), wave(4096, 0.3), clk(4097);
    impulse[0] = 1.0;
    char* paramsOut = nullptr;
    char* msg = nullptr;
    void* handle = nullptr;
    const long init = AMI_Init(impulse.data(), 64, 0, kStep, kBit, text.data(), &paramsOut,
                               &handle, &msg);
    if (c.initFails) {
      EXPECT_EQ(init, 0) << c.key;
      ASSERT_NE(msg, nullptr);
      EXPECT_NE(std::string(msg).find(std::string("[021]: Required Config setting ") + c.key),
                std::string::npos)
          << msg;
    } else {
      EXPECT_EQ(init, 1) << c.key;
      EXPECT_EQ(AMI_GetWave(wave.data(), 4096, clk.data(), &paramsOut, handle), 0) << c.key;
    }
    AMI_Close(handle);
  }
}
