#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "StageTestSupport.h"
#include "KRVAMIEntry.h"
#include "TAMIInterface.h"
#include "TAMIModel.h"
#include "TAMIParam.h"
#include "TLogger.h"
#include "TPTH.h"

using namespace KRV;

namespace {

const double kTs = 1e-12;
const double kTb = 8e-12;  // 8 samples per bit
const int kSpb = 8;

// The clamp values handed between path stages are process-wide: every case starts from their
// load values.
struct Setting : ModelSetting {
  explicit Setting(const std::string& items, double ts = kTs, double tb = kTb)
      : ModelSetting(items, ts, tb) {
    TPTH::sClamScl = 1.0;
    TPTH::sClamOfs = 0.0;
  }
  std::unique_ptr<TPTH> pth(const std::string& name = "PTH") {
    return make<TPTH>(name);
  }
};

std::vector<double> run(TPTH& pth, std::vector<double> x) {
  EXPECT_TRUE(pth.calcTDResp(x.data(), static_cast<int>(x.size()), nullptr));
  return x;
}

void expectNear(const std::vector<double>& y, const std::vector<double>& expect, double tol) {
  ASSERT_EQ(y.size(), expect.size());
  for (size_t i = 0; i < y.size(); ++i) EXPECT_NEAR(y[i], expect[i], tol) << i;
}

double worstDiff(const std::vector<double>& a, const std::vector<double>& b) {
  double worst = 0.0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
  return worst;
}

// NRZ levels held for a bit each through a short smoothing, with a first bit that opens on
// both extremes of the whole wave (so every cut's first block shows the whole swing).
std::vector<double> nrzWave(int bits, int spb, unsigned seed, double hi, double lo) {
  std::mt19937 gen(seed);
  std::vector<double> x(static_cast<size_t>(bits) * spb);
  double state = 0.5 * (hi + lo);
  for (int b = 0; b < bits; ++b) {
    const double level = (gen() & 1) ? hi : lo;
    for (int s = 0; s < spb; ++s) {
      state += 0.4 * (level - state);
      x[static_cast<size_t>(b) * spb + s] = state;
    }
  }
  x[0] = hi;
  x[1] = lo;
  return x;
}

// The soft compression's curve written out: above the knee K = top - band the excess d is
// scaled so that the largest excess (top of the waveform) lands on the compression level.
double softHigh(double p, double top, double band, double max) {
  const double knee = top - band;
  if (p <= knee) return p;
  const double d = p - knee;
  return knee + band / (max - knee) * d * std::exp(-10.0 * (band - std::min(d, band)));
}

}  // namespace

TEST(TPTH, PrototypeHasTagAndEmptyKeys) {
  TPTH proto;
  EXPECT_EQ(proto.getTypeTag(), "PTH");
  EXPECT_EQ(proto.getInstName(), "PTH");
  EXPECT_EQ(proto.getOwner(), nullptr);
  EXPECT_FALSE(proto.isNLTV());
  ASSERT_EQ(proto.getCfgKeys().size(), 10u);
  for (const std::string& value : proto.getCfgVals()) EXPECT_EQ(value, "");
  EXPECT_TRUE(TAMIModel::hasStageType("PTH"));
}

TEST(TPTH, KeysDescriptionsValuesAndInstanceNames) {
  Setting s("(PTH_PARM_GAIN 2) (PTH_INV_CLAMP \"T, F\") (PTH_AUTO_VOLH x) (PTH2_PARM_OFST 0.1)");
  auto pth = s.pth();
  const std::vector<std::string> keys = {"PTH_PARM_OFST", "PTH_PARM_GAIN", "PTH_AUTO_VOLH",
                                         "PTH_AUTO_VOLL", "PTH_COMP_VOLH", "PTH_COMP_VOLL",
                                         "PTH_COMP_BAND", "PTH_INV_CLAMP", "PTH_INPT_VOLH",
                                         "PTH_INPT_VOLL"};
  const std::vector<std::string> descs = {
      "DC offset before applying gain",
      "Gain scalar, i.e. output / input",
      "Automatically clamp to volt high",
      "Automatically clamp to volt low",
      "Compress this volt high if higher (hard clamp high)",
      "Compress this volt low  if lower  (hard clamp low)",
      "dynamic compression band",
      "Restore clamp imposed by previous PTH stage",
      "Input high level that the clamp and compression assume",
      "Input low level that the clamp and compression assume"};
  EXPECT_EQ(pth->getCfgKeys(), keys);
  EXPECT_EQ(pth->getCfgDesc(), descs);
  EXPECT_EQ(pth->getCfgVals()[TPTH::PARM_GAIN], "2");
  EXPECT_EQ(pth->getCfgVals()[TPTH::INV_CLAMP], "F");  // the last item
  EXPECT_EQ(pth->getCfgVals()[TPTH::AUTO_VOLH], "x");  // case kept
  EXPECT_EQ(pth->getCfgVals()[TPTH::PARM_OFST], "");
  // Nothing to prepare: the model never runs its setup.
  EXPECT_TRUE(pth->isSetup());

  std::unique_ptr<TSubStage> second(pth->clone("PTH2", &s.tree, s.model.get()));
  ASSERT_NE(dynamic_cast<TPTH*>(second.get()), nullptr);
  EXPECT_EQ(second->getCfgKeys()[TPTH::PARM_OFST], "PTH2_PARM_OFST");
  EXPECT_EQ(second->getCfgKeys()[TPTH::INV_CLAMP], "PTH2_INV_CLAMP");
  EXPECT_EQ(second->getCfgVals()[TPTH::PARM_OFST], "0.1");
  EXPECT_EQ(second->getCfgVals()[TPTH::PARM_GAIN], "");
}

// In AMI_Init only the gain acts: an offset shifts a waveform, not an impulse response. The
// offset is still handed on, for a later stage that restores the waveform.
TEST(TPTH, InitAppliesOnlyTheGain) {
  struct Case {
    const char* items;
    std::vector<double> out;
    double scale, offset;
  };
  const std::vector<double> h = {0, 1, 0.5, -0.25, 2};
  const std::vector<Case> cases = {
      {"(PTH_PARM_GAIN 2)", {0, 2, 1, -0.5, 4}, 2, 0},
      {"(PTH_PARM_GAIN 2) (PTH_PARM_OFST 0.5)", {0, 2, 1, -0.5, 4}, 2, 0.5},
      {"(PTH_PARM_GAIN 2) (PTH_AUTO_VOLH 0.4) (PTH_AUTO_VOLL -0.4)", h, 1, 0},
      {"(PTH_COMP_VOLH 0.1) (PTH_COMP_VOLL -0.1)", h, 1, 0},
      {"(PTH_PARM_GAIN 3) (PTH_COMP_VOLH 0.1)", {0, 3, 1.5, -0.75, 6}, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    Setting s(c.items);
    auto pth = s.pth();
    s.phase(TAMIInterface::PHASE_INIT);
    expectNear(run(*pth, h), c.out, 1e-15);
    EXPECT_EQ(TPTH::sClamScl, c.scale);
    EXPECT_EQ(TPTH::sClamOfs, c.offset);
  }
}

// The input levels (0.5 V and -0.5 V unless the keys say otherwise) map onto the targets,
// whatever the block holds.
TEST(TPTH, LevelMappingOntoTargets) {
  struct Case {
    const char* items;
    std::vector<double> in, out;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"(PTH_AUTO_VOLH 0.4) (PTH_AUTO_VOLL -0.4)", {0.5, -0.5, 0, 0.25, 1.0},
       {0.4, -0.4, 0, 0.2, 0.8},
       "I[008]: PTH: Clamp values from (0.5, -0.5) to be (0.4, -0.4)..."},
      {"(PTH_AUTO_VOLH 0.4) (PTH_AUTO_VOLL -0.4) (PTH_INPT_VOLH 1) (PTH_INPT_VOLL 0)",
       {0, 1, 0.5, 0.25}, {-0.4, 0.4, 0, -0.2},
       "I[008]: PTH: Clamp values from (1, 0) to be (0.4, -0.4)..."},
      // A block that holds only part of the swing is mapped as part of it.
      {"(PTH_AUTO_VOLH 1) (PTH_AUTO_VOLL -1)", {0, 0.25}, {0, 0.5},
       "I[008]: PTH: Clamp values from (0.5, -0.5) to be (1, -1)..."},
      // X and -X in any case keep the swing and centre it on zero.
      {"(PTH_AUTO_VOLH x) (PTH_AUTO_VOLL -X) (PTH_INPT_VOLH 1.0) (PTH_INPT_VOLL 0.2)",
       {0.2, 1.0, 0.6}, {-0.4, 0.4, 0},
       "I[008]: PTH: Clamp values from (1, 0.2) to be (0.4, -0.4)..."},
      // Levels 0.001 or less apart are not mapped; the line is still written.
      {"(PTH_AUTO_VOLH 1) (PTH_AUTO_VOLL -1) (PTH_INPT_VOLH 0.3009) (PTH_INPT_VOLL 0.3)",
       {0.3, 0.3005, 2}, {0.3, 0.3005, 2},
       "I[008]: PTH: Clamp values from (0.3009, 0.3) to be (1, -1)..."},
      // The mapping wins over a gain.
      {"(PTH_AUTO_VOLH 2) (PTH_AUTO_VOLL 0) (PTH_PARM_GAIN 5) (PTH_INPT_VOLH 1) (PTH_INPT_VOLL -1)",
       {-1, 1, 0}, {0, 2, 1}, "I[008]: PTH: Clamp values from (1, -1) to be (2, 0)..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    Setting s(c.items);
    auto pth = s.pth();
    s.phase(TAMIInterface::PHASE_GETWAVE);
    LogCapture log;
    expectNear(run(*pth, c.in), c.out, 1e-15);
    EXPECT_TRUE(log.has(c.logged)) << log.text.str();
    EXPECT_EQ(TPTH::sClamScl, 1.0);  // a mapping hands nothing on
  }
}

TEST(TPTH, HardAndSoftCompression) {
  const std::vector<double> in = {-1, -0.6, -0.35, -0.2, 0, 0.2, 0.35, 0.4, 0.6, 1};
  // Hard: above 0.5 becomes 0.5; below -0.3 becomes -0.3.
  {
    Setting s("(PTH_COMP_VOLH 0.5) (PTH_COMP_VOLL -0.3)");
    auto pth = s.pth();
    s.phase(TAMIInterface::PHASE_GETWAVE);
    expectNear(run(*pth, in), {-0.3, -0.3, -0.3, -0.2, 0, 0.2, 0.35, 0.4, 0.5, 0.5}, 1e-15);
  }
  // Soft, band 0.2: above the knee 0.3 compressed, the top (1) lands on 0.5. By hand for the
  // sample 0.4: 0.3 + (0.2 / 0.7) * 0.1 * exp(-1).
  {
    Setting s("(PTH_COMP_VOLH 0.5) (PTH_COMP_BAND 0.2) (PTH_INPT_VOLH 1) (PTH_INPT_VOLL -1)");
    auto pth = s.pth();
    s.phase(TAMIInterface::PHASE_GETWAVE);
    const std::vector<double> y = run(*pth, in);
    EXPECT_NEAR(y[7], 0.3 + 0.2 / 0.7 * 0.1 * std::exp(-1.0), 1e-15);
    EXPECT_NEAR(y[9], 0.5, 1e-15);
    for (size_t i = 0; i < in.size(); ++i) {
      EXPECT_NEAR(y[i], softHigh(in[i], 0.5, 0.2, 1.0), 1e-15) << i;
      if (in[i] <= 0.3) {
        EXPECT_EQ(y[i], in[i]) << i;
      }
      EXPECT_LE(y[i], 0.5 + 1e-15) << i;
    }
  }
  // Soft on both sides of a symmetric waveform: the low side mirrors the high side.
  {
    Setting s("(PTH_COMP_VOLH 0.5) (PTH_COMP_VOLL -0.5) (PTH_COMP_BAND 0.2) (PTH_INPT_VOLH 1) "
              "(PTH_INPT_VOLL -1)");
    auto pth = s.pth();
    s.phase(TAMIInterface::PHASE_GETWAVE);
    std::vector<double> sym = {1, -1, 0.45, -0.45, 0.31, -0.31, 0.1, -0.1};
    const std::vector<double> y = run(*pth, sym);
    for (size_t i = 0; i < sym.size(); i += 2) EXPECT_NEAR(y[i + 1], -y[i], 1e-15) << i;
    EXPECT_NEAR(y[0], 0.5, 1e-15);
  }
  // Input levels 0.1 or less apart are not compressed, whatever the samples.
  {
    Setting s("(PTH_COMP_VOLH 0.5) (PTH_INPT_VOLH 0.7) (PTH_INPT_VOLL 0.6)");
    auto pth = s.pth();
    s.phase(TAMIInterface::PHASE_GETWAVE);
    expectNear(run(*pth, {0.6, 0.65, 0.7, 3}), {0.6, 0.65, 0.7, 3}, 0);
  }
  // A sample beyond the level the soft curve assumes, and one above a knee that the levels
  // never reach, are held on the compression level.
  {
    Setting s("(PTH_COMP_VOLH 0.5) (PTH_COMP_VOLL -0.8) (PTH_COMP_BAND 0.2)");
    auto pth = s.pth();
    s.phase(TAMIInterface::PHASE_GETWAVE);
    const std::vector<double> y = run(*pth, {0.4, 0.5, 0.9, -0.5, -0.7, -1.2});
    EXPECT_NEAR(y[0], softHigh(0.4, 0.5, 0.2, 0.5), 1e-15);
    EXPECT_NEAR(y[1], 0.5, 1e-15);
    EXPECT_EQ(y[2], 0.5);
    EXPECT_EQ(y[3], -0.5);  // the low knee -0.6 lies below the low level -0.5
    EXPECT_EQ(y[4], -0.7);
    EXPECT_EQ(y[5], -0.8);
  }
}

// The compression works on the waveform it is given: after a mapping or a gain, on the mapped
// levels, so the top still lands on the compression level and a negative gain still clamps.
TEST(TPTH, CompressionTakesTheMappedExtremes) {
  {
    Setting s("(PTH_AUTO_VOLH 0.4) (PTH_AUTO_VOLL -0.4) (PTH_COMP_VOLH 0.3) (PTH_COMP_BAND 0.1) "
              "(PTH_INPT_VOLH 10) (PTH_INPT_VOLL 0)");
    auto pth = s.pth();
    s.phase(TAMIInterface::PHASE_GETWAVE);
    const std::vector<double> y = run(*pth, {0, 10, 7.5, 5});
    EXPECT_NEAR(y[0], -0.4, 1e-15);
    EXPECT_NEAR(y[1], 0.3, 1e-15);
    EXPECT_NEAR(y[2], softHigh(0.2, 0.3, 0.1, 0.4), 1e-15);
    EXPECT_NEAR(y[3], 0.0, 1e-15);
  }
  {
    Setting s("(PTH_PARM_GAIN -1) (PTH_COMP_VOLH 0.5)");
    auto pth = s.pth();
    s.phase(TAMIInterface::PHASE_GETWAVE);
    expectNear(run(*pth, {-1, 1, 0.25}), {0.5, -1, -0.25}, 1e-15);
  }
  {
    Setting s("(PTH_PARM_GAIN 2) (PTH_PARM_OFST 0.5) (PTH_COMP_VOLL -1)");
    auto pth = s.pth();
    s.phase(TAMIInterface::PHASE_GETWAVE);
    expectNear(run(*pth, {-0.5, 1, 0.5}), {-1, 1, 0}, 1e-15);
  }
  {
    // Inverted targets turn the waveform over: its top, now 0.3, is still clamped.
    Setting s("(PTH_AUTO_VOLH -0.3) (PTH_AUTO_VOLL 0.3) (PTH_COMP_VOLH 0.2)");
    auto pth = s.pth();
    s.phase(TAMIInterface::PHASE_GETWAVE);
    expectNear(run(*pth, {-0.5, 0.5, 0}), {0.2, -0.3, 0}, 1e-15);
  }
}

// A later stage with the restore switch undoes the gain and offset of the last stage that
// applied them: after (p - 0.1) * 2 it subtracts -0.2 and scales by 0.5, which gives p back.
// Its own values become those texts.
TEST(TPTH, RestoreUndoesThePreviousStage) {
  Setting s("(MDL_SUB_MODS \"PTH PTH2\") (PTH_PARM_GAIN 2) (PTH_PARM_OFST 0.1) "
            "(PTH2_INV_CLAMP T)");
  std::unique_ptr<TAMIModel> model(TAMIModel::buildAMIModel(&s.tree, "test", kTs, kTb));
  ASSERT_EQ(model->getStages().size(), 2u);
  EXPECT_FALSE(model->isNLTV());
  const TSubStage* later = model->getStages()[1];
  EXPECT_EQ(later->getInstName(), "PTH2");
  for (int phase : {TAMIInterface::PHASE_INIT, TAMIInterface::PHASE_GETWAVE}) {
    SCOPED_TRACE(phase);
    model->setCallPhase(phase);
    std::vector<double> x = {0.3, -0.7, 1.1, 0.0}, y = x;
    ASSERT_TRUE(model->calcTDResp(y.data(), static_cast<int>(y.size()), nullptr));
    expectNear(y, x, 1e-15);
    EXPECT_EQ(later->getCfgVals()[TPTH::PARM_GAIN], "0.5");
    EXPECT_EQ(later->getCfgVals()[TPTH::PARM_OFST], "-0.2");
    EXPECT_EQ(TPTH::sClamScl, 0.5);
    EXPECT_EQ(TPTH::sClamOfs, -0.2);
  }
  // The later stage alone computes (p + 0.2) / 2 on a waveform, p / 2 on an impulse response.
  for (int phase : {TAMIInterface::PHASE_GETWAVE, TAMIInterface::PHASE_INIT}) {
    TPTH::sClamScl = 2.0;
    TPTH::sClamOfs = 0.1;
    std::unique_ptr<TSubStage> alone(later->clone("PTH2", &s.tree, model.get()));
    model->setCallPhase(phase);
    std::vector<double> y = {0.9, -0.1};
    ASSERT_TRUE(alone->calcTDResp(y.data(), 2, nullptr));
    if (phase == TAMIInterface::PHASE_GETWAVE)
      expectNear(y, {0.55, 0.05}, 1e-15);
    else
      expectNear(y, {0.45, -0.05}, 1e-15);
  }
}

TEST(TPTH, RestoreSwitchValues) {
  struct Case {
    const char* value;
    bool restores;
  };
  // A list is read by its last item, as the warning of a list says: "1,0" does not restore.
  const std::vector<Case> cases = {{"T", true},      {"Yes", true},      {"1", true},
                                   {"true", true},   {"\"\"", false},    {"F", false},
                                   {"no", false},    {"0", false},       {"1,0", false},
                                   {"0,1", true},    {"F,T", true},      {"T,F", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Setting s(std::string("(PTH_INV_CLAMP ") + c.value + ") (PTH_PARM_GAIN 3)");
    TPTH::sClamScl = 4.0;
    auto pth = s.pth();
    s.phase(TAMIInterface::PHASE_INIT);
    const std::vector<double> y = run(*pth, {1.0});
    EXPECT_NEAR(y[0], c.restores ? 0.25 : 3.0, 1e-15);
  }
  // A gain too small to invert leaves the stage's own gain.
  Setting s("(PTH_INV_CLAMP T) (PTH_PARM_GAIN 3)");
  TPTH::sClamScl = 1e-15;
  auto pth = s.pth();
  EXPECT_NEAR(run(*pth, {1.0})[0], 3.0, 1e-15);
  EXPECT_EQ(pth->getCfgVals()[TPTH::PARM_GAIN], "3");
}

// The same run cut into blocks of any size gives the whole-wave result, bit for bit, also when
// the waveform's extremes first appear late: mapping, gain and compression take the input
// levels, not the samples seen.
TEST(TPTH, BlocksOfAnySizeGiveTheWholeWave) {
  std::vector<double> x = nrzWave(3000, kSpb, 17, 0.2, -0.1);
  const std::vector<double> wide = nrzWave(3000, kSpb, 23, 1.2, -0.3);
  x.insert(x.end(), wide.begin() + 2, wide.end());  // the full swing only after 3000 bits
  const char* items[] = {
      ("(PTH_AUTO_VOLH 0.5) (PTH_AUTO_VOLL -0.5) (PTH_COMP_VOLH 0.4) (PTH_COMP_VOLL -0.45) "
       "(PTH_COMP_BAND 0.1) (PTH_INPT_VOLH 1.2) (PTH_INPT_VOLL -0.3)"),
      "(PTH_AUTO_VOLH X) (PTH_AUTO_VOLL -X) (PTH_COMP_VOLH 0.6)",
      "(PTH_AUTO_VOLH 0.3) (PTH_AUTO_VOLL -0.3) (PTH_COMP_VOLL -0.2) (PTH_COMP_BAND 0.05)",
      "(PTH_PARM_GAIN 0.8) (PTH_PARM_OFST 0.45) (PTH_COMP_VOLH 0.4) (PTH_COMP_BAND 0.15)",
      "(PTH_PARM_GAIN -1.5) (PTH_COMP_VOLL -0.9)",
  };
  for (const char* item : items) {
    SCOPED_TRACE(item);
    std::vector<double> all;
    for (size_t block : {size_t(0), size_t(1), size_t(7), size_t(64), size_t(513), size_t(4096),
                         size_t(3000 * kSpb)}) {
      SCOPED_TRACE(block);
      Setting s(item);
      auto pth = s.pth();
      s.phase(TAMIInterface::PHASE_GETWAVE);
      std::vector<double> y = x;
      const size_t step = block > 0 ? block : y.size();
      for (size_t at = 0; at < y.size(); at += step)
        ASSERT_TRUE(pth->calcTDResp(y.data() + at, static_cast<int>(std::min(step, y.size() - at)),
                                    nullptr));
      if (all.empty()) {
        all = y;
        EXPECT_GT(worstDiff(all, x), 0.1);  // the stage did something
      } else {
        EXPECT_EQ(y, all);
      }
    }
  }
}

// A block is mapped by the input levels alone: a block with no swing of its own, or one
// beyond the levels, is not stretched onto the targets.
TEST(TPTH, LevelsComeFromTheKeysNotTheSamples) {
  Setting s("(PTH_AUTO_VOLH 1) (PTH_AUTO_VOLL -1)");
  auto pth = s.pth();
  s.phase(TAMIInterface::PHASE_GETWAVE);
  expectNear(run(*pth, {0, 2}), {0, 4}, 1e-15);
  expectNear(run(*pth, {0.5, 0.5}), {1, 1}, 1e-15);
  expectNear(run(*pth, {-0.25}), {-0.5}, 1e-15);
}

TEST(TPTH, ValuesThatAreNoNumbersEndTheCall) {
  struct Case {
    const char* items;
    const char* raised;
    const char* key;
  };
  const std::vector<Case> cases = {
      {"(PTH_PARM_GAIN abc)", "abc", "PTH_PARM_GAIN"},
      {"(PTH_PARM_GAIN 2) (PTH_PARM_OFST \"1e\")", "1e", "PTH_PARM_OFST"},
      {"(PTH_AUTO_VOLH X) (PTH_AUTO_VOLL 0.4)", "X", "PTH_AUTO_VOLH"},
      {"(PTH_COMP_VOLH high)", "high", "PTH_COMP_VOLH"},
      {"(PTH_COMP_VOLL -0.2) (PTH_COMP_BAND wide)", "wide", "PTH_COMP_BAND"},
      {"(PTH_PARM_GAIN 2) (PTH_INPT_VOLL low)", "low", "PTH_INPT_VOLL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    Setting s(c.items);
    auto pth = s.pth();
    // The model sets up such a stage in AMI_Init, where the value is refused.
    EXPECT_FALSE(pth->isSetup());
    EXPECT_THROW(pth->setup(), std::string);
    s.phase(TAMIInterface::PHASE_GETWAVE);
    std::vector<double> y = {-1, 1};
    expectNoNumber([&] { pth->calcTDResp(y.data(), 2, nullptr); }, c.raised, c.key);
  }
}

// Through the exported functions: AMI_Init is linear in the impulse response (no offset), a
// gain that does not read fails it, and GetWave maps and clamps the waveform.
TEST(TPTH, ThroughTheEntryPoints) {
  TPTH linked;  // the stage types register themselves from their own sources
  auto init = [](const std::string& params, std::vector<double>& h, void** handle,
                 std::string* msgText) {
    std::vector<char> text(params.begin(), params.end());
    text.push_back('\0');
    char* out = nullptr;
    char* msg = nullptr;
    const long rc = AMI_Init(h.data(), static_cast<long>(h.size()), 0, kTs, kTb, text.data(), &out,
                             handle, &msg);
    if (msgText) *msgText = msg ? msg : "";
    return rc;
  };
  const std::string params = "(rx (MDL_SUB_MODS PTH3) (PTH3_PARM_GAIN 1.5) (PTH3_COMP_VOLH 0.6))";
  std::vector<double> h(200), tenth(200);
  for (size_t i = 0; i < h.size(); ++i) {
    h[i] = std::exp(-0.05 * i) * std::sin(0.2 * i);
    tenth[i] = h[i] / 10;
  }
  const std::vector<double> h0 = h;
  void* a = nullptr;
  void* b = nullptr;
  std::string msg;
  ASSERT_EQ(init(params, h, &a, &msg), 1);
  EXPECT_NE(msg.find("Status after CalTD: OK"), std::string::npos) << msg;
  ASSERT_EQ(init(params, tenth, &b, nullptr), 1);
  for (size_t i = 0; i < h.size(); ++i) {
    EXPECT_NEAR(h[i], 1.5 * h0[i], 1e-15) << i;  // no compression in AMI_Init
    EXPECT_NEAR(tenth[i] * 10, h[i], 1e-14) << i;
  }
  std::vector<double> wave = {-0.4, 0.2, 0.6, -0.1}, clock(5);
  ASSERT_EQ(AMI_GetWave(wave.data(), 4, clock.data(), nullptr, a), 1);
  expectNear(wave, {-0.6, 0.3, 0.6, -0.15}, 1e-15);
  EXPECT_EQ(AMI_Close(b), 1);
  EXPECT_EQ(AMI_Close(a), 1);

  void* bad = nullptr;
  std::vector<double> col(16, 1.0);
  ASSERT_EQ(init("(rx (MDL_SUB_MODS PTH) (PTH_PARM_GAIN two))", col, &bad, &msg), 0);
  EXPECT_NE(msg.find("Required Config setting PTH_PARM_GAIN is not set or invalid."),
            std::string::npos)
      << msg;
  EXPECT_NE(msg.find("\"two\""), std::string::npos) << msg;
  EXPECT_EQ(AMI_GetWave(wave.data(), 4, clock.data(), nullptr, bad), 0);
  EXPECT_EQ(bad, nullptr);  // a failed AMI_Init leaves nothing behind
  EXPECT_EQ(AMI_Close(bad), 0);
}
