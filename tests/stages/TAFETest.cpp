#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "StageTestSupport.h"
#include "KRVAMIEntry.h"
#include "TAFE.h"
#include "TAMIInterface.h"
#include "TAMIModel.h"
#include "TAMIParam.h"
#include "TLogger.h"

using namespace KRV;

namespace {

const std::string kData = STAGES_TEST_DATA;
const double kTs = 1e-12;
const double kTb = 8e-12;  // 8 samples per bit
const int kSpb = 8;
const double kPi = 3.141592653589793;

struct Setting : ModelSetting {
  explicit Setting(const std::string& items, double ts = kTs, double tb = kTb)
      : ModelSetting(items, ts, tb) {}
  std::unique_ptr<TAFE> afe(const std::string& name = "AFE") {
    return make<TAFE>(name);
  }
};

// Clean NRZ levels +-swing held for a bit each.
std::vector<double> nrzWave(int bits, int spb, unsigned seed, double swing = 0.5) {
  std::mt19937 gen(seed);
  std::vector<double> x(static_cast<size_t>(bits) * spb);
  for (int b = 0; b < bits; ++b) {
    const double level = (gen() & 1) ? swing : -swing;
    for (int s = 0; s < spb; ++s) x[static_cast<size_t>(b) * spb + s] = level;
  }
  return x;
}

// Runs the stage over the wave in blocks of the given number of bits (0: one call).
std::vector<double> runBlocks(TAFE& afe, std::vector<double> x, int blockBits) {
  const size_t block = blockBits > 0 ? static_cast<size_t>(blockBits) * kSpb : x.size();
  for (size_t at = 0; at < x.size(); at += block) {
    const size_t n = std::min(block, x.size() - at);
    EXPECT_TRUE(afe.calcTDResp(x.data() + at, static_cast<int>(n), nullptr));
  }
  return x;
}

double worstDiff(const std::vector<double>& a, const std::vector<double>& b) {
  double worst = 0.0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
  return worst;
}

// The scipy reference: RC waveforms and frequency responses (tests/stages/ref).
struct RcWave {
  double r, c, dt;
  std::vector<double> x, y;
};
struct RcFreq {
  double r, c, dt, f, mag, phase, cmag, cphase;
};
struct RcReference {
  RcReference() {
    std::ifstream in(kData + "/afe_rc_ref.txt");
    EXPECT_TRUE(in.good()) << "afe_rc_ref.txt";
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream row(line);
      std::string kind, name;
      row >> kind >> name;
      if (kind == "wave") {
        RcWave w;
        size_t n = 0;
        row >> w.r >> w.c >> w.dt >> n;
        for (size_t i = 0; i < n && std::getline(in, line); ++i) {
          std::istringstream xy(line);
          double x = 0, y = 0;
          xy >> x >> y;
          w.x.push_back(x);
          w.y.push_back(y);
        }
        waves[name] = w;
      } else if (kind == "freq") {
        RcFreq f;
        row >> f.r >> f.c >> f.dt >> f.f >> f.mag >> f.phase >> f.cmag >> f.cphase;
        freqs.push_back(f);
      }
    }
  }
  std::map<std::string, RcWave> waves;
  std::vector<RcFreq> freqs;
};

std::string num(double v) {
  std::ostringstream out;
  out.precision(17);
  out << v;
  return out.str();
}

std::string rcItems(const std::string& type, double r, double c, double dt) {
  return "(MDL_SAMP_INT " + num(dt) + ") (AMI_AFE_MTYPE " + type + ") (AMI_AFE_IMPED " + num(r) +
         ") (AMI_AFE_CCOMP " + num(c) + ")";
}

}  // namespace

TEST(TAFE, PrototypeHasTagAndEmptyKeys) {
  TAFE proto;
  EXPECT_EQ(proto.getTypeTag(), "AFE");
  EXPECT_EQ(proto.getInstName(), "AFE");
  EXPECT_EQ(proto.getOwner(), nullptr);
  EXPECT_FALSE(proto.isNLTV());
  EXPECT_FALSE(proto.usesPX());
  ASSERT_EQ(proto.getCfgKeys().size(), 11u);
  for (const std::string& value : proto.getCfgVals()) EXPECT_EQ(value, "");
  EXPECT_TRUE(TAMIModel::hasStageType("AFE"));
}

TEST(TAFE, KeysDescriptionsValuesAndInstanceNames) {
  Setting s("(AMI_AFE_MTYPE \"afe_type_tx, afe_type_rx\") (AMI_AFE_IMPED 50) (AMI_AFE_EDGET 1e-9s) "
            "(AMI_AFE1_MTYPE AFE_TYPE_TX) (AMI_AFE_TX_RD gaussian)");
  auto afe = s.afe();
  const std::vector<std::string> keys = {"AMI_AFE_MTYPE", "AMI_AFE_VOLTH", "AMI_AFE_VOLTL",
                                         "AMI_AFE_IMPED", "AMI_AFE_EDGET", "AMI_AFE_CCOMP",
                                         "AMI_AFE_TXDCD", "AMI_AFE_TX_RJ", "AMI_AFE_TX_RD",
                                         "AMI_AFE_INPTH", "AMI_AFE_INPTL"};
  const std::vector<std::string> descs = {
      "AFE Module type",  "High rail voltage",        "Low  rail voltage",
      "Rs/Rt impedance",  "Rise/Fall time",           "Cc value",
      "Tx duty cycle distortion", "Tx random jitter", "Tx RJ distribution",
      "Input high level mapped to the high rail", "Input low level mapped to the low rail"};
  EXPECT_EQ(afe->getCfgKeys(), keys);
  EXPECT_EQ(afe->getCfgDesc(), descs);
  // Last item of the list, upper-cased; no defaults.
  EXPECT_EQ(afe->getCfgVals()[TAFE::AFE_MTYPE], "AFE_TYPE_RX");
  EXPECT_EQ(afe->getCfgVals()[TAFE::AFE_IMPED], "50");
  EXPECT_EQ(afe->getCfgVals()[TAFE::AFE_EDGET], "1E-9S");
  EXPECT_EQ(afe->getCfgVals()[TAFE::AFE_VOLTH], "");
  ASSERT_TRUE(afe->setup());
  EXPECT_EQ(afe->getParms()[TAFE::AFE_MTYPE], TAFE::AFE_TYPE_RX);
  EXPECT_EQ(afe->getParms()[TAFE::AFE_IMPED], 50.0);
  EXPECT_EQ(afe->getParms()[TAFE::AFE_EDGET], 1e-9);
  EXPECT_EQ(afe->getParms()[TAFE::AFE_TX_RD], TAFE::RD_GAUSSIAN);

  // A value a preset table sets follows the same rule once the stage reads its values again;
  // the parameter string's values win.
  ASSERT_TRUE(afe->setCfgVal("ami_afe_voltl", "-0.1v"));
  ASSERT_TRUE(afe->setCfgVal("AMI_AFE_MTYPE", "afe_type_px"));
  afe->initialize(&s.tree);
  EXPECT_EQ(afe->getCfgVals()[TAFE::AFE_VOLTL], "-0.1V");
  EXPECT_EQ(afe->getCfgVals()[TAFE::AFE_MTYPE], "AFE_TYPE_RX");

  std::unique_ptr<TSubStage> other(afe->clone("AFE1", &s.tree, s.model.get()));
  ASSERT_NE(dynamic_cast<TAFE*>(other.get()), nullptr);
  EXPECT_EQ(other->getCfgKeys()[0], "AMI_AFE1_MTYPE");
  EXPECT_EQ(other->getCfgKeys()[8], "AMI_AFE1_TX_RD");
  EXPECT_EQ(other->getCfgVals()[0], "AFE_TYPE_TX");
  EXPECT_EQ(other->getCfgVals()[3], "");
}

TEST(TAFE, SetupBuildsTheParameters) {
  struct Case {
    const char* items;
    std::vector<double> parms;
    bool usePX;
    const char* warned;  // the warning logged; empty: none
  };
  const std::vector<Case> cases = {
      {"(AMI_AFE_MTYPE AFE_TYPE_RX)", {2, 0, 0, 0, 0, 0, 0, 0, 0, 0.5, -0.5}, false, ""},
      // Characters after a number are ignored, and said to be.
      {"(AMI_AFE_MTYPE AFE_TYPE_TX) (AMI_AFE_VOLTH 1.2) (AMI_AFE_VOLTL -0.2) "
       "(AMI_AFE_EDGET 20p) (AMI_AFE_TXDCD 0.02) (AMI_AFE_TX_RJ 1e-13) (AMI_AFE_TX_RD UNIFORM) "
       "(AMI_AFE_INPTH 1) (AMI_AFE_INPTL 0)",
       {1, 1.2, -0.2, 0, 20, 0, 0.02, 1e-13, 0, 1, 0}, true,
       "W[000]: AFE: AMI_AFE_EDGET value \"20P\" reads as 20; the \"P\" after the number is "
       "ignored\n"
       // No response adds jitter.
       "W[000]: AFE: AMI_AFE_TXDCD is ignored: no response of the stage adds jitter: the "
       "transmitter runs without duty-cycle distortion and random jitter\n"
       "W[000]: AFE: AMI_AFE_TX_RJ is ignored: no response of the stage adds jitter: the "
       "transmitter runs without duty-cycle distortion and random jitter\n"
       "W[000]: AFE: AMI_AFE_TX_RD is ignored: no response of the stage adds jitter: the "
       "transmitter runs without duty-cycle distortion and random jitter\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    Setting s(c.items);
    auto afe = s.afe();
    LogCapture log;
    EXPECT_TRUE(afe->setup());
    for (int i = 0; i < TAFE::NUM_KEYS; ++i) EXPECT_DOUBLE_EQ(afe->getParms()[i], c.parms[i]) << i;
    EXPECT_EQ(afe->usesPX(), c.usePX);
    EXPECT_EQ(log.text.str(), c.warned);
    // Running it again gives the same, and says it once.
    EXPECT_TRUE(afe->setup());
    EXPECT_DOUBLE_EQ(afe->getParms()[1], c.parms[1]);
    EXPECT_EQ(log.text.str(), c.warned);
  }
  // A value that is no number is refused: no level is made up for it.
  const std::vector<std::array<const char*, 3>> refused = {
      {"(AMI_AFE_MTYPE AFE_TYPE_RX) (AMI_AFE_IMPED fifty) (AMI_AFE_CCOMP 1e-12)", "AMI_AFE_IMPED",
       "FIFTY"},
      {"(AMI_AFE_VOLTH 1) (AMI_AFE_VOLTL 0) (AMI_AFE_EDGET 1e)", "AMI_AFE_EDGET", "1E"},
      {"(AMI_AFE_MTYPE AFE_TYPE_RX) (AMI_AFE_TX_RD NORMAL) (AMI_AFE_INPTL low)", "AMI_AFE_INPTL",
       "LOW"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r[0]);
    Setting s(r[0]);
    auto afe = s.afe();
    expectNoNumber([&] { afe->setup(); }, r[2], r[1]);
  }
}

TEST(TAFE, InitLeavesImpulseResponsesAlone) {
  for (const char* type : {"AFE_TYPE_PX", "AFE_TYPE_TX", "AFE_TYPE_RX"}) {
    SCOPED_TRACE(type);
    Setting s(std::string("(AMI_AFE_MTYPE ") + type +
              ") (AMI_AFE_VOLTH 1) (AMI_AFE_VOLTL 0) (AMI_AFE_EDGET 4e-12) (AMI_AFE_IMPED 50) "
              "(AMI_AFE_CCOMP 1e-12)");
    auto afe = s.afe();
    ASSERT_TRUE(afe->setup());
    s.phase(TAMIInterface::PHASE_INIT);
    std::vector<double> h(100, 0.0), out;
    h[10] = 1.0;
    h[11] = 0.25;
    out = h;
    EXPECT_TRUE(afe->calcTDResp(out.data(), static_cast<int>(out.size()), nullptr));
    EXPECT_EQ(out, h);
  }
}

// The driver by hand: rails 0 and 1, an edge time of four sample intervals.
TEST(TAFE, DriverRescalesAndLimitsTheSlew) {
  struct Case {
    const char* rails;
    std::vector<double> in;
    std::vector<double> out;
  };
  const char* slow =
      "(AMI_AFE_VOLTH 1) (AMI_AFE_VOLTL 0) (AMI_AFE_EDGET 4e-12) (AMI_AFE_INPTH 1) "
      "(AMI_AFE_INPTL 0)";
  const std::vector<Case> cases = {
      // A step in one sample becomes a ramp of 0.25 per sample.
      {slow, {0, 1, 1, 1, 1, 1, 1}, {0, 0.25, 0.5, 0.75, 1, 1, 1}},
      {slow, {1, 0, 0, 0, 0, 0}, {1, 0.75, 0.5, 0.25, 0, 0}},
      // The input turns before the output got there: the output turns with it, then keeps
      // moving while the input is flat until it has caught up.
      {slow, {0, 1, 1, 0, 0, 0, 0}, {0, 0.25, 0.5, 0.25, 0, 0, 0}},
      // A small move is followed exactly.
      {slow, {0, 1, 1, 0.9, 0.9, 0.9}, {0, 0.25, 0.5, 0.75, 0.9, 0.9}},
      // The standard levels -0.5 and 0.5 unless the keys say otherwise; a level beyond them
      // maps beyond the rail.
      {"(AMI_AFE_VOLTH 1) (AMI_AFE_VOLTL 0) (AMI_AFE_EDGET 4e-12)", {-0.5, 0.5, 0.5, 0.5, 0.5, 1},
       {0, 0.25, 0.5, 0.75, 1, 1.25}},
      // Rails 0.2 and 0.8 with the same edge time: steps of 0.15.
      {"(AMI_AFE_VOLTH 0.8) (AMI_AFE_VOLTL 0.2) (AMI_AFE_EDGET 4e-12)",
       {-0.5, 0.5, 0.5, 0.5, 0.5, 0.5},
       {0.2, 0.35, 0.5, 0.65, 0.8, 0.8}},
      // An edge time of 0 is an ideal driver; rails given the other way round invert it and
      // still limit the slew by the rails' distance.
      {"(AMI_AFE_VOLTH 0.8) (AMI_AFE_VOLTL 0.2) (AMI_AFE_EDGET 0)", {-0.5, 0.5, -0.5, 0, 0.5},
       {0.2, 0.8, 0.2, 0.5, 0.8}},
      {"(AMI_AFE_VOLTH 0) (AMI_AFE_VOLTL 1) (AMI_AFE_EDGET 4e-12) (AMI_AFE_INPTH 1) "
       "(AMI_AFE_INPTL 0)",
       {0, 1, 1, 1, 1, 1}, {1, 0.75, 0.5, 0.25, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rails);
    Setting s(std::string("(AMI_AFE_MTYPE AFE_TYPE_PX) ") + c.rails);
    auto afe = s.afe();
    ASSERT_TRUE(afe->setup());
    s.phase(TAMIInterface::PHASE_GETWAVE);
    std::vector<double> y = c.in;
    ASSERT_TRUE(afe->calcTDResp(y.data(), static_cast<int>(y.size()), nullptr));
    ASSERT_EQ(y.size(), c.out.size());
    for (size_t i = 0; i < y.size(); ++i) EXPECT_NEAR(y[i], c.out[i], 1e-15) << i;
  }
}

// A block holds only part of the waveform: the ramp goes on across every cut, and a block with
// no swing of its own is mapped by the input levels, not stretched onto the rails.
TEST(TAFE, DriverCarriesTheWaveformAcrossBlocks) {
  Setting s("(AMI_AFE_MTYPE AFE_TYPE_PX) (AMI_AFE_VOLTH 1) (AMI_AFE_VOLTL 0) (AMI_AFE_EDGET 4e-12) "
            "(AMI_AFE_INPTH 1) (AMI_AFE_INPTL 0)");
  auto afe = s.afe();
  ASSERT_TRUE(afe->setup());
  s.phase(TAMIInterface::PHASE_GETWAVE);
  const std::vector<double> in = {0, 1, 1, 1, 1, 1, 0, 0, 0};
  const std::vector<double> expect = {0, 0.25, 0.5, 0.75, 1, 1, 0.75, 0.5, 0.25};
  std::vector<double> y = in;
  for (size_t i = 0; i < y.size(); ++i) ASSERT_TRUE(afe->calcTDResp(&y[i], 1, nullptr));
  for (size_t i = 0; i < y.size(); ++i) EXPECT_NEAR(y[i], expect[i], 1e-15) << i;

  Setting f("(AMI_AFE_VOLTH 1.5) (AMI_AFE_VOLTL 0.5) (AMI_AFE_EDGET 4e-12)");
  auto flat = f.afe();
  ASSERT_TRUE(flat->setup());
  f.phase(TAMIInterface::PHASE_GETWAVE);
  std::vector<double> z(5, 0.25);
  ASSERT_TRUE(flat->calcTDResp(z.data(), 5, nullptr));
  for (double v : z) EXPECT_EQ(v, 1.25);
  std::vector<double> w(5, -0.5);
  ASSERT_TRUE(flat->calcTDResp(w.data(), 5, nullptr));
  const std::vector<double> fall = {1.0, 0.75, 0.5, 0.5, 0.5};
  for (size_t i = 0; i < w.size(); ++i) EXPECT_NEAR(w[i], fall[i], 1e-15) << i;
}

// The receiver network against scipy's filter of the same H(z), whole and cut anywhere.
TEST(TAFE, ReceiverNetworkMatchesTheReference) {
  RcReference ref;
  for (const char* name : {"nrz", "mixed"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(ref.waves.count(name), 1u);
    const RcWave& w = ref.waves[name];
    for (int cut : {0, 1, 3, 17, 64}) {
      SCOPED_TRACE(cut);
      Setting s(rcItems("AFE_TYPE_RX", w.r, w.c, w.dt));
      auto afe = s.afe();
      ASSERT_TRUE(afe->setup());
      s.phase(TAMIInterface::PHASE_GETWAVE);
      std::vector<double> y = w.x;
      const size_t block = cut > 0 ? cut : y.size();
      for (size_t at = 0; at < y.size(); at += block)
        ASSERT_TRUE(afe->calcTDResp(y.data() + at, static_cast<int>(std::min(block, y.size() - at)),
                                    nullptr));
      EXPECT_LE(worstDiff(y, w.y), 1e-12);
    }
  }
}

// A long sine through the network settles to |H| sin(wk + arg H): the discrete transfer
// function, and at low frequencies the RC network's 1 / (1 + jwRC).
TEST(TAFE, ReceiverNetworkFrequencyResponse) {
  RcReference ref;
  ASSERT_FALSE(ref.freqs.empty());
  for (const RcFreq& f : ref.freqs) {
    SCOPED_TRACE(f.f);
    Setting s(rcItems("AFE_TYPE_RX", f.r, f.c, f.dt));
    auto afe = s.afe();
    ASSERT_TRUE(afe->setup());
    s.phase(TAMIInterface::PHASE_GETWAVE);
    const double w = 2 * kPi * f.f * f.dt;
    const int period = static_cast<int>(std::lround(1.0 / (f.f * f.dt)));
    // Long enough for the start to have died away to rounding (the pole is a / (a + 1)).
    const double a = f.r * f.c / f.dt;
    const int settle = (static_cast<int>(std::max(20.0 * period, 40.0 * (a + 1))) / period + 1) * period;
    const int n = settle + 4 * period;
    std::vector<double> y(n);
    for (int k = 0; k < n; ++k) y[k] = std::sin(w * k);
    ASSERT_TRUE(afe->calcTDResp(y.data(), n, nullptr));
    double sinPart = 0, cosPart = 0;
    for (int k = settle; k < n; ++k) {
      sinPart += y[k] * std::sin(w * k);
      cosPart += y[k] * std::cos(w * k);
    }
    const std::complex<double> h(2.0 * sinPart / (n - settle), 2.0 * cosPart / (n - settle));
    EXPECT_NEAR(std::abs(h), f.mag, 1e-9);
    EXPECT_NEAR(std::arg(h), f.phase, 1e-9);
    if (w < 0.01) {
      EXPECT_NEAR(std::abs(h), f.cmag, 1e-3);
      EXPECT_NEAR(std::arg(h), f.cphase, 1e-3);
    }
  }
}

TEST(TAFE, TransmitterIsDriverThenNetwork) {
  RcReference ref;
  ASSERT_EQ(ref.waves.count("ramp"), 1u);
  ASSERT_EQ(ref.waves.count("nrz"), 1u);
  // Without both rails and the edge time it is the network alone.
  {
    const RcWave& w = ref.waves["nrz"];
    Setting s(rcItems("AFE_TYPE_TX", w.r, w.c, w.dt) + " (AMI_AFE_VOLTH 1) (AMI_AFE_EDGET 4e-12)");
    auto afe = s.afe();
    ASSERT_TRUE(afe->setup());
    EXPECT_FALSE(afe->usesPX());
    s.phase(TAMIInterface::PHASE_GETWAVE);
    std::vector<double> y = w.x;
    ASSERT_TRUE(afe->calcTDResp(y.data(), static_cast<int>(y.size()), nullptr));
    EXPECT_LE(worstDiff(y, w.y), 1e-12);
  }
  // With them, a step becomes the driver's ramp, then the network's response to the ramp.
  const RcWave& w = ref.waves["ramp"];
  for (int cut : {0, 1, 5}) {
    SCOPED_TRACE(cut);
    Setting s(rcItems("AFE_TYPE_TX", w.r, w.c, w.dt) +
              " (AMI_AFE_VOLTH 1) (AMI_AFE_VOLTL 0) (AMI_AFE_EDGET 4e-12) (AMI_AFE_INPTH 1) "
              "(AMI_AFE_INPTL 0)");
    auto afe = s.afe();
    ASSERT_TRUE(afe->setup());
    EXPECT_TRUE(afe->usesPX());
    s.phase(TAMIInterface::PHASE_GETWAVE);
    std::vector<double> y(w.x.size(), 1.0);
    y[0] = 0.0;
    const size_t block = cut > 0 ? cut : y.size();
    for (size_t at = 0; at < y.size(); at += block)
      ASSERT_TRUE(afe->calcTDResp(y.data() + at, static_cast<int>(std::min(block, y.size() - at)),
                                  nullptr));
    EXPECT_LE(worstDiff(y, w.y), 1e-12);
  }
}

// Every type gives the same waveform, bit for bit, whatever the cut, also when the waveform's
// extremes first appear late (a quiet start, then the full swing, then a louder stretch).
TEST(TAFE, BlocksOfAnySizeGiveTheWholeWave) {
  std::vector<double> x = nrzWave(3000, kSpb, 5, 0.1);
  for (double swing : {0.5, 0.7}) {
    const std::vector<double> more = nrzWave(3000, kSpb, 11, swing);
    x.insert(x.end(), more.begin(), more.end());
  }
  const char* items[] = {
      "(AMI_AFE_MTYPE AFE_TYPE_PX) (AMI_AFE_VOLTH 0.9) (AMI_AFE_VOLTL 0.1) (AMI_AFE_EDGET 3e-12)",
      "(AMI_AFE_MTYPE AFE_TYPE_PX) (AMI_AFE_VOLTH 0.4) (AMI_AFE_VOLTL -0.4) (AMI_AFE_EDGET 5e-12) "
      "(AMI_AFE_INPTH 0.7) (AMI_AFE_INPTL -0.7)",
      "(AMI_AFE_MTYPE AFE_TYPE_RX) (AMI_AFE_IMPED 50) (AMI_AFE_CCOMP 0.1e-12)",
      "(AMI_AFE_MTYPE AFE_TYPE_TX) (AMI_AFE_VOLTH 0.9) (AMI_AFE_VOLTL 0.1) (AMI_AFE_EDGET 3e-12) "
      "(AMI_AFE_IMPED 50) (AMI_AFE_CCOMP 0.1e-12)"};
  for (const char* item : items) {
    SCOPED_TRACE(item);
    Setting whole(item);
    auto ref = whole.afe();
    ASSERT_TRUE(ref->setup());
    whole.phase(TAMIInterface::PHASE_GETWAVE);
    const std::vector<double> all = runBlocks(*ref, x, 0);
    EXPECT_GT(worstDiff(all, x), 0.05);  // the stage did something
    for (int blockBits : {1, 7, 64, 511, 513, 4096}) {
      SCOPED_TRACE(blockBits);
      Setting s(item);
      auto afe = s.afe();
      ASSERT_TRUE(afe->setup());
      s.phase(TAMIInterface::PHASE_GETWAVE);
      EXPECT_EQ(runBlocks(*afe, x, blockBits), all);
    }
    // One sample at a time.
    Setting s(item);
    auto afe = s.afe();
    ASSERT_TRUE(afe->setup());
    s.phase(TAMIInterface::PHASE_GETWAVE);
    std::vector<double> y(x.begin(), x.begin() + 4000);
    for (double& v : y) ASSERT_TRUE(afe->calcTDResp(&v, 1, nullptr));
    EXPECT_EQ(y, std::vector<double>(all.begin(), all.begin() + 4000));
  }
}

// Values that would divide by zero or make a response run away are refused by name; the
// block is then left as it is.
TEST(TAFE, RefusesValuesTheResponseCannotRunOn) {
  struct Case {
    const char* items;
    std::vector<const char*> keys;
  };
  const std::vector<Case> cases = {
      {"(AMI_AFE_MTYPE AFE_TYPE_PX) (AMI_AFE_VOLTH 1) (AMI_AFE_VOLTL 0) (AMI_AFE_EDGET -4e-12)",
       {"AMI_AFE_EDGET"}},
      // The driver needs both rails and the edge time; an unknown type is refused by its key,
      // with or without rails to drive.
      {"(AMI_AFE_MTYPE AFE_TYPE_PX) (AMI_AFE_VOLTH 1) (AMI_AFE_VOLTL 0)", {"AMI_AFE_EDGET"}},
      {"(AMI_AFE_MTYPE AFE_TYPE_PX) (AMI_AFE_EDGET 4e-12)", {"AMI_AFE_VOLTH", "AMI_AFE_VOLTL"}},
      {"", {"AMI_AFE_VOLTH", "AMI_AFE_VOLTL", "AMI_AFE_EDGET"}},
      {"(AMI_AFE_MTYPE AFE_TYPE_RXX) (AMI_AFE_IMPED 50)", {"AMI_AFE_MTYPE"}},
      {"(AMI_AFE_MTYPE AFE_TYPE_RECEIVER) (AMI_AFE_VOLTH 1) (AMI_AFE_VOLTL 0) "
       "(AMI_AFE_EDGET 4e-12)",
       {"AMI_AFE_MTYPE"}},
      // Equal input levels have no swing to map.
      {"(AMI_AFE_VOLTH 1) (AMI_AFE_VOLTL 0) (AMI_AFE_EDGET 4e-12) (AMI_AFE_INPTH 0.2) "
       "(AMI_AFE_INPTL 0.2)",
       {"AMI_AFE_INPTH"}},
      {"(AMI_AFE_MTYPE AFE_TYPE_RX) (AMI_AFE_IMPED -50) (AMI_AFE_CCOMP 1e-12)", {"AMI_AFE_IMPED"}},
      {"(AMI_AFE_MTYPE AFE_TYPE_TX) (AMI_AFE_IMPED 50) (AMI_AFE_CCOMP -1e-12)", {"AMI_AFE_CCOMP"}},
      {"(AMI_AFE_MTYPE AFE_TYPE_RX) (AMI_AFE_IMPED 50) (AMI_AFE_CCOMP 1e-12) (MDL_SAMP_INT 0)",
       {"MDL_SAMP_INT"}},
      {"(AMI_AFE_MTYPE AFE_TYPE_PX) (AMI_AFE_VOLTH 1) (AMI_AFE_VOLTL 0) (AMI_AFE_EDGET 4e-12) "
       "(MDL_SAMP_INT -1e-12)",
       {"MDL_SAMP_INT"}},
      {"(AMI_AFE_MTYPE AFE_TYPE_RX) (AMI_AFE_IMPED 1e300) (AMI_AFE_CCOMP 1e300)",
       {"AMI_AFE_CCOMP"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    Setting s(c.items);
    auto afe = s.afe();
    LogCapture log;
    EXPECT_FALSE(afe->setup());
    for (const char* key : c.keys)
      EXPECT_TRUE(log.has(std::string("E[021]: Required Config setting ") + key +
                          " is not set or invalid."))
          << log.text.str();
    s.phase(TAMIInterface::PHASE_GETWAVE);
    std::vector<double> y = {0, 1, 1, 0}, before = y;
    EXPECT_FALSE(afe->calcTDResp(y.data(), 4, nullptr));
    EXPECT_EQ(y, before);
  }
  // A value the chosen response does not use is not checked.
  Setting s("(AMI_AFE_MTYPE AFE_TYPE_RX) (AMI_AFE_EDGET -1)");
  EXPECT_TRUE(s.afe()->setup());
}

// Through the exported functions: the impulse response is untouched, the waveform shaped, and
// a refused value fails AMI_Init with the reason in msg.
TEST(TAFE, ThroughTheEntryPoints) {
  TAFE linked;  // the stage types register themselves from their own sources
  RcReference ref;
  const RcWave& w = ref.waves["ramp"];
  const std::string params = "(tx (MDL_SUB_MODS AFE2) (AMI_AFE2_MTYPE afe_type_tx) "
                             "(AMI_AFE2_VOLTH 1) (AMI_AFE2_VOLTL 0) (AMI_AFE2_EDGET 4e-12) "
                             "(AMI_AFE2_INPTH 1) (AMI_AFE2_INPTL 0) "
                             "(AMI_AFE2_IMPED 25) (AMI_AFE2_CCOMP 0.4e-12))";
  std::vector<char> text(params.begin(), params.end());
  text.push_back('\0');
  std::vector<double> h(256, 0.0);
  h[5] = 1.0;
  const std::vector<double> h0 = h;
  void* handle = nullptr;
  char* out = nullptr;
  char* msg = nullptr;
  ASSERT_EQ(AMI_Init(h.data(), 256, 0, 1e-12, 8e-12, text.data(), &out, &handle, &msg), 1);
  ASSERT_NE(msg, nullptr);
  EXPECT_NE(std::string(msg).find("Status after CalTD: OK"), std::string::npos);
  EXPECT_EQ(h, h0);
  std::vector<double> y(w.x.size(), 1.0), clock(y.size() + 1);
  y[0] = 0.0;
  for (size_t at = 0; at < y.size(); at += 8)
    ASSERT_EQ(AMI_GetWave(y.data() + at, static_cast<long>(std::min<size_t>(8, y.size() - at)),
                          clock.data(), nullptr, handle),
              1);
  EXPECT_LE(worstDiff(y, w.y), 1e-12);
  EXPECT_EQ(AMI_Close(handle), 1);

  const std::pair<const char*, std::vector<const char*>> refused[] = {
      {"(rx (MDL_SUB_MODS AFE) (AMI_AFE_MTYPE AFE_TYPE_RX) (AMI_AFE_IMPED 50) "
       "(AMI_AFE_CCOMP -1p))",
       {"AMI_AFE_CCOMP"}},
      // A driver without its rails and edge time would put out zeros.
      {"(tx (MDL_SUB_MODS AFE) (AMI_AFE_MTYPE AFE_TYPE_PX) (AMI_AFE_VOLTH 1))",
       {"AMI_AFE_VOLTL", "AMI_AFE_EDGET"}},
  };
  // A value that is no number ends AMI_Init with the stage, the key and the value named.
  {
    char noNumber[] = "(tx (MDL_SUB_MODS AFE2) (AMI_AFE2_MTYPE afe_type_rx) (AMI_AFE2_TX_RJ abc))";
    handle = nullptr;
    msg = nullptr;
    EXPECT_EQ(AMI_Init(h.data(), 256, 0, 1e-12, 8e-12, noNumber, &out, &handle, &msg), 0);
    ASSERT_NE(msg, nullptr);
    EXPECT_NE(std::string(msg).find("E[021]: Required Config setting AMI_AFE2_TX_RJ is not set "
                                    "or invalid.\nE[000]: AMI_Init failed: AFE2: AMI_AFE2_TX_RJ "
                                    "value \"ABC\" does not read as a number\n"),
              std::string::npos)
        << msg;
    EXPECT_EQ(handle, nullptr);
  }
  for (const auto& r : refused) {
    SCOPED_TRACE(r.first);
    const std::string bad = r.first;
    std::vector<char> badText(bad.begin(), bad.end());
    badText.push_back('\0');
    handle = nullptr;
    msg = nullptr;
    EXPECT_EQ(AMI_Init(h.data(), 256, 0, 1e-12, 8e-12, badText.data(), &out, &handle, &msg), 0);
    ASSERT_NE(msg, nullptr);
    for (const char* key : r.second)
      EXPECT_NE(std::string(msg).find(std::string("Required Config setting ") + key +
                                      " is not set or invalid."),
                std::string::npos)
          << msg;
    EXPECT_NE(std::string(msg).find("Status after Setup: Failed"), std::string::npos);
    std::vector<double> block = {0, 1, 0};
    EXPECT_EQ(AMI_GetWave(block.data(), 3, clock.data(), nullptr, handle), 0);
    EXPECT_EQ(block, std::vector<double>({0, 1, 0}));
    EXPECT_EQ(handle, nullptr);  // a failed AMI_Init leaves nothing behind
    EXPECT_EQ(AMI_Close(handle), 0);
  }
}
