#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "StageTestSupport.h"
#include "KRVAMIEntry.h"
#include "TAGC.h"
#include "TAMIInterface.h"
#include "TAMIModel.h"
#include "TAMIParam.h"
#include "TLogger.h"

using namespace KRV;

namespace {

const double kTs = 1e-12;
const double kTb = 8e-12;  // 8 samples per bit
const int kSpb = 8;

struct Setting : ModelSetting {
  explicit Setting(const std::string& items, double ts = kTs, double tb = kTb)
      : ModelSetting(items, ts, tb) {}
  std::unique_ptr<TAGC> agc(const std::string& name = "AGC") {
    return make<TAGC>(name);
  }
};

std::vector<double> randomWave(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> level(-0.8, 0.8);
  std::vector<double> x(n);
  double state = 0.0;
  for (size_t i = 0; i < n; ++i) {
    if (i % kSpb == 0) state = level(gen);
    x[i] = state;
  }
  return x;
}

}  // namespace

TEST(TAGC, PrototypeKeysAndDefaults) {
  TAGC proto;
  EXPECT_EQ(proto.getTypeTag(), "AGC");
  EXPECT_EQ(proto.getInstName(), "AGC");
  EXPECT_EQ(proto.getOwner(), nullptr);
  EXPECT_TRUE(proto.isNLTV());
  ASSERT_EQ(proto.getCfgKeys().size(), 5u);
  EXPECT_TRUE(TAMIModel::hasStageType("AGC"));

  Setting s("(AGC2_PARM_REFV \"0.5, 0.8\") (AGC2_PARM_GAIN 1.1)");
  auto agc = s.agc();
  const std::vector<std::string> keys = {"AGC_PARM_ATKR", "AGC_PARM_DECR", "AGC_PARM_REFV",
                                         "AGC_PARM_GAIN", "AGC_PARM_MAXG"};
  const std::vector<std::string> descs = {"Attack_rate for fast changing signals",
                                          "Decay rate for slow changing signals",
                                          "Reference value", "Current gain", "Maximum gain"};
  EXPECT_EQ(agc->getCfgKeys(), keys);
  EXPECT_EQ(agc->getCfgDesc(), descs);
  // The defaults are the members' own; an absent key keeps an empty value.
  for (const std::string& value : agc->getCfgVals()) EXPECT_EQ(value, "");
  ASSERT_TRUE(agc->setup());
  EXPECT_EQ(agc->getAttack(), 1e-5);
  EXPECT_EQ(agc->getDecay(), 1e-4);
  EXPECT_EQ(agc->getRefer(), 1.0);
  EXPECT_EQ(agc->getGain(), 1.0);
  EXPECT_EQ(agc->getMaxGain(), 1.2);

  std::unique_ptr<TSubStage> second(agc->clone("AGC2", &s.tree, s.model.get()));
  TAGC* agc2 = dynamic_cast<TAGC*>(second.get());
  ASSERT_NE(agc2, nullptr);
  EXPECT_EQ(agc2->getCfgKeys()[TAGC::PARM_REFV], "AGC2_PARM_REFV");
  // A list of numbers is kept as given, and refused: no number is taken from it.
  EXPECT_EQ(agc2->getCfgVals()[TAGC::PARM_REFV], "0.5, 0.8");
  EXPECT_THROW(agc2->setup(), TValueError);
  ASSERT_TRUE(agc2->setCfgVal("AGC2_PARM_REFV", "0.8"));
  ASSERT_TRUE(agc2->setup());
  EXPECT_EQ(agc2->getRefer(), 0.8);
  EXPECT_EQ(agc2->getGain(), 1.1);
  EXPECT_EQ(agc2->getAttack(), 1e-5);
}

// The gain's steps by hand.
TEST(TAGC, GainStepsByHand) {
  // Defaults, constant 2.0: the error 1.0 is not above the gain 1.0, so the decay rate applies.
  {
    Setting s("");
    auto agc = s.agc();
    ASSERT_TRUE(agc->setup());
    EXPECT_EQ(agc->scale(2.0), 2.0);
    EXPECT_DOUBLE_EQ(agc->getGain(), 1.0 - 1e-4);
    EXPECT_DOUBLE_EQ(agc->scale(2.0), 2.0 * 0.9999);
    EXPECT_DOUBLE_EQ(agc->getGain(), 0.9999 - 0.9998 * 1e-4);
  }
  // An error above the gain takes the attack rate; a gain falling below 0 restarts at 1e-4.
  {
    Setting s("(AGC_PARM_ATKR 10)");
    auto agc = s.agc();
    ASSERT_TRUE(agc->setup());
    EXPECT_EQ(agc->scale(5.0), 5.0);  // error 4 > 1: 1 - 40 < 0
    EXPECT_EQ(agc->getGain(), 1e-4);
    EXPECT_DOUBLE_EQ(agc->scale(5.0), 5e-4);
  }
  // Growth stops at the maximum gain; a maximum of 0 sets no limit.
  for (const char* maxg : {"1.2", "0"}) {
    SCOPED_TRACE(maxg);
    Setting s(std::string("(AGC_PARM_DECR 0.5) (AGC_PARM_MAXG ") + maxg + ")");
    auto agc = s.agc();
    ASSERT_TRUE(agc->setup());
    EXPECT_DOUBLE_EQ(agc->scale(0.1), 0.1);  // error -0.9: 1 + 0.45
    EXPECT_DOUBLE_EQ(agc->getGain(), std::string(maxg) == "0" ? 1.45 : 1.2);
  }
  // The gain starts from AGC_PARM_GAIN.
  Setting s("(AGC_PARM_GAIN 0.5)");
  auto agc = s.agc();
  ASSERT_TRUE(agc->setup());
  EXPECT_EQ(agc->scale(0.8), 0.4);
}

// The rate is the attack rate exactly when the error's magnitude is above the current gain
// (not the reference, not the signed error, not at equality), with a gain and a reference that
// differ. Attack 0.01, decay 0.1, no upper limit; the gain after one sample by hand.
TEST(TAGC, AttackOrDecayByTheErrorAgainstTheGain) {
  struct Case {
    double gain, refer, x;
    double out, next;
  } cases[] = {
      {0.5, 2.0, 2.0, 1.0, 0.51},    // e = -1, |e| > 0.5 (though below r): attack
      {2.0, 0.5, 0.6, 1.2, 1.93},    // e = 0.7, above r but below the gain: decay
      {0.5, 1.0, 3.0, 1.5, 0.45},    // e = 0.5 equals the gain: decay
      {0.5, 1.0, -4.0, -2.0, 0.49},  // e = |-2| - 1 = 1: attack
      {0.5, 1.0, 0.2, 0.1, 0.509},   // e = -0.9, |e| > 0.5: attack
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.gain) + " " + std::to_string(c.refer) + " " +
                 std::to_string(c.x));
    std::ostringstream items;
    items << "(AGC_PARM_ATKR 0.01) (AGC_PARM_DECR 0.1) (AGC_PARM_MAXG 0) (AGC_PARM_GAIN "
          << c.gain << ") (AGC_PARM_REFV " << c.refer << ")";
    Setting s(items.str());
    auto agc = s.agc();
    ASSERT_TRUE(agc->setup());
    EXPECT_DOUBLE_EQ(agc->scale(c.x), c.out);
    EXPECT_DOUBLE_EQ(agc->getGain(), c.next);
  }
}

// A constant input x under a reference r converges geometrically: with one rate c for both
// directions, g[k+1] - r/x = (1 - c x) (g[k] - r/x), so the output x g[k] tends to r.
TEST(TAGC, ConvergesToTheReference) {
  struct Case {
    double x, ref, rate, gain0;
  };
  const std::vector<Case> cases = {{0.5, 1.0, 0.01, 1.0}, {2.0, 1.0, 0.02, 1.0},
                                   {0.8, 0.6, 0.05, 0.2}, {-0.4, 0.2, 0.1, 2.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    std::ostringstream items;
    items.precision(17);
    items << "(AGC_PARM_ATKR " << c.rate << ") (AGC_PARM_DECR " << c.rate << ") (AGC_PARM_REFV "
          << c.ref << ") (AGC_PARM_GAIN " << c.gain0 << ") (AGC_PARM_MAXG 100)";
    Setting s(items.str());
    auto agc = s.agc();
    ASSERT_TRUE(agc->setup());
    const double target = c.ref / std::fabs(c.x);
    const double factor = 1.0 - c.rate * std::fabs(c.x);
    std::vector<double> y(4000, c.x);
    ASSERT_TRUE(agc->calcTDResp(y.data(), static_cast<int>(y.size()), nullptr));
    for (size_t k = 0; k < y.size(); k += 97) {
      const double g = target + (c.gain0 - target) * std::pow(factor, static_cast<double>(k));
      EXPECT_NEAR(y[k], c.x * g, 1e-12) << k;
    }
    EXPECT_NEAR(std::fabs(y.back()), c.ref, 1e-9);
  }
}

// The gain runs on from block to block: any cut gives the whole-wave result.
TEST(TAGC, BlocksOfAnySizeGiveTheWholeWave) {
  const std::vector<double> x = randomWave(9000 * kSpb, 21);
  const char* items = "(AGC_PARM_ATKR 0.002) (AGC_PARM_DECR 0.0005) (AGC_PARM_REFV 0.4) "
                      "(AGC_PARM_MAXG 3)";
  std::vector<double> all;
  for (int blockBits : {0, 1, 7, 64, 511, 513, 4096}) {
    SCOPED_TRACE(blockBits);
    Setting s(items);
    auto agc = s.agc();
    ASSERT_TRUE(agc->setup());
    s.model->setCallPhase(TAMIInterface::PHASE_GETWAVE);
    std::vector<double> y = x;
    const size_t block = blockBits > 0 ? static_cast<size_t>(blockBits) * kSpb : y.size();
    for (size_t at = 0; at < y.size(); at += block)
      ASSERT_TRUE(agc->calcTDResp(y.data() + at, static_cast<int>(std::min(block, y.size() - at)),
                                  nullptr));
    ASSERT_TRUE(agc->reset());  // the gain survives a reset
    if (all.empty()) {
      all = y;
      continue;
    }
    double worst = 0.0;
    for (size_t i = 0; i < y.size(); ++i) worst = std::max(worst, std::fabs(y[i] - all[i]));
    EXPECT_LE(worst, 1e-9);
  }
}

// Blocks give, bit for bit, the gain recurrence written out sample after sample.
TEST(TAGC, BlocksFollowTheRecurrenceExactly) {
  const std::vector<double> x = randomWave(3000 * kSpb, 5);
  Setting s("(AGC_PARM_ATKR 0.002) (AGC_PARM_DECR 0.0005) (AGC_PARM_REFV 0.4) (AGC_PARM_MAXG 3)");
  auto agc = s.agc();
  ASSERT_TRUE(agc->setup());
  std::vector<double> y = x;
  for (size_t at = 0; at < y.size(); at += 1000)
    ASSERT_TRUE(agc->calcTDResp(y.data() + at, static_cast<int>(std::min<size_t>(1000, y.size() - at)),
                                nullptr));
  double g = 1.0;
  for (size_t k = 0; k < x.size(); ++k) {
    const double error = std::fabs(x[k] * g) - 0.4;
    const double want = x[k] * g;
    g = g - error * (std::fabs(error) > g ? 0.002 : 0.0005);
    if (g < 0.0) g = 1e-4;
    if (g > 3) g = 3;
    ASSERT_EQ(y[k], want) << k;
  }
  EXPECT_EQ(agc->getGain(), g);
}

TEST(TAGC, ValuesThatAreNoNumbersEndTheSetup) {
  struct Case {
    const char* items;
    const char* raised;
    const char* key;
  };
  const std::vector<Case> cases = {{"(AGC_PARM_ATKR fast)", "fast", "AGC_PARM_ATKR"},
                                   {"(AGC_PARM_MAXG \"1.2, -\")", "-", "AGC_PARM_MAXG"},
                                   {"(AGC_PARM_REFV 1e+)", "1e+", "AGC_PARM_REFV"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    Setting s(c.items);
    auto agc = s.agc();
    expectNoNumber([&] { agc->setup(); }, c.raised, c.key);
  }
}

// Through the exported functions: a chain with an AGC is non-linear, so AMI_Init leaves the
// impulse response alone and only sets the stage up; GetWave then adapts the gain.
TEST(TAGC, ThroughTheEntryPoints) {
  TAGC linked;  // the stage types register themselves from their own sources
  const std::string params = "(rx (MDL_SUB_MODS AGC) (AGC_PARM_ATKR 0.01) (AGC_PARM_DECR 0.01) "
                             "(AGC_PARM_MAXG 100) (AGC_PARM_REFV 1))";
  std::vector<char> text(params.begin(), params.end());
  text.push_back('\0');
  std::vector<double> h(64, 0.0);
  h[3] = 1.0;
  const std::vector<double> h0 = h;
  void* handle = nullptr;
  char* out = nullptr;
  char* msg = nullptr;
  ASSERT_EQ(AMI_Init(h.data(), 64, 0, kTs, kTb, text.data(), &out, &handle, &msg), 1);
  EXPECT_EQ(h, h0);
  const std::string msgText = msg ? msg : "";
  EXPECT_EQ(msgText.find("Status after"), std::string::npos) << msgText;
  std::vector<double> y(2000, 0.5), clock(65);
  for (size_t at = 0; at < y.size(); at += 64)
    ASSERT_EQ(AMI_GetWave(y.data() + at, static_cast<long>(std::min<size_t>(64, y.size() - at)),
                          clock.data(), nullptr, handle),
              1);
  for (size_t k = 0; k < y.size(); k += 50)
    EXPECT_NEAR(y[k], 0.5 * (2.0 - std::pow(0.995, static_cast<double>(k))), 1e-12) << k;
  EXPECT_EQ(AMI_Close(handle), 1);

  const std::string bad = "(rx (MDL_SUB_MODS AGC) (AGC_PARM_DECR slow))";
  std::vector<char> badText(bad.begin(), bad.end());
  badText.push_back('\0');
  handle = nullptr;
  msg = nullptr;
  EXPECT_EQ(AMI_Init(h.data(), 64, 0, kTs, kTb, badText.data(), &out, &handle, &msg), 0);
  ASSERT_NE(msg, nullptr);
  EXPECT_NE(std::string(msg).find("Required Config setting AGC_PARM_DECR is not set or invalid."),
            std::string::npos)
      << msg;
  EXPECT_EQ(handle, nullptr);  // a failed AMI_Init leaves nothing behind
  EXPECT_EQ(AMI_Close(handle), 0);
}
