// Chains through the entry points, cut into blocks of any size (one sample up to the whole
// wave): the output, the decisions and the clock times are those of one whole-wave call, bit for
// bit, and the clock times never go past the array a host sizes for a block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "../fir/FirStreams.h"
#include "KRVAMIEntry.h"
#include "StageTestSupport.h"
#include "TAGC.h"
#include "TAMIInterface.h"
#include "TAMIModel.h"
#include "TCTLE.h"
#include "TDFE.h"
#include "TDSP.h"
#include "TFIRBlock.h"
#include "TFFE.h"
#include "TFFEOpt.h"
#include "TVCO.h"

using namespace KRV;

namespace {

const int kSpb = 32;
const double kBit = 100e-12;  // 10 Gb/s
const double kStep = kBit / kSpb;
const std::string kData = STAGES_TEST_DATA;

// What a host leaves after the clock array it sized; the model must never write there.
const double kGuard = 3.0;
const size_t kGuards = 8;

// NRZ or PAM4 symbols through a one-pole channel (tau 0.4 bit times), sent 500 ppm slow so
// that the clock recovery walks its sampling phase across every sample position.
std::vector<double> slowLink(const std::vector<double>& levels, size_t bits, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<double> a(bits);
  for (double& v : a) v = 0.5 * levels[gen() % levels.size()];
  return slowChannel(a, kSpb);
}

// PRBS-7 symbols (x^7 + x^6 + 1) on the given levels, two bits per symbol for four levels,
// through a lossy channel of three real poles at 2.9 GHz (about 18 dB at 5 GHz), from rest at
// the first symbol.
std::vector<double> lossyLink(const std::vector<double>& levels, size_t symbols) {
  unsigned state = 0x7f;
  auto bit = [&state]() {
    const unsigned b = ((state >> 6) ^ (state >> 5)) & 1u;
    state = ((state << 1) | b) & 0x7fu;
    return b;
  };
  std::vector<double> x(symbols * kSpb);
  for (size_t s = 0; s < symbols; ++s) {
    unsigned idx = bit();
    if (levels.size() == 4) idx = 2 * idx + bit();
    if (levels.size() == 3) idx = idx + bit();  // duobinary: the sum of two bits
    std::fill(x.begin() + s * kSpb, x.begin() + (s + 1) * kSpb, 0.5 * levels[idx]);
  }
  const double a = std::exp(-2.0 * M_PI * 2.9e9 * kStep);
  for (int pole = 0; pole < 3; ++pole) {
    double y = x[0];
    for (double& v : x) v = y = a * y + (1.0 - a) * v;
  }
  return x;
}

struct ChainRun {
  bool ok = true;
  std::vector<double> firstResp;  // the first stage's impulse response after the run
  std::vector<double> out;
  std::vector<double> clocks;  // every block's list, joined
  std::vector<int> ticks;
  std::vector<int> bits;
  size_t maxBlockClocks = 0;
};

// Runs the wave through AMI_Init and AMI_GetWave in blocks of the given length. The clock array
// of a block holds one entry per bit, rounded up, and one for the -1, as hosts size it.
ChainRun runChain(const std::string& params, const std::vector<double>& wave, size_t block) {
  ChainRun r;
  std::vector<char> text(params.begin(), params.end());
  text.push_back('\0');
  std::vector<double> impulse(64 * kSpb, 0.0);
  impulse[0] = 1.0 / kStep;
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
  TAMIModel* model = dynamic_cast<TAMIModel*>(openObject(handle));
  TDFE* dfe = nullptr;
  if (model)
    for (TSubStage* s : model->getStages())
      if (TDFE* d = dynamic_cast<TDFE*>(s)) dfe = d;
  r.out = wave;
  std::vector<double> clk;
  for (size_t start = 0; start < wave.size(); start += block) {
    const size_t n = std::min(block, wave.size() - start);
    const size_t room = (n + kSpb - 1) / kSpb + 1;
    clk.assign(room + kGuards, kGuard);
    if (AMI_GetWave(r.out.data() + start, static_cast<long>(n), clk.data(), &paramsOut, handle) !=
        1)
      r.ok = false;
    for (size_t i = room; i < clk.size(); ++i)
      if (clk[i] != kGuard) {
        ADD_FAILURE() << "clock array written past its end at block " << start;
        break;
      }
    if (!dfe) continue;
    const size_t end = std::find(clk.begin(), clk.begin() + room, -1.0) - clk.begin();
    if (end == room) {
      ADD_FAILURE() << "no -1 in the clock array at block " << start;
      continue;
    }
    r.clocks.insert(r.clocks.end(), clk.begin(), clk.begin() + end);
    r.maxBlockClocks = std::max(r.maxBlockClocks, end);
    r.ticks.insert(r.ticks.end(), dfe->getTickHist().begin(), dfe->getTickHist().end());
    r.bits.insert(r.bits.end(), dfe->getBits().begin(), dfe->getBits().end());
  }
  if (model && !model->getStages().empty()) r.firstResp = model->getStages()[0]->getImpResp();
  EXPECT_EQ(AMI_Close(handle), 1);
  return r;
}

// The chain in blocks of each length against one whole-wave call, compared with ==.
void expectCutIndependent(const std::string& params, const std::vector<double>& wave,
                          const std::vector<size_t>& blocks, bool clocks) {
  const ChainRun whole = runChain(params, wave, wave.size());
  ASSERT_TRUE(whole.ok) << params;
  double moved = 0.0;
  for (size_t k = 0; k < wave.size(); ++k)
    moved = std::max(moved, std::fabs(whole.out[k] - wave[k]));
  EXPECT_GT(moved, 0.01) << "the chain does nothing: " << params;
  EXPECT_EQ(!whole.clocks.empty(), clocks) << params;
  for (size_t block : blocks) {
    const ChainRun r = runChain(params, wave, block);
    ASSERT_TRUE(r.ok) << params;
    EXPECT_TRUE(r.out == whole.out) << params << " in blocks of " << block;
    EXPECT_TRUE(r.clocks == whole.clocks) << params << " in blocks of " << block;
    EXPECT_TRUE(r.ticks == whole.ticks) << params << " in blocks of " << block;
    EXPECT_TRUE(r.bits == whole.bits) << params << " in blocks of " << block;
  }
}

const char* const kCdr =
    " (CDR_PARM_DELTA 0.05) (CDR_PARM_ALPHA 0.02) (CDR_PARM_LOCK 16) (CDR_PARM_LOCTOL 0.6)"
    " (CDR_PARM_LOCLEN 8)";
const char* const kCtle =
    " (CTLE_PARM_TYPE CTLE_DATA_PZDT) (CTLE_PARM_POLE \"4 10 25\") (CTLE_PARM_ZERO \"1.5 20\")"
    " (CTLE_PARM_OFST 0)";
const std::vector<double> kNrz = {-1, 1};
const std::vector<double> kDuo = {-1, 0, 1};
const std::vector<double> kPam4 = {-1, -1.0 / 3, 1.0 / 3, 1};

std::string chain(const std::string& stages, const std::string& keys) {
  return "(chain_test (MDL_SUB_MODS \"" + stages + "\")" + keys + ")";
}

}  // namespace

TEST(ChainTest, StageTypesAreRegistered) {
  // Making one of each also links their code, and with it their registration, into this test.
  TFFE ffe;
  TCTLE ctle;
  TDFE dfe;
  TAGC agc;
  TVCO vco;
  TDSP dsp;
  TFFEOpt opt;
  for (const char* tag : {"FFE", "CTLE", "DFE", "AGC", "VCO", "DSP", "FFEOPT"})
    EXPECT_TRUE(TAMIModel::hasStageType(tag)) << tag;
}

// The receiver of a 10 Gb/s link, CTLE then DFE with clock recovery, on PRBS-7 through a
// channel of about 18 dB loss at 5 GHz.
TEST(ChainTest, LossyLinkReceiverIsCutIndependent) {
  const std::vector<double> wave = lossyLink(kNrz, 4000);
  for (const char* taps : {" (DFE_PARM_TAPS 0.12,0.06,0.03)",
                           " (DFE_PARM_NTAP 4) (DFE_PARM_GAIN 0.01) (DFE_PARM_NAVE 4)"}) {
    SCOPED_TRACE(taps);
    const std::string keys =
        std::string(kCtle) + " (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_LEVEL 0.2)" + taps + kCdr;
    expectCutIndependent(chain("CTLE DFE", keys), wave, {16, 31, 32, 33, 64, 100, 200, 4096},
                         true);
  }
}

// The CTLE's long responses go the framed way (the transform of the build for the earlier
// frames): through the entry points, in blocks of 1024 bits and of one bit, the output stays
// within 1e-12 of a long-double direct convolution with the stage's response (steady at the
// first sample before it), and a DFE with clock recovery behind it takes the same decisions and
// reports the same clocks as with the direct sums, its output within 1e-12 of theirs.
TEST(ChainTest, FramedCtleAgreesWithDirectSums) {
  const std::vector<double> wave = lossyLink(kNrz, 3000);
  const std::string dfe = " (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_LEVEL 0.2)"
                          " (DFE_PARM_NTAP 4) (DFE_PARM_GAIN 0.01) (DFE_PARM_NAVE 4)";
  for (const char* ctle :
       {" (CTLE_PARM_TYPE CTLE_DATA_PZDT) (CTLE_PARM_POLE \"1 10 25\") (CTLE_PARM_ZERO \"0.5 20\")"
        " (CTLE_PARM_OFST 0)",
        " (CTLE_PARM_TYPE CTLE_DATA_PZDT) (CTLE_PARM_POLE \"1 12\") (CTLE_PARM_ZERO 0.5)"
        " (CTLE_PARM_OFST 0)"}) {
    SCOPED_TRACE(ctle);
    for (size_t block : {1024 * kSpb, kSpb}) {
      const ChainRun alone = runChain(chain("CTLE", ctle), wave, block);
      ASSERT_TRUE(alone.ok);
      const std::vector<double>& h = alone.firstResp;
      ASSERT_GT(TFIRBlock::frameFor(h.size()), 0u) << h.size() << " taps";
      const std::vector<double> want =
          KRV::test::directSum(h, std::vector<double>(h.size() - 1, wave[0]), wave);
      EXPECT_LE(KRV::test::relErr(alone.out, want), 1e-12) << "blocks of " << block;
    }
    const std::string rx = chain("CTLE DFE", ctle + dfe + kCdr);
    const ChainRun framed = runChain(rx, wave, 100 * kSpb);
    TFIRBlock::forceFrameForNew(0);
    const ChainRun direct = runChain(rx, wave, 100 * kSpb);
    TFIRBlock::forceFrameForNew(TFIRBlock::AUTO);
    ASSERT_TRUE(framed.ok && direct.ok);
    EXPECT_FALSE(framed.out == direct.out);  // the paths do differ in rounding
    EXPECT_LE(KRV::test::relErr(framed.out, direct.out), 1e-12);
    EXPECT_TRUE(framed.clocks == direct.clocks);
    EXPECT_TRUE(framed.ticks == direct.ticks);
    EXPECT_TRUE(framed.bits == direct.bits);
    EXPECT_GT(framed.clocks.size(), 2900u);
  }
}

// A host array of one entry per bit of the block and one more, guards after it: over 4000 bits
// in blocks of 64 bits nothing is written past it; the recovered clock steps stay within half
// a unit interval of it and there is one clock time per bit, give or take 2 %.
TEST(ChainTest, ClockTimesFitTheHostsArray) {
  const std::vector<double> wave = lossyLink(kNrz, 4000);
  const ChainRun r = runChain(
      chain("CTLE DFE", std::string(kCtle) +
                            " (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_LEVEL 0.2)"
                            " (DFE_PARM_NTAP 4) (DFE_PARM_GAIN 0.01) (DFE_PARM_NAVE 4)" +
                            kCdr),
      wave, 64 * kSpb);
  ASSERT_TRUE(r.ok);
  EXPECT_LE(r.maxBlockClocks, 64u);
  EXPECT_NEAR(static_cast<double>(r.clocks.size()), 4000.0, 0.02 * 4000);
  EXPECT_EQ(r.clocks.front(), 0.0);
  for (size_t i = 1; i < r.clocks.size(); ++i) {
    const double step = (r.clocks[i] - r.clocks[i - 1]) / kBit;
    ASSERT_GE(step, 0.5) << i;
    ASSERT_LE(step, 1.5) << i;
  }
}

// Every other stage that carries state from block to block, alone or in front of a DFE with
// clock recovery, on waves short enough to run sample by sample too.
TEST(ChainTest, StagesAreCutIndependent) {
  const std::string pulse = kData + "/dfe_pulse.csv";
  const std::string adaptive =
      " (CTLE_PARM_MODE CTLEADP) (CTLE_PARM_TYPE CTLE_DATA_FILE) (CTLE_PARM_FILE \"" + kData +
      "/ctle_fd_adapt.csv\") (CTLE_PARM_INDX 3) (CADP_FLT_INDX 0) (CADP_NUM_LOCK 2)"
      " (CADP_TAR_VOLT -1) (CADP_TOL_VOLT 0.01) (CADP_NUM_MAVG 8) (CADP_INIT_DLY 4)";
  const std::string dfe = " (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_LEVEL 0.2) (DFE_PARM_TAPS 0.1)";
  struct Case {
    std::string stages, keys;
    std::vector<double> levels;
  } cases[] = {
      {"FFE", " (FFE_PARM_TAPS -0.1,X,-0.2)", kNrz},
      {"CTLE", " (CTLE_PARM_TYPE CTLE_DATA_FILE) (CTLE_PARM_FILE \"" + kData +
                   "/ctle_fd_formats.csv\") (CTLE_PARM_INDX 1)", kNrz},
      {"CTLE", " (CTLE_PARM_TYPE CTLE_DATA_FILE) (CTLE_PARM_FILE \"" + kData +
                   "/ctle_td_impulse_ts.csv\") (CTLE_PARM_INDX 1)", kNrz},
      {"CTLE DFE", adaptive + dfe + kCdr, kNrz},
      {"DFE", " (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_LEVEL 0.3) (DFE_PARM_PULS " + pulse +
                  ") (DFE_PARM_NTAP 3)" + kCdr, kNrz},
      {"DFE", " (DFE_PARM_MODU MOD_TYPE_DUO_BINARY) (DFE_PARM_LEVEL 0.4) (DFE_PARM_NTAP 2)"
              " (DFE_PARM_GAIN 0.2) (DFE_PARM_NAVE 1)" + std::string(kCdr), kDuo},
      {"DFE", " (DFE_PARM_MODU MOD_TYPE_DUO_BINARY) (DFE_PARM_LEVEL 0.4) (DFE_PARM_TAPS 0.1,0.05)" +
                  std::string(kCdr), kDuo},
      {"DFE", " (DFE_PARM_MODU MOD_TYPE_PAM4) (DFE_PARM_LEVEL 0.4) (DFE_PARM_NTAP 2)"
              " (DFE_PARM_GAIN 0.2) (DFE_PARM_NAVE 1)" + std::string(kCdr), kPam4},
      {"DFE", " (DFE_PARM_MODE MODE_DFE_ONLY) (DFE_PARM_MODU MOD_TYPE_PAM4) (DFE_PARM_LEVEL 0.4)"
              " (DFE_PARM_PULS " + pulse + ") (DFE_PARM_NTAP 2)", kPam4},
      {"DSP", " (AMI_DSP_FTNAME FLT_NAME_BUTTER) (AMI_DSP_FTTYPE FLT_TYPE_LP) (AMI_DSP_ORDER 4)"
              " (AMI_DSP_FC 4e9)", kNrz},
      {"DSP", " (AMI_DSP_FTNAME FLT_NAME_CHEBY1) (AMI_DSP_FTTYPE FLT_TYPE_LP) (AMI_DSP_ORDER 3)"
              " (AMI_DSP_FC 4e9) (AMI_DSP_RIPPLE 0.5) (AMI_DSP_FTFORM FLT_FORM_TRANSP2)"
              " (AMI_DSP_SMOOTH T)", kNrz},
      {"AGC DFE", dfe + kCdr, kNrz},
      {"VCO", " (VCO_PARM_KVAL 2e9) (VCO_PARM_FREQ 3e9) (VCO_PARM_WAVE VCO_WAVE_TRI)", kNrz},
      {"FFEOPT CTLE", " (AMI_FFEOPT_CHAN \"" + kData + "/ffeopt_pulse.csv\") (AMI_FFEOPT_NPRE 1)"
                      " (AMI_FFEOPT_NPOS 3)" + std::string(kCtle), kNrz},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stages + ":" + c.keys);
    const bool clocks = c.stages.find("DFE") != std::string::npos;
    expectCutIndependent(chain(c.stages, c.keys), lossyLink(c.levels, 700),
                         {1, 31, 33, 100, 4096}, clocks);
  }
}

// Chains on a link sent 500 ppm slow, in blocks of whole bits, and sample by sample.
TEST(ChainTest, SlowLinkChainsAreCutIndependent) {
  struct Case {
    std::string stages;
    std::string keys;
    std::vector<double> levels;
  } cases[] = {
      {"FFE CTLE", std::string(" (FFE_PARM_TAPS -0.1,X,-0.2)") + kCtle, kNrz},
      {"DFE", std::string(" (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_LEVEL 0.3)"
                          " (DFE_PARM_TAPS 0.1,0.05)") + kCdr,
       kNrz},
      {"FFE CTLE DFE", std::string(" (FFE_PARM_TAPS X,-0.15)") + kCtle +
                           " (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_LEVEL 0.35)"
                           " (DFE_PARM_NTAP 3) (DFE_PARM_GAIN 0.01) (DFE_PARM_NAVE 4)" + kCdr,
       kNrz},
      {"CTLE DFE",
       std::string(kCtle) + " (DFE_PARM_MODU MOD_TYPE_PAM4) (DFE_PARM_LEVEL 0.4)"
                            " (DFE_PARM_NTAP 2) (DFE_PARM_GAIN 0.01) (DFE_PARM_NAVE 2)" + kCdr,
       kPam4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stages);
    const std::vector<double> wave = slowLink(c.levels, 3000, 4);
    expectCutIndependent(chain(c.stages, c.keys), wave,
                         {1, 7 * kSpb, 64 * kSpb, 511 * kSpb, 513 * kSpb},
                         c.stages.find("DFE") != std::string::npos);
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
       "CDR_PARM_DELTA", true},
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
