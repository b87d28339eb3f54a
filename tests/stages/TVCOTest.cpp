#include <gtest/gtest.h>
#include <sleef.h>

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
#include "TVCO.h"

using namespace KRV;

namespace {

const double kTs = 1e-12;
const double kTb = 8e-12;  // 8 samples per bit
const int kSpb = 8;
const double kPi = 3.141592653589793;

struct Setting : ModelSetting {
  explicit Setting(const std::string& items, double ts = kTs, double tb = kTb)
      : ModelSetting(items, ts, tb) {}
  std::unique_ptr<TVCO> vco(const std::string& name = "VCO") {
    return make<TVCO>(name);
  }
};

std::vector<double> runBlocks(TVCO& vco, std::vector<double> x, size_t block) {
  if (block == 0) block = x.size();
  for (size_t at = 0; at < x.size(); at += block)
    EXPECT_TRUE(
        vco.calcTDResp(x.data() + at, static_cast<int>(std::min(block, x.size() - at)), nullptr));
  return x;
}

// The oscillator's phase written out: the initial phase, the input's running sum through the
// gain, and the carrier's phase at the sample's time.
std::vector<double> phases(const std::vector<double>& x, double kv, double f0, double phi0,
                           double dt) {
  std::vector<double> out(x.size());
  long double sum = 0.0L;
  for (size_t k = 0; k < x.size(); ++k) {
    sum += x[k];
    const long double p = phi0 + 2.0L * kPi * kv * dt * sum + 2.0L * kPi * f0 * dt * k;
    out[k] = static_cast<double>(p);
  }
  return out;
}

double triangle(double phase) {
  const double p = std::fmod(phase, 2 * kPi);
  return 1.0 - 2.0 * std::fabs(p / kPi - 1.0);
}

double sawtooth(double phase) { return std::fmod(phase, 2 * kPi) / kPi - 1.0; }

}  // namespace

TEST(TVCO, PrototypeKeysAndDefaults) {
  TVCO proto;
  EXPECT_EQ(proto.getTypeTag(), "VCO");
  EXPECT_EQ(proto.getInstName(), "VCO");
  EXPECT_EQ(proto.getOwner(), nullptr);
  EXPECT_TRUE(proto.isNLTV());
  ASSERT_EQ(proto.getCfgKeys().size(), 4u);
  EXPECT_TRUE(TAMIModel::hasStageType("VCO"));

  Setting s("(VCO1_PARM_WAVE \"vco_wave_sqr, vco_wave_tri\") (VCO1_PARM_FREQ 2e9) "
            "(VCO1_PARM_INIP 0.5rad)");
  auto vco = s.vco();
  const std::vector<std::string> keys = {"VCO_PARM_KVAL", "VCO_PARM_WAVE", "VCO_PARM_FREQ",
                                         "VCO_PARM_INIP"};
  const std::vector<std::string> descs = {
      "A constant parm of Hz/Volt to translate Volt to Freq.", "Sampling wave function type",
      "Fundamental frequency", "Initial phase in radian"};
  EXPECT_EQ(vco->getCfgKeys(), keys);
  EXPECT_EQ(vco->getCfgDesc(), descs);
  for (const std::string& value : vco->getCfgVals()) EXPECT_EQ(value, "");
  ASSERT_TRUE(vco->setup());
  EXPECT_EQ(vco->getKv(), 1e6);
  EXPECT_EQ(vco->getWaveType(), TVCO::VCO_WAVE_SIN);
  EXPECT_EQ(vco->getFreq(), 1e10);
  EXPECT_EQ(vco->getIniPhase(), 0.0);
  EXPECT_EQ(vco->getCount(), 0.0);

  std::unique_ptr<TSubStage> second(vco->clone("VCO1", &s.tree, s.model.get()));
  TVCO* vco1 = dynamic_cast<TVCO*>(second.get());
  ASSERT_NE(vco1, nullptr);
  EXPECT_EQ(vco1->getCfgKeys()[TVCO::PARM_WAVE], "VCO1_PARM_WAVE");
  EXPECT_EQ(vco1->getCfgVals()[TVCO::PARM_WAVE], "vco_wave_tri");  // the last item, case kept
  ASSERT_TRUE(vco1->setup());
  EXPECT_EQ(vco1->getWaveType(), TVCO::VCO_WAVE_TRI);  // matched in upper case
  EXPECT_EQ(vco1->getFreq(), 2e9);
  EXPECT_EQ(vco1->getIniPhase(), 0.5);                  // trailing text ignored
  EXPECT_EQ(vco1->getPhase(), 0.5);
}

TEST(TVCO, WaveValuesByPhase) {
  struct Case {
    const char* wave;
    double phase, value;
  };
  const std::vector<Case> cases = {
      {"VCO_WAVE_SIN", kPi / 6, 0.5},  {"VCO_WAVE_SQR", 0.1, -1.0},  {"VCO_WAVE_SQR", 3.2, 1.0},
      {"VCO_WAVE_TRI", 0.0, -1.0},     {"VCO_WAVE_TRI", kPi / 2, 0.0}, {"VCO_WAVE_TRI", 1.5 * kPi, 0.0},
      {"VCO_WAVE_TRI", 5.0, triangle(5.0)}, {"VCO_WAVE_SAW", 0.0, -1.0}, {"VCO_WAVE_SAW", kPi, 0.0},
      {"VCO_WAVE_SAW", 6.0, sawtooth(6.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.wave) + " " + std::to_string(c.phase));
    Setting s(std::string("(VCO_PARM_WAVE ") + c.wave + ")");
    auto vco = s.vco();
    ASSERT_TRUE(vco->setup());
    EXPECT_NEAR(vco->getSample(c.phase), c.value, 1e-13);
  }
  // An unknown name is refused by its key: a sine in place of the wave asked for would be a
  // wrong answer.
  Setting s("(VCO_PARM_WAVE VCO_WAVE_COS)");
  auto vco = s.vco();
  LogCapture log;
  EXPECT_FALSE(vco->setup());
  EXPECT_EQ(log.text.str(),
            "E[000]: VCO: VCO_PARM_WAVE value \"VCO_WAVE_COS\" is not one of VCO_WAVE_SIN, "
            "VCO_WAVE_SQR, VCO_WAVE_TRI, VCO_WAVE_SAW\n"
            "E[021]: Required Config setting VCO_PARM_WAVE is not set or invalid.\n");
}

// No gain and a carrier of a quarter of the sample rate: the four sine values 0, 1, 0, -1 over
// and over, carried on seamlessly into the next block.
TEST(TVCO, QuarterRateCarrier) {
  Setting s("(VCO_PARM_KVAL 0) (VCO_PARM_FREQ 2.5e11)");
  auto vco = s.vco();
  ASSERT_TRUE(vco->setup());
  const double expect[4] = {0.0, 1.0, 0.0, -1.0};
  std::vector<double> a(6, 0.3), b(7, -0.4);
  ASSERT_TRUE(vco->calcTDResp(a.data(), 6, nullptr));
  ASSERT_TRUE(vco->calcTDResp(b.data(), 7, nullptr));
  for (int k = 0; k < 13; ++k) EXPECT_NEAR(k < 6 ? a[k] : b[k - 6], expect[k % 4], 1e-12) << k;
  EXPECT_EQ(vco->getCount(), 13.0);
}

// The square, triangle and sawtooth over one period of 8 samples, started 0.1 rad in.
TEST(TVCO, WaveShapesOverAPeriod) {
  for (const char* wave : {"vco_wave_sqr", "VCO_WAVE_TRI", "Vco_Wave_Saw"}) {
    SCOPED_TRACE(wave);
    Setting s(std::string("(VCO_PARM_KVAL 0) (VCO_PARM_FREQ 1.25e11) (VCO_PARM_INIP 0.1) "
                          "(VCO_PARM_WAVE ") +
              wave + ")");
    auto vco = s.vco();
    ASSERT_TRUE(vco->setup());
    std::vector<double> y(16, 0.0);
    ASSERT_TRUE(vco->calcTDResp(y.data(), 16, nullptr));
    for (int k = 0; k < 16; ++k) {
      const double phase = 0.1 + (k % 8) * kPi / 4;
      const double expect = wave[9] == 's' ? (k % 8 < 4 ? -1.0 : 1.0)
                            : wave[9] == 'T' ? triangle(phase)
                                             : sawtooth(phase);
      EXPECT_NEAR(y[k], expect, 1e-12) << k;
    }
  }
}

// Frequency modulation: the output is the wave at the phase written out from the input's
// running sum; the phase runs on across every cut.
TEST(TVCO, FrequencyFollowsTheInput) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> level(-0.5, 0.5);
  std::vector<double> x(9000 * kSpb);
  for (size_t i = 0; i < x.size(); ++i) x[i] = i % kSpb == 0 ? level(gen) : x[i - 1];
  const double kv = 3e10, f0 = 4e10, phi0 = 0.7;
  const std::vector<double> p = phases(x, kv, f0, phi0, kTs);
  const char* items = "(VCO_PARM_KVAL 3e10) (VCO_PARM_FREQ 4e10) (VCO_PARM_INIP 0.7)";
  std::vector<double> all;
  for (int blockBits : {0, 1, 7, 64, 511, 513, 4096}) {
    SCOPED_TRACE(blockBits);
    Setting s(items);
    auto vco = s.vco();
    ASSERT_TRUE(vco->setup());
    s.model->setCallPhase(TAMIInterface::PHASE_GETWAVE);
    const std::vector<double> y = runBlocks(*vco, x, static_cast<size_t>(blockBits) * kSpb);
    if (all.empty()) {
      all = y;
      double worst = 0.0;
      for (size_t k = 0; k < y.size(); ++k) worst = std::max(worst, std::fabs(y[k] - std::sin(p[k])));
      EXPECT_LE(worst, 1e-7);
      continue;
    }
    double worst = 0.0;
    for (size_t k = 0; k < y.size(); ++k) worst = std::max(worst, std::fabs(y[k] - all[k]));
    EXPECT_LE(worst, 1e-9);
  }
}

// Blocks give, bit for bit, the oscillator's recurrence written out with its own constants
// (2 pi and pi truncated to 6.28318530717958 and 3.14159265358979) in its order of operations,
// and the sine the library takes on every processor (SLEEF's, 1 ULP).
TEST(TVCO, BlocksFollowTheRecurrenceExactly) {
  const double twoPi = 6.28318530717958;
  std::mt19937 gen(9);
  std::uniform_real_distribution<double> level(-0.5, 0.5);
  std::vector<double> x(2000 * kSpb);
  for (double& v : x) v = level(gen);
  Setting s("(VCO_PARM_KVAL 3e10) (VCO_PARM_FREQ 4e10) (VCO_PARM_INIP 0.7)");
  auto vco = s.vco();
  ASSERT_TRUE(vco->setup());
  const std::vector<double> y = runBlocks(*vco, x, 333);
  double phase = 0.7, count = 0.0;
  for (size_t k = 0; k < x.size(); ++k) {
    phase = phase + twoPi * 3e10 * kTs * x[k];
    const double theta = phase + twoPi * 4e10 * count * kTs + twoPi;
    double reduced = theta - std::floor(theta / twoPi) * twoPi;
    if (reduced < 0.0) reduced = 0.0;
    if (reduced >= twoPi) reduced -= twoPi;
    count = count + 1.0;
    ASSERT_EQ(y[k], Sleef_sin_u10(reduced)) << k;
  }
}

// A second setup starts the accumulated phase again at the initial phase; the sample count,
// and so the carrier's phase, runs on.
TEST(TVCO, SetupAgainKeepsTheCount) {
  Setting s("(VCO_PARM_KVAL 1e11) (VCO_PARM_FREQ 2.5e11) (VCO_PARM_INIP 0.2)");
  auto vco = s.vco();
  ASSERT_TRUE(vco->setup());
  std::vector<double> x(3, 0.5);
  ASSERT_TRUE(vco->calcTDResp(x.data(), 3, nullptr));
  EXPECT_NEAR(vco->getPhase(), 0.2 + 2 * kPi * 1e11 * 1e-12 * 1.5, 1e-12);
  ASSERT_TRUE(vco->setup());
  EXPECT_EQ(vco->getPhase(), 0.2);
  EXPECT_EQ(vco->getCount(), 3.0);
  std::vector<double> y(1, 0.0);
  ASSERT_TRUE(vco->calcTDResp(y.data(), 1, nullptr));
  EXPECT_NEAR(y[0], std::sin(0.2 + 2 * kPi * 0.25 * 3), 1e-12);
}

TEST(TVCO, ValuesThatAreNoNumbersEndTheSetup) {
  struct Case {
    const char* items;
    const char* raised;
    const char* key;
  };
  const std::vector<Case> cases = {{"(VCO_PARM_KVAL fast)", "fast", "VCO_PARM_KVAL"},
                                   {"(VCO_PARM_FREQ GHz)", "GHz", "VCO_PARM_FREQ"},
                                   {"(VCO_PARM_INIP .)", ".", "VCO_PARM_INIP"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    Setting s(c.items);
    auto vco = s.vco();
    expectNoNumber([&] { vco->setup(); }, c.raised, c.key);
  }
}

// Through the exported functions, with the keys all absent (1e6 Hz/V, 1e10 Hz, sine, phase 0)
// and the sample interval from the parameter string.
TEST(TVCO, ThroughTheEntryPoints) {
  TVCO linked;  // the stage types register themselves from their own sources
  const std::string params = "(osc (MDL_SUB_MODS \"VCO\") (MDL_SAMP_INT 2e-12))";
  std::vector<char> text(params.begin(), params.end());
  text.push_back('\0');
  std::vector<double> h(32, 0.0);
  h[1] = 1.0;
  const std::vector<double> h0 = h;
  void* handle = nullptr;
  char* out = nullptr;
  char* msg = nullptr;
  ASSERT_EQ(AMI_Init(h.data(), 32, 0, kTs, kTb, text.data(), &out, &handle, &msg), 1);
  EXPECT_EQ(h, h0);
  std::vector<double> x(5000);
  for (size_t k = 0; k < x.size(); ++k) x[k] = std::sin(0.001 * k);
  const std::vector<double> p = phases(x, 1e6, 1e10, 0.0, 2e-12);
  std::vector<double> y = x, clock(101);
  for (size_t at = 0; at < y.size(); at += 100)
    ASSERT_EQ(AMI_GetWave(y.data() + at, 100, clock.data(), nullptr, handle), 1);
  for (size_t k = 0; k < y.size(); ++k) ASSERT_NEAR(y[k], std::sin(p[k]), 1e-9) << k;
  EXPECT_EQ(AMI_Close(handle), 1);

  const std::string bad = "(osc (MDL_SUB_MODS VCO) (VCO_PARM_FREQ ten))";
  std::vector<char> badText(bad.begin(), bad.end());
  badText.push_back('\0');
  handle = nullptr;
  msg = nullptr;
  EXPECT_EQ(AMI_Init(h.data(), 32, 0, kTs, kTb, badText.data(), &out, &handle, &msg), 0);
  ASSERT_NE(msg, nullptr);
  EXPECT_NE(std::string(msg).find("Required Config setting VCO_PARM_FREQ is not set or invalid."),
            std::string::npos)
      << msg;
  EXPECT_EQ(handle, nullptr);  // a failed AMI_Init leaves nothing behind
  EXPECT_EQ(AMI_Close(handle), 0);
}
