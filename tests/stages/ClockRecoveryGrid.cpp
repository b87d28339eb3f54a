// The clock recovery's range, measured and checked from outside the loop: known symbols through
// an RC channel (behind a DFE of two LMS taps) and on clean raised-cosine eyes (the clock
// recovery alone), the decisions aligned with the symbols sent and counted (doubled, skipped,
// slicer errors), at the rates, offsets and loop settings the docs' range admits: no bit
// decided twice or skipped once the loop has pulled in, every call 1, no line in msg or the
// log. Settings outside it are said in AMI_Init. Heavier than the suites' own: built in the
// plain build only (ClockRecoveryTest keeps a representative set under the sanitizers).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "SentSymbols.h"
#include "TCTLE.h"

using namespace sent;

namespace {

// The decisions the loop takes to pull in at 1000 ppm, after which none may slip.
const size_t kPullIn = 1500;

// The CTLE and DFE of the example (examples/rx_ctle_dfe/rx.params) with a loop of these
// settings.
std::string example(const std::string& mod, const std::string& delta, const std::string& alpha) {
  return "(rx (MDL_SUB_MODS \"CTLE DFE\") (CTLE_PARM_TYPE CTLE_DATA_PZDT) (CTLE_PARM_ZERO \"0.5 "
         "2.5\") (CTLE_PARM_POLE \"1 6 25\") (CTLE_PARM_OFST 0) (DFE_PARM_MODE MODE_DFE_CDR) "
         "(DFE_PARM_MODU MOD_TYPE_" +
         mod + ") (DFE_PARM_LEVEL 0.3) (DFE_PARM_NTAP 4) (DFE_PARM_GAIN 0.05) (DFE_PARM_NAVE 16)" +
         loopKeys(delta, alpha) + ")";
}

struct LinkRun {
  DfeHostRun host;
  Tally all, late;
};

// One link: the channel ("rc", "lossy" for the example's chain, or "eye" and the crossing),
// samples per bit, modulation, the sender's offset, the loop's settings, blocks of blockBits.
LinkRun runLink(const std::string& chan, double spb, const std::string& mod, double ppm,
            const std::string& delta, const std::string& alpha, size_t n, unsigned seed,
            size_t blockBits) {
  const double dt = kBit / spb;
  const Symbols sent = symbols(mod, n, seed);
  const double tb = kBit * (1 + ppm * 1e-6);
  // The last link's wave serves the next settings on it.
  static std::string lastLink;
  static std::vector<double> x;
  static double start = 0.0;
  const std::string link = chan + " " + std::to_string(spb) + " " + mod + " " +
                           std::to_string(ppm) + " " + std::to_string(n) + " " +
                           std::to_string(seed);
  std::string params;
  if (chan == "rc") {
    RcChannel c;
    c.ppm = ppm;
    if (link != lastLink) x = c.wave(sent.a, dt);
    start = c.windowStart();
    params = dfeCdr(mod, delta, alpha);
  } else if (chan == "lossy") {
    static const LossyChannel lossy;
    LossyChannel c = lossy;
    c.ppm = ppm;
    if (link != lastLink) x = c.wave(sent.a, dt);
    params = example(mod, delta, alpha);
  } else {
    const double crossing = std::stod(chan.substr(3));
    if (link != lastLink) x = eyeWave(sent.a, dt, crossing, tb);
    start = crossing * tb;
    params = cdrOnly(mod, delta, alpha);
  }
  lastLink = link;
  LinkRun r;
  const size_t block = static_cast<size_t>(std::lround(blockBits * spb));
  r.host = runDfeHost(params, x, dt, kBit, block);
  // The CTLE delays the wave by a part of a bit of its own: the windows are centred on the
  // decisions' mean phase there, the lag in whole bits taken where the bits agree.
  const double from = chan == "lossy" ? alignedStart(r.host, dt, tb, sent, kPullIn) : start;
  r.all = tally(r.host, dt, from, tb, sent, 0, block);
  r.late = tally(r.host, dt, from, tb, sent, kPullIn, block);
  return r;
}

std::vector<std::string> words(const char* env, const char* dflt) {
  const char* v = std::getenv(env);
  std::istringstream in(v ? v : dflt);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The corners of the range at each number of samples per bit, and the README's (0.2 ps, 0.02)
// and the benchmark's (0.2 ps, 0.05) settings, at 100 ps bits.
struct RateRange {
  double spb;
  std::vector<std::pair<const char*, const char*> > settings;
};

const RateRange kRates[] = {
    {2.0, {{"0.2", "0.005"}, {"0.2", "0.03"}, {"3", "0.005"}, {"3", "0.03"}, {"0.2", "0.02"},
           {"0.2", "0.01"}}},
    {2.25, {{"0.1", "0.005"}, {"0.1", "0.07"}, {"3", "0.005"}, {"3", "0.07"}, {"0.2", "0.05"}}},
    {2.5, {{"0.1", "0.005"}, {"0.1", "0.07"}, {"3", "0.005"}, {"3", "0.07"}, {"0.2", "0.01"}}},
    {3.0, {{"0.1", "0.005"}, {"0.1", "0.07"}, {"5", "0.005"}, {"5", "0.07"}, {"0.2", "0.02"}}},
    {4.5, {{"0.1", "0.005"}, {"0.1", "0.07"}, {"5", "0.005"}, {"5", "0.07"}, {"0.2", "0.05"}}},
    {8.0, {{"0.1", "0.005"}, {"0.1", "0.07"}, {"5", "0.005"}, {"5", "0.07"}, {"0.2", "0.05"}}},
    {32.0, {{"0.1", "0.005"}, {"0.1", "0.07"}, {"5", "0.005"}, {"5", "0.07"}, {"0.2", "0.02"},
            {"0.2", "0.05"}}},
};

void checkRate(const RateRange& rate) {
  for (const char* chan : {"rc", "eye0.05", "eye0.37", "eye0.62"})
    for (const char* mod : {"NRZ", "PAM4", "DUO_BINARY"})
      for (double ppm : {1000.0, -1000.0})
        for (const auto& s : rate.settings) {
          SCOPED_TRACE(std::string(chan) + " " + mod + " " + std::to_string(ppm) + " ppm, " +
                       s.first + " ps, " + s.second);
          const LinkRun r = runLink(chan, rate.spb, mod, ppm, s.first, s.second, 8000, 11, 1024);
          ASSERT_EQ(r.host.rc, 1);
          EXPECT_TRUE(r.host.lines.empty()) << r.host.lines[0];
          EXPECT_EQ(r.host.failedBlocks(), 0u);
          EXPECT_EQ(r.host.log, "");
          EXPECT_EQ(r.late.doubled, 0u);
          EXPECT_EQ(r.late.skipped, 0u);
          EXPECT_EQ(r.host.clocks.size(), r.host.decided.size());
          EXPECT_NEAR(static_cast<double>(r.host.decided.size()), 8000.0, 3.0);
        }
}

}  // namespace

// Inside the range at each number of samples per bit, NRZ, PAM4 and duobinary behind the RC
// channel and on eyes whose crossings lie 0.05, 0.37 and 0.62 bit after a sample, the sender
// 1000 ppm fast and slow: once the loop has pulled in no bit is decided twice or skipped, and
// AMI_Init and every AMI_GetWave are silent and return 1.
TEST(ClockRecoveryGrid, TwoSamplesPerBit) { checkRate(kRates[0]); }
TEST(ClockRecoveryGrid, TwoAndAQuarterSamplesPerBit) { checkRate(kRates[1]); }
TEST(ClockRecoveryGrid, TwoAndAHalfSamplesPerBit) { checkRate(kRates[2]); }
TEST(ClockRecoveryGrid, ThreeSamplesPerBit) { checkRate(kRates[3]); }
TEST(ClockRecoveryGrid, FourAndAHalfSamplesPerBit) { checkRate(kRates[4]); }
TEST(ClockRecoveryGrid, EightSamplesPerBit) { checkRate(kRates[5]); }
TEST(ClockRecoveryGrid, ThirtyTwoSamplesPerBit) { checkRate(kRates[6]); }

// The example's chain (CTLE and DFE of four taps) on its lossy channel, NRZ, the README's loop at
// 3 and 32 samples per bit and 300 and -1000 ppm: no slip once pulled in, no slicer error after
// the taps have settled, silent.
TEST(ClockRecoveryGrid, ExampleChainOnItsLossyChannel) {
  { KRV::TCTLE linked; }  // the stage registers itself when its code is linked in
  for (double spb : {3.0, 32.0})
    for (double ppm : {300.0, -1000.0}) {
      SCOPED_TRACE(std::to_string(spb) + " " + std::to_string(ppm));
      const LinkRun r = runLink("lossy", spb, "NRZ", ppm, "0.2", "0.02", 8000, 11, 1024);
      ASSERT_EQ(r.host.rc, 1);
      EXPECT_TRUE(r.host.lines.empty()) << r.host.lines[0];
      EXPECT_EQ(r.host.failedBlocks(), 0u);
      EXPECT_EQ(r.late.slips(), 0u);
      EXPECT_GT(r.late.compared, 6000u);
      // At 3 samples per bit the nearest sample can lie a sixth of a bit from the eye's centre.
      EXPECT_LE(r.late.errors, spb == 32.0 ? 0u : r.late.compared / 100);
    }
}

// The measurement behind the range (disabled; run with --gtest_also_run_disabled_tests, the
// grid from the environment: G_CHAN, G_SPB, G_MOD, G_PPM, G_SEED, G_DELTA, G_ALPHA, G_N,
// G_BLOCK, G_FROM): one line per run with the decisions, the clock times, the bits doubled and
// skipped from the first decision and from decision G_FROM (the pull-in), the last decision
// that slipped, the slicer errors after the pull-in, the lines AMI_Init said, the blocks that
// failed, those that returned 1 with a slip in them, and how far the unit interval left the
// bit time beyond the loop's step (ps) after the pull-in.
TEST(ClockRecoveryGrid, DISABLED_Measure) {
  { KRV::TCTLE linked; }
  const size_t n = static_cast<size_t>(std::atol(words("G_N", "20000")[0].c_str()));
  const size_t blockBits = static_cast<size_t>(std::atol(words("G_BLOCK", "1024")[0].c_str()));
  for (const std::string& chan : words("G_CHAN", "rc eye0.05 eye0.37 eye0.62"))
    for (const std::string& spb : words("G_SPB", "2 2.25 2.5 3 4 4.5 5.5 8 32"))
      for (const std::string& mod : words("G_MOD", "NRZ PAM4 DUO_BINARY"))
        for (const std::string& ppm : words("G_PPM", "0 1000 -1000"))
          for (const std::string& seed : words("G_SEED", "11 5"))
            for (const std::string& delta : words("G_DELTA", "0.1 0.2 0.5 1 2 3 5"))
              for (const std::string& alpha : words("G_ALPHA", "0.005 0.01 0.02 0.03 0.05 0.07")) {
                const LinkRun r = runLink(chan, std::stod(spb), mod, std::stod(ppm), delta, alpha, n,
                                      static_cast<unsigned>(std::stoul(seed)), blockBits);
                double excess = -1e9;
                const double step = (1 + std::stod(alpha)) * std::stod(delta) * 1e-12;
                for (size_t i = kPullIn; i < r.host.ui.size(); ++i)
                  excess = std::max(excess, (std::fabs(r.host.ui[i] - kBit) - step) * 1e12);
                std::printf(
                    "%s spb %s %s ppm %s seed %s d %s a %s: dec %zu clk %zu all %zu/%zu late "
                    "%zu/%zu last %ld err %zu/%zu warn %zu failed %zu/%zu uncaught %zu excess "
                    "%.3f\n",
                    chan.c_str(), spb.c_str(), mod.c_str(), ppm.c_str(), seed.c_str(),
                    delta.c_str(), alpha.c_str(), r.host.decided.size(), r.host.clocks.size(),
                    r.all.doubled, r.all.skipped, r.late.doubled, r.late.skipped, r.all.lastSlip,
                    r.late.errors, r.late.compared, r.host.lines.size(), r.host.failedBlocks(),
                    r.host.blockRc.size(), uncaught(r.all, r.host), excess);
                std::fflush(stdout);
              }
}
