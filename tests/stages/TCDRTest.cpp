// Clock-data recovery: keys, the bang-bang correction and its integral term, the lock check
// with its hysteresis, and the settings it refuses.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "TAMIModel.h"
#include "TAMIParam.h"
#include "TCDR.h"
#include "TException.h"
#include "StageTestSupport.h"

using namespace KRV;

namespace {

const double kBit = 100e-12;
const double kStep = 3.125e-12;

// A model with no chain: it only holds the sample interval and bit time the stage reads.
struct Owner {
  explicit Owner(const std::string& params) {
    tree.parseData(params.c_str());
    model.reset(new TAMIModel(&tree, "cdr_test", kStep, kBit));
  }
  TAMIParam tree;
  std::unique_ptr<TAMIModel> model;
};

std::string cdrParams(const std::string& delta, const std::string& alpha, const std::string& lock,
                      const std::string& tol, const std::string& len) {
  std::string p = "(cdr_test (MDL_SAMP_INT 3.125e-12) (MDL_BIT_TIME 100e-12)";
  if (!delta.empty()) p += " (CDR_PARM_DELTA " + delta + ")";
  if (!alpha.empty()) p += " (CDR_PARM_ALPHA " + alpha + ")";
  if (!lock.empty()) p += " (CDR_PARM_LOCK " + lock + ")";
  if (!tol.empty()) p += " (CDR_PARM_LOCTOL " + tol + ")";
  if (!len.empty()) p += " (CDR_PARM_LOCLEN " + len + ")";
  return p + ")";
}

std::array<double, 3> vals(double prev, double edge, double cur) { return {prev, edge, cur}; }

}  // namespace

TEST(TCDRTest, KeysDescriptionsAndFixedName) {
  Owner o(cdrParams("2", "0.1", "8", "0.5", "10"));
  // The clock recovery is always called CDR, so its keys keep their names.
  TCDR cdr("CDR", &o.tree, o.model.get());
  const char* keys[] = {"CDR_PARM_DELTA", "CDR_PARM_ALPHA", "CDR_PARM_LOCK", "CDR_PARM_LOCTOL",
                        "CDR_PARM_LOCLEN"};
  const char* descs[] = {"The phase detector correction step (ps)",
                         "The scalar for correction step",
                         "Number of unit intervals to use for determine lock",
                         "Lock tolerance, relative to 'delta_t'.",
                         "Length of lock sustain vector used to provide histerysis."};
  const char* values[] = {"2", "0.1", "8", "0.5", "10"};
  ASSERT_EQ(cdr.getCfgKeys().size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(cdr.getCfgKeys()[i], keys[i]);
    EXPECT_EQ(cdr.getCfgDesc()[i], descs[i]);
    EXPECT_EQ(cdr.getCfgVals()[i], values[i]);
  }
  EXPECT_EQ(cdr.getTypeTag(), "CDR");
  EXPECT_TRUE(cdr.isNLTV());

  TCDR proto;
  EXPECT_EQ(proto.getInstName(), "CDR");
  EXPECT_EQ(proto.getCfgKeys()[0], "CDR_PARM_DELTA");
  EXPECT_TRUE(proto.getCfgVals()[0].empty());
  std::unique_ptr<TSubStage> copy(cdr.clone("CDR", &o.tree, o.model.get()));
  EXPECT_EQ(copy->getCfgVals()[2], "8");

  double block[3] = {1.0, 2.0, 3.0};
  EXPECT_TRUE(cdr.calcTDResp(block, 3, nullptr));
  EXPECT_EQ(block[1], 2.0);
}

TEST(TCDRTest, SetupSizesHistoriesAndNominalInterval) {
  Owner o(cdrParams("1", "0", "4", "0.5", "3"));
  TCDR cdr("CDR", &o.tree, o.model.get());
  ASSERT_TRUE(cdr.setup());
  EXPECT_EQ(cdr.getPhaseHist().capacity(), 4u);
  EXPECT_EQ(cdr.getCorrHist().capacity(), 4u);
  EXPECT_EQ(cdr.getPassHist().capacity(), 3u);
  ASSERT_EQ(cdr.getPhaseHist().size(), 1u);
  EXPECT_EQ(cdr.getPhaseHist()[0], 0.0);
  EXPECT_DOUBLE_EQ(cdr.getUINom(), kBit);
  EXPECT_DOUBLE_EQ(cdr.getUIEst(), kBit);
  EXPECT_FALSE(cdr.isLocked());
}

// One step from a fresh loop: estimate = nominal + (1 + alpha) * correction.
TEST(TCDRTest, CorrectionBySigns) {
  struct Case {
    double prev, edge, cur;
    int corr;  // in steps of delta
  } cases[] = {
      {1, 1, 1, 0},     {-1, -1, -1, 0},  {1, -1, 1, 0},   // no transition
      {1, 1, -1, 1},    {-1, -1, 1, 1},                    // edge keeps the old sign: early
      {1, -1, -1, -1},  {-1, 1, 1, -1},                    // edge has the new sign: late
      {0, 0, 1, 1},     {1, 0, -1, -1},   {1, 1, 0, 1},    // 0 differs from both signs
      {0.2, 0.7, -0.01, 1},
  };
  for (const Case& c : cases) {
    Owner o(cdrParams("2", "0.25", "8", "0.5", "10"));
    TCDR cdr("CDR", &o.tree, o.model.get());
    ASSERT_TRUE(cdr.setup());
    std::pair<bool, double> r = cdr.adapt(vals(c.prev, c.edge, c.cur));
    EXPECT_FALSE(r.first);
    EXPECT_NEAR(r.second, kBit + 1.25 * c.corr * 2e-12, 1e-24)
        << c.prev << " " << c.edge << " " << c.cur;
    EXPECT_EQ(cdr.getCorrHist().back(), c.corr * 2e-12);
    EXPECT_EQ(cdr.getPhaseHist().back(), 0.25 * c.corr * 2e-12);
  }
}

TEST(TCDRTest, IntegralTermRunsOn) {
  Owner o(cdrParams("1", "0.5", "8", "0.5", "10"));
  TCDR cdr("CDR", &o.tree, o.model.get());
  ASSERT_TRUE(cdr.setup());
  // early, early, no transition, late: phase 0.5, 1.0, 1.0, 0.5 ps
  EXPECT_NEAR(cdr.adapt(vals(1, 1, -1)).second, kBit + 1.5e-12, 1e-24);
  EXPECT_NEAR(cdr.adapt(vals(-1, -1, 1)).second, kBit + 2.0e-12, 1e-24);
  EXPECT_NEAR(cdr.adapt(vals(1, 1, 1)).second, kBit + 1.0e-12, 1e-24);
  EXPECT_NEAR(cdr.adapt(vals(1, -1, -1)).second, kBit + 0.5e-12 - 1e-12, 1e-24);

  Owner p(cdrParams("1", "0", "8", "0.5", "10"));
  TCDR prop("CDR", &p.tree, p.model.get());
  ASSERT_TRUE(prop.setup());
  // Without the integral term the loop is purely proportional.
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(prop.adapt(vals(1, 1, -1)).second, kBit + 1e-12, 1e-24);
  for (double phi : prop.getPhaseHist()) EXPECT_EQ(phi, 0.0);
}

TEST(TCDRTest, FirstLockCheckWhenCorrectionHistoryIsFull) {
  Owner o(cdrParams("1", "0", "4", "0.5", "1"));
  TCDR cdr("CDR", &o.tree, o.model.get());
  ASSERT_TRUE(cdr.setup());
  for (int step = 1; step <= 3; ++step) {
    cdr.adapt(vals(1, 1, 1));
    EXPECT_EQ(cdr.getPassHist().size(), 0u) << step;
    EXPECT_FALSE(cdr.isLocked());
  }
  // Fourth step: mean correction 0 and no phase spread pass; one pass of one locks.
  EXPECT_TRUE(cdr.adapt(vals(1, 1, 1)).first);
  EXPECT_EQ(cdr.getPassHist().size(), 1u);
}

// With a one-entry window and no integral term a step passes exactly when it holds no
// transition (tolerance 0.5 against |mean correction| of 0 or 1 step).
TEST(TCDRTest, LockHysteresis) {
  Owner o(cdrParams("1", "0", "1", "0.5", "10"));
  TCDR cdr("CDR", &o.tree, o.model.get());
  ASSERT_TRUE(cdr.setup());
  for (int step = 1; step <= 8; ++step) EXPECT_FALSE(cdr.adapt(vals(1, 1, 1)).first) << step;
  EXPECT_TRUE(cdr.adapt(vals(1, 1, 1)).first);  // ninth pass of the last ten locks
  // Failing steps: the passes in the window fall 9, 8, ... and the lock holds down to two.
  for (int fail = 1; fail <= 8; ++fail) EXPECT_TRUE(cdr.adapt(vals(1, 1, -1)).first) << fail;
  EXPECT_FALSE(cdr.adapt(vals(1, 1, -1)).first);
  // Regaining needs nine passes among ten again.
  for (int step = 1; step <= 8; ++step) EXPECT_FALSE(cdr.adapt(vals(1, 1, 1)).first) << step;
  EXPECT_TRUE(cdr.adapt(vals(1, 1, 1)).first);
}

TEST(TCDRTest, NoSustainWindowNeverLocks) {
  Owner o(cdrParams("1", "0", "1", "0.5", "0"));
  TCDR cdr("CDR", &o.tree, o.model.get());
  ASSERT_TRUE(cdr.setup());
  for (int step = 0; step < 50; ++step) EXPECT_FALSE(cdr.adapt(vals(1, 1, 1)).first);
  EXPECT_EQ(cdr.getPassHist().size(), 0u);
}

// The spread term: variance of the phase history (s^2) over delta (s) against the tolerance.
TEST(TCDRTest, PhaseSpreadTerm) {
  struct Case {
    const char* tol;
    bool locked;
  } cases[] = {{"1e-13", false}, {"1e-12", true}};
  for (const Case& c : cases) {
    Owner o(cdrParams("1", "1", "2", c.tol, "1"));
    TCDR cdr("CDR", &o.tree, o.model.get());
    ASSERT_TRUE(cdr.setup());
    cdr.adapt(vals(1, 1, -1));  // +1 ps, phase 1 ps
    // -1 ps, phase 0: corrections average 0, phases {1, 0} ps spread 0.25e-24 s^2
    EXPECT_EQ(cdr.adapt(vals(-1, 1, 1)).first, c.locked) << c.tol;
  }
}

TEST(TCDRTest, StateSurvivesResetAndSetupKeepsEntries) {
  Owner o(cdrParams("1", "0.5", "3", "0.5", "1"));
  TCDR cdr("CDR", &o.tree, o.model.get());
  ASSERT_TRUE(cdr.setup());
  cdr.adapt(vals(1, 1, -1));
  cdr.adapt(vals(1, 1, 1));
  const double est = cdr.getUIEst();
  EXPECT_TRUE(cdr.reset());
  EXPECT_EQ(cdr.getUIEst(), est);
  EXPECT_EQ(cdr.getCorrHist().size(), 2u);
  // A second set-up keeps the entries and appends a zero phase.
  ASSERT_TRUE(cdr.setup());
  EXPECT_EQ(cdr.getCorrHist().size(), 2u);
  EXPECT_EQ(cdr.getPhaseHist().size(), 3u);
  EXPECT_EQ(cdr.getPhaseHist().back(), 0.0);
}

TEST(TCDRTest, RefusedSettings) {
  {
    Owner o(cdrParams("1", "0", "0", "0.5", "10"));
    TCDR cdr("CDR", &o.tree, o.model.get());
    const std::string text = fatalText([&] { cdr.setup(); });
    EXPECT_NE(text.find("[021]"), std::string::npos) << text;
    EXPECT_NE(text.find("CDR_PARM_LOCK"), std::string::npos) << text;
  }
  {
    // Set-up refuses a step of 0; a loop stepped without it fails at the first decision.
    Owner o(cdrParams("0", "0", "4", "0.5", "10"));
    TCDR cdr("CDR", &o.tree, o.model.get());
    const std::string refused = fatalText([&] { cdr.setup(); });
    EXPECT_NE(refused.find("[021]"), std::string::npos) << refused;
    EXPECT_NE(refused.find("CDR_PARM_DELTA"), std::string::npos) << refused;
    TCDR unset("CDR", &o.tree, o.model.get());
    const std::string text = fatalText([&] { unset.adapt(vals(1, 1, -1)); });
    EXPECT_NE(text.find("[021]"), std::string::npos) << text;
    EXPECT_NE(text.find("CDR_PARM_DELTA"), std::string::npos) << text;
  }
  // Windows far beyond any lock window (each allocated whole) are refused.
  for (const char* big : {"2000000", "1000001"}) {
    Owner o(cdrParams("1", "0", big, "0.5", "10"));
    TCDR cdr("CDR", &o.tree, o.model.get());
    EXPECT_NE(fatalText([&] { cdr.setup(); }).find("CDR_PARM_LOCK"), std::string::npos);
    Owner p(cdrParams("1", "0", "8", "0.5", big));
    TCDR len("CDR", &p.tree, p.model.get());
    EXPECT_NE(fatalText([&] { len.setup(); }).find("CDR_PARM_LOCLEN"), std::string::npos);
  }
  {
    Owner o(cdrParams("1", "0", "", "0.5", "10"));  // no lock window at all
    TCDR cdr("CDR", &o.tree, o.model.get());
    EXPECT_THROW(cdr.setup(), std::string);
  }
  {
    // A negative sustain length is refused naming the key, not left to the ring buffer.
    Owner o(cdrParams("1", "0", "4", "0.5", "-2"));
    TCDR cdr("CDR", &o.tree, o.model.get());
    const std::string text = fatalText([&] { cdr.setup(); });
    EXPECT_NE(text.find("[021]: Required Config setting CDR_PARM_LOCLEN"), std::string::npos)
        << text;
  }
  {
    // A text step fails the set-up; a loop stepped without it fails at the first decision.
    Owner o(cdrParams("abc", "0", "4", "0.5", "10"));
    TCDR cdr("CDR", &o.tree, o.model.get());
    EXPECT_THROW(cdr.setup(), std::string);
    TCDR unset("CDR", &o.tree, o.model.get());
    try {
      unset.adapt(vals(1, 1, 1));
      ADD_FAILURE() << "a text step was accepted";
    } catch (const std::string& text) {
      EXPECT_EQ(text, "abc");
    }
  }
}

// Values that read as numbers but that the loop cannot use, refused by the set-up with a line
// naming the key and the value before message 21; the values next to them are accepted (those
// of the tolerance and the windows with a scalar inside the loop's measured range, so that
// they are accepted in silence).
TEST(TCDRTest, SetupRefusesValuesTheLoopCannotUse) {
  struct Case {
    const char *delta, *alpha, *lock, *tol, *len;
    const char* key;  // null: accepted
    const char* why;
  } cases[] = {
      {"-0.5", "0", "4", "0.5", "10", "CDR_PARM_DELTA",
       "value \"-0.5\" cannot be used: the correction step must lie above 0 ps and below the bit "
       "time, 100 ps"},
      {"100", "0", "4", "0.5", "10", "CDR_PARM_DELTA", "value \"100\" cannot be used"},
      {"99.9", "0", "4", "0.5", "10", nullptr, nullptr},
      {"1", "-0.01", "4", "0.5", "10", "CDR_PARM_ALPHA",
       "value \"-0.01\" cannot be used: a negative scalar drives the loop's integral term away "
       "from lock"},
      {"1", "0", "4", "0", "10", "CDR_PARM_LOCTOL",
       "value \"0\" cannot be used: the lock check passes only within a tolerance above 0"},
      {"1", "0", "4", "-1", "10", "CDR_PARM_LOCTOL", "value \"-1\" cannot be used"},
      {"1", "0.02", "4", "1e-30", "10", nullptr, nullptr},
      {"1", "0", "-3", "0.5", "10", "CDR_PARM_LOCK",
       "value \"-3\" cannot be used: the lock check takes 1 to 1000000 unit intervals"},
      {"1", "0", "4", "0.5", "-1", "CDR_PARM_LOCLEN",
       "value \"-1\" cannot be used: the lock sustain window takes 0 to 1000000 checks"},
      {"1", "0.02", "1000000", "0.5", "1000000", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.delta) + " " + c.alpha + " " + c.lock + " " + c.tol + " " + c.len);
    Owner o(cdrParams(c.delta, c.alpha, c.lock, c.tol, c.len));
    TCDR cdr("CDR", &o.tree, o.model.get());
    LogCapture log;
    const std::string text = fatalText([&] { EXPECT_TRUE(cdr.setup()); });
    if (!c.key) {
      EXPECT_EQ(text, "");
      // A step just below the bit time is accepted, and said to lie far outside the range in
      // which the loop keeps one decision per bit (it was accepted in silence).
      const std::string said = log.text.str();
      if (std::string(c.delta) == "99.9")
        EXPECT_EQ(said.find("W[000]: CDR: CDR_PARM_DELTA 99.9 (99.9 % of the bit time) and "
                            "CDR_PARM_ALPHA 0 lie outside the range measured to keep one "
                            "decision per bit"),
                  0u)
            << said;
      else
        EXPECT_EQ(said, "");
      continue;
    }
    EXPECT_EQ(text.find(std::string("F[021]: Required Config setting ") + c.key), 0u) << text;
    EXPECT_TRUE(log.has(std::string("E[000]: CDR: ") + c.key + " " + c.why)) << log.text.str();
  }
}

// The lock check over a long random run, recomputed here from the histories with the plain
// formulas: mean correction and phase variance over the windows, passes among the last LEN.
TEST(TCDRTest, LockCheckMatchesTheWindowFormulas) {
  struct Case {
    const char* tol;
    const char* alpha;
  } cases[] = {{"0.45", "0.1"}, {"2e-13", "0.5"}};
  for (const Case& c : cases) {
    Owner o(cdrParams("1", c.alpha, "8", c.tol, "5"));
    TCDR cdr("CDR", &o.tree, o.model.get());
    ASSERT_TRUE(cdr.setup());
    const double tol = std::stod(c.tol), delta = 1e-12;
    std::mt19937 gen(9);
    int lockChanges = 0, passes = 0, fails = 0;
    bool locked = false;
    for (int step = 0; step < 20000; ++step) {
      // Mostly quiet stretches with bursts of one-sided corrections.
      const unsigned r = gen() % 16;
      const double prev = 1.0, cur = r < 9 ? 1.0 : -1.0, edge = (r % 2) ? 1.0 : -1.0;
      const bool lock = cdr.adapt(vals(prev, edge, cur)).first;
      if (cdr.getCorrHist().size() < 8) continue;
      double sum = 0.0;
      for (double v : cdr.getCorrHist()) sum += v;
      double mean = 0.0;
      for (double v : cdr.getPhaseHist()) mean += v;
      mean /= cdr.getPhaseHist().size();
      double var = 0.0;
      for (double v : cdr.getPhaseHist()) var += (v - mean) * (v - mean);
      var /= cdr.getPhaseHist().size();
      const bool pass = tol > std::fabs(sum / 8 / delta) && tol > var / delta;
      (pass ? passes : fails)++;
      ASSERT_EQ(cdr.getPassHist().back(), pass) << c.tol << " step " << step;
      int k = 0;
      for (bool b : cdr.getPassHist()) k += b;
      const bool expected = locked ? k >= 0.2 * 5 : k > 0.8 * 5;
      ASSERT_EQ(lock, expected) << c.tol << " step " << step;
      if (lock != locked) ++lockChanges;
      locked = lock;
    }
    EXPECT_GT(passes, 100) << c.tol;
    EXPECT_GT(fails, 100) << c.tol;
    EXPECT_GT(lockChanges, 10) << c.tol;
  }
}

// One-sided corrections run the integral term off without end: the estimate follows
// nominal + phase + correction (here n alpha delta + delta after n early steps) up to twice the
// bit time and is held there, and the same down to half the bit time after late steps (and
// below zero, where the formula takes it). The phase history runs on unheld, and the hold is
// said once per clock recovery.
TEST(TCDRTest, EstimateHeldWithinHalfToTwiceTheBitTime) {
  struct Case {
    const char* what;
    const char* delta;
    const char* alpha;
    std::array<double, 3> step;  // the values of every step
    double sign;                 // of the correction
    int steps;
  } cases[] = {
      {"early steps up to twice the bit time", "1", "0.5", {1, 1, -1}, 1, 400},
      {"late steps down to half the bit time", "1", "0.5", {1, -1, -1}, -1, 400},
      {"a step near the bit time, late", "99", "0.02", {-1, 1, 1}, -1, 3},
      {"a large scalar, early", "0.5", "1000", {-1, -1, 1}, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Owner o(cdrParams(c.delta, c.alpha, "8", "0.5", "10"));
    TCDR cdr("CDR", &o.tree, o.model.get());
    ASSERT_TRUE(cdr.setup());
    const double delta = std::stod(c.delta) * 1e-12, alpha = std::stod(c.alpha);
    LogCapture log;
    bool held = false;
    const auto window = [](double v) { return std::min(2 * kBit, std::max(kBit / 2, v)); };
    for (int n = 1; n <= c.steps; ++n) {
      const double phase = c.sign * n * alpha * delta;
      const double formula = kBit + phase + c.sign * delta;
      held = held || window(formula) != formula;
      ASSERT_NEAR(cdr.adapt(c.step).second, window(formula), 1e-22) << n;
      // A step without transition: nominal + phase.
      ASSERT_NEAR(cdr.adapt(vals(1, 1, 1)).second, window(kBit + phase), 1e-22) << n;
      ASSERT_NEAR(cdr.getPhaseHist().back(), phase, 1e-22) << n;
    }
    EXPECT_TRUE(held);
    const std::string said = log.text.str();
    EXPECT_EQ(said.find("W[000]: CDR: the unit-interval estimate of "), 0u) << said;
    EXPECT_NE(said.find(c.sign > 0 ? "it is held at 200 ps" : "it is held at 50 ps"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("lies outside 50 to 200 ps, half to twice the bit time"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
  }
}

// The range in which the loop keeps one decision per bit once it has pulled in, measured (an RC
// channel and raised-cosine eyes, NRZ, duobinary and PAM4, up to 1000 ppm): from 3 samples per
// bit a correction step of 0.1 to 5 % of the bit time and a scalar of 0.005 to 0.07; from 2.25
// the step only up to 3 %; below, 0.2 to 3 % and 0.005 to 0.03. Settings outside it are said
// once by the set-up, naming the keys that lie outside, the samples per bit and the range;
// the README's (0.2 ps, 0.02) and the benchmark's (0.2 ps, 0.05) settings at 100 ps bits, and
// a step of 0.2 ps with a scalar of 0.01 at 2 to 2.5 samples per bit, are silent.
TEST(TCDRTest, SetupSaysSettingsOutsideTheMeasuredRange) {
  const auto range = [](const char* spb, const char* delta, const char* alpha) {
    return std::string(" outside the range measured to keep one decision per bit at ") + spb +
           " samples per bit once the loop has pulled in (after its first 1500 decisions; an RC "
           "channel and raised-cosine eyes, NRZ, duobinary and PAM4, frequency offsets up to "
           "1000 ppm): CDR_PARM_DELTA " + delta + " ps (" + delta +
           " % of the bit time) and CDR_PARM_ALPHA " + alpha +
           "; outside it the clock recovery can decide bits twice or skip them";
  };
  const std::string fine = range("32", "0.1 to 5", "0.005 to 0.07");
  const std::string mid = range("2.5", "0.1 to 3", "0.005 to 0.07");
  const std::string coarse = range("2", "0.2 to 3", "0.005 to 0.03");
  struct Case {
    const char* step;  // MDL_SAMP_INT
    const char* delta;
    const char* alpha;
    std::string said;  // empty: nothing
  };
  const std::vector<Case> cases = {
      {"3.125e-12", "0.2", "0.02", ""},
      {"3.125e-12", "0.2", "0.05", ""},
      {"3.125e-12", "0.1", "0.005", ""},
      {"3.125e-12", "5", "0.07", ""},
      {"3.125e-12", "5.1", "0.02", "CDR_PARM_DELTA 5.1 (5.1 % of the bit time) lies" + fine},
      {"3.125e-12", "0.05", "0.02", "CDR_PARM_DELTA 0.05 (0.05 % of the bit time) lies" + fine},
      {"3.125e-12", "3", "0.08", "CDR_PARM_ALPHA 0.08 lies" + fine},
      {"3.125e-12", "1", "0", "CDR_PARM_ALPHA 0 lies" + fine},
      {"3.125e-12", "20", "0",
       "CDR_PARM_DELTA 20 (20 % of the bit time) and CDR_PARM_ALPHA 0 lie" + fine},
      {"33.3333e-12", "5", "0.02", ""},
      {"40e-12", "0.1", "0.07", ""},
      {"40e-12", "3", "0.02", ""},
      {"40e-12", "5", "0.02", "CDR_PARM_DELTA 5 (5 % of the bit time) lies" + mid},
      {"50e-12", "0.2", "0.01", ""},
      {"50e-12", "0.2", "0.02", ""},
      {"50e-12", "3", "0.005", ""},
      {"50e-12", "0.1", "0.02", "CDR_PARM_DELTA 0.1 (0.1 % of the bit time) lies" + coarse},
      {"50e-12", "5", "0.02", "CDR_PARM_DELTA 5 (5 % of the bit time) lies" + coarse},
      {"50e-12", "0.2", "0.05", "CDR_PARM_ALPHA 0.05 lies" + coarse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + " " + c.delta + " " + c.alpha);
    Owner o(std::string("(cdr_test (MDL_SAMP_INT ") + c.step + ") (MDL_BIT_TIME 100e-12)" +
            " (CDR_PARM_DELTA " + c.delta + ") (CDR_PARM_ALPHA " + c.alpha +
            ") (CDR_PARM_LOCK 8) (CDR_PARM_LOCTOL 0.5) (CDR_PARM_LOCLEN 4))");
    TCDR cdr("CDR", &o.tree, o.model.get());
    LogCapture log;
    ASSERT_TRUE(cdr.setup());
    ASSERT_TRUE(cdr.setup());
    EXPECT_EQ(log.text.str(), c.said.empty() ? "" : "W[000]: CDR: " + c.said + "\n");
  }
  {
    // A value an encrypted table gave is not quoted, nor what follows from it.
    Owner o(cdrParams("20", "0.02", "8", "0.5", "4"));
    TCDR cdr("CDR", &o.tree, o.model.get());
    const int owner = 0;
    TLogger::getInstance()->hideTexts(&owner, {"20"});
    LogCapture log;
    ASSERT_TRUE(cdr.setup());
    TLogger::getInstance()->showTexts(&owner);
    EXPECT_EQ(log.text.str(), "W[000]: CDR: CDR_PARM_DELTA lies" + fine + "\n");
  }
}

// A step whose unit-interval estimate leaves the bit time by more than the loop's own step
// explains is counted (the DFE fails the block it falls in): by more than the correction with
// its integral share, ten integral steps of wander and 1 % of the bit time, (1 + 11 alpha)
// delta + 1 ps at 100 ps bits, or outside two thirds to one and a half bit times whatever the
// settings. One-sided early corrections of 1 ps with a scalar of 0.1 take the estimate to
// 100 + 0.1 n + 1 ps, beyond the band of 3.1 ps from the 22nd; late ones as far below; 10 ps
// with 0.5 reach 150 ps at the eighth, inside their band of 66 ps; a proportional loop of 60 ps
// (40 ps) is off at every early (late) step, inside its band too.
TEST(TCDRTest, StepsThatLeaveTheBitTimeBeyondTheLoopsStepAreCounted) {
  struct Case {
    const char* delta;
    const char* alpha;
    std::array<double, 3> values;
    double sign;
    int first;  // the first step counted
  } cases[] = {{"1", "0.1", {1, 1, -1}, 1, 22},    {"1", "0.1", {1, -1, -1}, -1, 22},
               {"10", "0.5", {1, 1, -1}, 1, 8},    {"10", "0.5", {1, -1, -1}, -1, 5},
               {"60", "0", {1, 1, -1}, 1, 1},      {"40", "0", {1, -1, -1}, -1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.delta) + " " + c.alpha + " " + std::to_string(c.sign));
    Owner o(cdrParams(c.delta, c.alpha, "8", "0.5", "4"));
    TCDR cdr("CDR", &o.tree, o.model.get());
    // The hold's warning echoes to the console.
    ::testing::internal::CaptureStdout();
    const bool setUp = cdr.setup();
    const double delta = std::stod(c.delta) * 1e-12, alpha = std::stod(c.alpha);
    std::vector<double> estimates;
    std::vector<size_t> counted;
    for (int n = 1; n <= 40; ++n) {
      cdr.adapt(c.values);
      counted.push_back(cdr.getLostSteps());
      estimates.push_back(cdr.getLostEstimate());
    }
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(setUp);
    EXPECT_NEAR(cdr.lostBand(), (1 + 11 * alpha) * delta + 0.01 * kBit, 1e-24);
    size_t lost = 0;
    for (int n = 1; n <= 40; ++n) {
      if (n >= c.first) {
        ++lost;
        EXPECT_NEAR(estimates[n - 1], kBit + c.sign * (n * alpha * delta + delta), 1e-22) << n;
      }
      ASSERT_EQ(counted[n - 1], lost) << n;
    }
  }
}
