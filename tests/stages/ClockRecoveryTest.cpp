// Clock recovery against independent references: the symbols sent through an RC channel (bits
// decided twice, skipped, slicer errors, counted against what was sent) and a raised-cosine
// eye whose centre is known in closed form; loop settings that run away are said in AMI_Init
// and fail the blocks whose timing they lose, beside the example's settings, which stay clean
// and silent; every chain gives the same bits however the host cuts the wave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "DfeHostRun.h"
#include "SentSymbols.h"
#include "TDFE.h"

using namespace KRV;

namespace {

using sent::kBit;
using sent::RcChannel;
using sent::Symbols;
using sent::eyeWave;
using sent::symbols;
using sent::loopKeys;
using sent::dfeCdr;
using sent::cdrOnly;

// Bits decided twice, skipped, and clock steps of more than a bit and a half, against the
// symbols sent.
struct Tally {
  size_t doubled = 0, skipped = 0, jumps = 0, errors = 0;
  size_t slips() const { return doubled + skipped + jumps; }
};

Tally tallied(const DfeHostRun& r, double dt, double start, double txBit, const Symbols& sent,
            size_t from) {
  const sent::Tally s = sent::tally(r, dt, start, txBit, sent, from);
  Tally t;
  t.doubled = s.doubled;
  t.skipped = s.skipped;
  t.errors = s.errors;
  for (size_t i = from + 1; i < r.decided.size(); ++i)
    if ((r.decided[i] - r.decided[i - 1]) * dt > 1.5 * kBit) ++t.jumps;
  return t;
}

const char* const kRangeWarning =
    " outside the range measured to keep one decision per bit at 32 samples per bit once the "
    "loop has pulled in (after its first 1500 decisions; an RC channel and raised-cosine eyes, "
    "NRZ, duobinary and PAM4, frequency offsets up to 1000 ppm): CDR_PARM_DELTA 0.1 to 5 ps (0.1 "
    "to 5 % of the bit time) and CDR_PARM_ALPHA 0.005 to 0.07; outside it the clock recovery "
    "can decide bits twice or skip them";

}  // namespace

// The runaway settings on the RC channel, 32 samples per bit, 20,000 symbols: each
// decides thousands of bits twice or skips them (counted against the symbols sent) and used to
// return 1 from every call with nothing in msg. Now AMI_Init warns, naming the keys and the
// range in which the loop keeps one decision per bit, and every one of them also fails the
// blocks in which a step's unit interval leaves the bit time by more than the loop's own step
// explains (a line in the log says why, and by how far it may).
TEST(ClockRecoveryTest, RunawayLoopSettingsAreSaidAndFailTheirBlocks) {
  struct Case {
    const char* mod;
    const char* delta;
    const char* alpha;
    double ppm;
    const char* said;  // the keys the warning names
  } cases[] = {
      {"NRZ", "3", "1", 0, "CDR_PARM_ALPHA 1 lies"},
      {"NRZ", "20", "1", -1000,
       "CDR_PARM_DELTA 20 (20 % of the bit time) and CDR_PARM_ALPHA 1 lie"},
      {"NRZ", "50", "0", 0, "CDR_PARM_DELTA 50 (50 % of the bit time) and CDR_PARM_ALPHA 0 lie"},
      {"DUO_BINARY", "3", "1", 0, "CDR_PARM_ALPHA 1 lies"},
      {"PAM4", "1", "0.5", 0, "CDR_PARM_ALPHA 0.5 lies"},
  };
  const double dt = kBit / 32;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mod) + " " + c.delta + " " + c.alpha);
    RcChannel channel;
    channel.ppm = c.ppm;
    const Symbols sent = symbols(c.mod, 20000, 11);
    const DfeHostRun r =
        runDfeHost(dfeCdr(c.mod, c.delta, c.alpha), channel.wave(sent.a, dt), dt, kBit, 3000);
    ASSERT_EQ(r.rc, 1);
    EXPECT_EQ(r.lines,
              std::vector<std::string>{std::string("W[000]: CDR: ") + c.said + kRangeWarning});
    const Tally t = tallied(r, dt, channel.windowStart(), channel.txBit(), sent, 0);
    EXPECT_GT(t.slips(), 1000u) << t.doubled << " " << t.skipped << " " << t.jumps;
    EXPECT_GT(r.failedBlocks(), 0u);
    const double band = ((1 + 11 * std::stod(c.alpha)) * std::stod(c.delta) + 1) * 1e-12;
    char bandText[32];
    std::snprintf(bandText, sizeof bandText, "%g", band * 1e12);
    EXPECT_NE(r.log.find("E[000]: DFE: the clock recovery lost the bits' timing: a "
                         "unit-interval estimate of "),
              std::string::npos)
        << r.log;
    EXPECT_NE(r.log.find(std::string(" ps left the bit time of 100 ps by more than ") +
                         bandText + " ps (what the steps of CDR_PARM_DELTA " + c.delta +
                         " and CDR_PARM_ALPHA " + c.alpha +
                         " explain, and 1 % of the bit time), or outside two thirds to one and "
                         "a half bit times, where its decisions no longer come once a bit; this "
                         "AMI_GetWave fails, and so does every later one in which an estimate "
                         "leaves the bit time so far"),
              std::string::npos)
        << r.log;
  }
}

// The example's loop (CDR_PARM_DELTA 0.2, CDR_PARM_ALPHA 0.02) on the same channel, every
// modulation at 0, +300 and -1000 ppm, 32 and 2 samples per bit: one decision per bit from the
// first to the last, no step between decisions above a bit and a half, no line in msg or the
// log, every call 1; at 32 samples per bit no slicer error after the first 1000 bits (while
// the two taps settle), at 2 none in NRZ (PAM4 there decides on samples up to a quarter bit
// from the eye's centre, where the channel's inner eyes close).
TEST(ClockRecoveryTest, ExampleLoopSettingsStayCleanAndSilent) {
  for (double spb : {32.0, 2.0}) {
    const double dt = kBit / spb;
    for (const char* mod : {"NRZ", "PAM4", "DUO_BINARY"}) {
      const Symbols sent = symbols(mod, 20000, 11);
      for (double ppm : {0.0, 300.0, -1000.0}) {
        SCOPED_TRACE(std::to_string(spb) + " " + mod + " " + std::to_string(ppm));
        RcChannel channel;
        channel.ppm = ppm;
        const DfeHostRun r =
            runDfeHost(dfeCdr(mod, "0.2", "0.02"), channel.wave(sent.a, dt), dt, kBit, 3000);
        ASSERT_EQ(r.rc, 1);
        EXPECT_TRUE(r.lines.empty()) << r.lines[0];
        EXPECT_EQ(r.failedBlocks(), 0u);
        EXPECT_EQ(r.log, "");
        const Tally all = tallied(r, dt, channel.windowStart(), channel.txBit(), sent, 0);
        EXPECT_EQ(all.doubled, 0u);
        EXPECT_EQ(all.skipped, 0u);
        EXPECT_EQ(all.jumps, 0u);
        EXPECT_GE(r.decided.size(), 20000u);
        if (spb == 32.0 || std::string(mod) == "NRZ") {
          EXPECT_EQ(tallied(r, dt, channel.windowStart(), channel.txBit(), sent, 1000).errors, 0u);
        }
        // Every decision's clock time, in its own block.
        ASSERT_EQ(r.clocks.size(), r.decided.size());
        for (size_t j = 0; j < r.clocks.size(); ++j)
          ASSERT_NEAR(r.clocks[j], r.decided[j] * dt - kBit / 2, 1e-6 * dt) << j;
      }
    }
  }
}

// A clean raised-cosine eye at 2 and 3 samples per bit, its crossings 0.05, 0.37 or 0.62 bit
// after a sample: the decisions stay on the sample nearest the eye's centre (j + c + 1/2) bit,
// at least 95 % of the last 2,000, NRZ and PAM4, correction steps from 0.2 to 5 ps. At 2
// samples per bit they were 47 to 57 %, up to 0.45 bit from the centre, the clock stepping 0.5
// and 1.5 bits; at 3, with the decision instant on the crossings' midpoint, the loop's dither
// moved them to the next sample, 0.13 to 0.2 bit off (NRZ 76 to 84 % at 5 ps, PAM4 72 to 95 %
// at 2 to 5 ps). Within the range measured for the number of samples per bit none doubled or
// skipped after the first 500. At 2 samples per bit AMI_Init says a step above 3 ps lies
// outside that range.
TEST(ClockRecoveryTest, TwoAndThreeSamplesPerBitDecideOnTheSampleNearestTheEyeCentre) {
  for (double spb : {2.0, 3.0}) {
    const double dt = kBit / spb;
    for (const char* mod : {"NRZ", "PAM4"}) {
      const Symbols sent = symbols(mod, 8000, 5);
      for (double crossing : {0.05, 0.37, 0.62}) {
        const std::vector<double> x = eyeWave(sent.a, dt, crossing);
        for (const char* delta : {"0.2", "1", "2", "3", "5"}) {
          SCOPED_TRACE(std::to_string(spb) + " " + mod + " " + std::to_string(crossing) + " " +
                       delta);
          const bool outside = spb == 2.0 && std::stod(delta) > 3.0;
          const DfeHostRun r = runDfeHost(cdrOnly(mod, delta, "0.02"), x, dt, kBit, 1000);
          ASSERT_EQ(r.rc, 1);
          EXPECT_EQ(r.lines.size(), outside ? 1u : 0u);
          EXPECT_EQ(r.failedBlocks(), 0u);
          EXPECT_EQ(r.out, x);
          ASSERT_GT(r.decided.size(), 7900u);
          if (!outside) {
            const Tally t = tallied(r, dt, crossing * kBit, kBit, sent, 500);
            EXPECT_EQ(t.doubled + t.skipped, 0u);
          }
          size_t nearest = 0;
          for (size_t i = r.decided.size() - 2000; i < r.decided.size(); ++i) {
            const double bits = r.decided[i] * dt / kBit;
            const double centre = (std::floor(bits - crossing) + crossing + 0.5) * kBit / dt;
            if (r.decided[i] == std::lround(centre)) ++nearest;
          }
          EXPECT_GE(nearest, 1900u);
        }
      }
    }
  }
}

// Between 2 and 6 samples per bit a decision's sample lay up to a sample from its instant, by
// a rounding that changes from bit to bit at a fractional number of samples per bit: on a clean
// eye with its crossings 0.62 bit after a sample the decisions walked off and back (at 2.5, 3.5,
// 4.5 and 5.5 samples per bit 27 to 506 of 7,800 bits doubled and as many skipped). Now no bit
// is decided twice or skipped after the first 200, at any crossing phase, whole and fractional
// numbers of samples per bit alike.
TEST(ClockRecoveryTest, FewSamplesPerBitKeepOneDecisionPerBit) {
  for (const char* mod : {"NRZ", "PAM4"}) {
    const Symbols sent = symbols(mod, 8000, 1);
    for (double spb : {2.25, 2.5, 3.0, 3.5, 4.0, 4.5, 5.5}) {
      const double dt = kBit / spb;
      for (double crossing : {0.05, 0.37, 0.62}) {
        const std::vector<double> x = eyeWave(sent.a, dt, crossing);
        for (const char* delta : {"0.2", "1"}) {
          SCOPED_TRACE(std::string(mod) + " " + std::to_string(spb) + " " +
                       std::to_string(crossing) + " " + delta);
          const DfeHostRun r = runDfeHost(cdrOnly(mod, delta, "0.02"), x, dt, kBit, 1000);
          ASSERT_EQ(r.rc, 1);
          EXPECT_TRUE(r.lines.empty()) << r.lines[0];
          const Tally t = tallied(r, dt, crossing * kBit, kBit, sent, 200);
          EXPECT_EQ(t.doubled, 0u);
          EXPECT_EQ(t.skipped, 0u);
          EXPECT_EQ(t.jumps, 0u);
          EXPECT_GT(r.decided.size(), 7900u);
        }
      }
    }
  }
}

// At 2 samples per bit a decision often falls on the sample of the edge before it: the edge,
// earlier in time, comes first, switches the feedback to the last decision's, and the decision
// sees it. A pulse constant over each bit (main cursor 1, post-cursors 0.35, -0.15, 0.08; bit j
// over samples 2j and 2j + 1) and fixed taps equal to the post-cursors: at every decision
// sample the output is the symbol sent, exactly, whichever of its bit's two samples the
// decision takes, and the bits decided are the bits sent. Taken the other way round (or with
// the feedback the sample had before the edge) the decision sees the feedback a bit late.
TEST(ClockRecoveryTest, AnEdgeAndADecisionInOneSampleTakenInTimeOrder) {
  const double dt = kBit / 2;
  const double cursors[] = {1.0, -0.3, 0.1, -0.05};
  const size_t numBits = 4000;
  const Symbols sent = symbols("NRZ", numBits, 4);
  std::vector<double> x(2 * numBits, 0.0);
  for (size_t k = 0; k < x.size(); ++k)
    for (size_t i = 0; i < 4 && i <= k / 2; ++i) x[k] += cursors[i] * 2.0 * sent.a[k / 2 - i];
  const std::string params =
      "(rx (MDL_SUB_MODS DFE) (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_LEVEL 1) "
      "(DFE_PARM_TAPS \"-0.3,0.1,-0.05\")" +
      loopKeys("0.2", "0.02") + ")";
  const DfeHostRun whole = runDfeHost(params, x, dt, kBit, x.size());
  ASSERT_EQ(whole.rc, 1);
  EXPECT_TRUE(whole.lines.empty()) << whole.lines[0];
  ASSERT_EQ(whole.decided.size(), numBits);
  size_t onFirst = 0;
  for (size_t j = 0; j < numBits; ++j) {
    ASSERT_EQ(whole.decided[j] / 2, static_cast<long long>(j));
    if (whole.decided[j] % 2 == 0) ++onFirst;
    ASSERT_NEAR(whole.out[whole.decided[j]], 2.0 * sent.a[j], 1e-12) << j;
    ASSERT_NEAR(whole.clocks[j], whole.decided[j] * dt - kBit / 2, 1e-6 * dt) << j;
  }
  // The edges' crossings lie 0.37 sample before each bit's first sample (the wave read between
  // samples as a wave at half the bit rate through +-0.8 and +-1.2), so most decisions, half a
  // bit on, take that first sample, the edge's own.
  EXPECT_GT(onFirst, numBits / 2) << onFirst;
  EXPECT_EQ(whole.bits, sent.bits);
  const DfeHostRun single = runDfeHost(params, x, dt, kBit, 1);
  EXPECT_EQ(single.out, whole.out);
  EXPECT_EQ(single.clocks, whole.clocks);
  EXPECT_EQ(single.decided, whole.decided);
}

// Without a clock recovery, below 2 samples per bit, an edge and the next decision share a
// sample too (at 1.25 samples per bit the edge at 2.5 and the decision at 3.125 samples both
// at sample 3, every other bit): there as everywhere every decision sees the feedback of all
// the decisions before it, out = in - taps . (earlier levels), whichever sample it takes.
TEST(ClockRecoveryTest, WithoutClockRecoveryADecisionSeesEveryEarlierDecision) {
  // 2^-40 s and 1.25 of it, written exactly: the instants fall where the comment says.
  const double dt = std::ldexp(1.0, -40), bit = 1.25 * dt;
  // Post-cursors other than the taps: no decision sees exactly 0, whose level would be 0.
  const double taps[] = {0.31, -0.17, 0.07}, post[] = {0.23, -0.11, 0.05};
  const Symbols sent = symbols("NRZ", 3000, 8);
  std::vector<double> x(static_cast<size_t>(3000 * 1.25), 0.0);
  for (size_t k = 0; k < x.size(); ++k) {
    const size_t j = static_cast<size_t>(k / 1.25);
    x[k] = 2.0 * sent.a[j];
    for (size_t i = 0; i < 3 && i < j; ++i) x[k] += post[i] * 2.0 * sent.a[j - 1 - i];
  }
  char bitText[64];
  std::snprintf(bitText, sizeof bitText, "%.40g", bit);
  const std::string params =
      std::string(
          "(rx (MDL_SUB_MODS DFE) (MDL_SAMP_INT 9.094947017729282379150390625e-13) "
          "(MDL_BIT_TIME ") +
      bitText +
      ") (DFE_PARM_MODE MODE_DFE_ONLY) "
      "(DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_LEVEL 1) (DFE_PARM_TAPS \"0.31,-0.17,0.07\"))";
  std::vector<double> column(256, 0.0);
  column[8] = 1.0 / dt;
  ::testing::internal::CaptureStdout();
  const InitCall init = initModel(params, column, dt, bit);
  ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(init.rc, 1) << init.msg;
  TDFE* dfe = dfeOf(init.handle);
  ASSERT_NE(dfe, nullptr);
  std::vector<double> out = x, clk(x.size() + 2);
  ASSERT_EQ(
      AMI_GetWave(out.data(), static_cast<long>(out.size()), clk.data(), nullptr, init.handle), 1);
  const std::vector<int>& ticks = dfe->getTickHist();
  const std::vector<int>& bits = dfe->getBits();
  size_t m = 0;
  for (size_t k = 0; k < ticks.size(); ++k) {
    if (!ticks[k]) continue;
    double expected = x[k];
    for (size_t i = 0; i < 3 && i < m; ++i) expected -= taps[i] * (bits[m - 1 - i] ? 1.0 : -1.0);
    ASSERT_NEAR(out[k], expected, 1e-12) << "decision " << m << " at " << k;
    ++m;
  }
  EXPECT_GT(m, 2990u);
  EXPECT_EQ(AMI_Close(init.handle), 1);
}

// Every decision's clock time comes in the block that decides it, however the host cuts the
// wave, within the host's room (one entry per bit of the block, rounded up, and 8 more): the
// sender 1000 ppm fast and slow, 32 and 8 samples per bit, blocks of 1, 7, 1,000, 4,096 and
// 4,100 samples and of 64 and 1,024 bits (as a public Python host calls) give the same count
// and the same values, one per decision, the sample it used less half a bit, every call 1.
// (Clock times used to wait for room behind a backlog that grew through the run: at 1000 ppm
// fast the whole wave and blocks of 4,096 samples gave 8 fewer than blocks of 4,100, and the
// lists of long runs shifted.) The whole of the fast wave in one call decides more bits than
// it spans and its room holds: the first that fit are written, and the call fails with a line.
TEST(ClockRecoveryTest, ClockTimesComeInTheBlockThatDecidesThem) {
  for (double ppm : {1000.0, -1000.0}) {
    for (double spb : {32.0, 8.0}) {
      SCOPED_TRACE(std::to_string(ppm) + " ppm, " + std::to_string(spb) + " samples per bit");
      const double dt = kBit / spb;
      const Symbols sent = symbols("NRZ", 8000, 6);
      // The sender fast: its bits are shorter.
      const std::vector<double> x = eyeWave(sent.a, dt, 0.37, kBit * (1.0 - ppm * 1e-6));
      const std::string params = cdrOnly("NRZ", "0.2", "0.02");
      std::vector<double> reference;
      for (size_t block : {size_t(1), size_t(7), size_t(1000), size_t(4096), size_t(4100),
                           static_cast<size_t>(64 * spb), static_cast<size_t>(1024 * spb)}) {
        SCOPED_TRACE(block);
        const DfeHostRun r = runDfeHost(params, x, dt, kBit, block);
        ASSERT_EQ(r.rc, 1);
        EXPECT_EQ(r.failedBlocks(), 0u);
        EXPECT_EQ(r.log, "");
        ASSERT_EQ(r.clocks.size(), r.decided.size());
        for (size_t j = 0; j < r.clocks.size(); ++j)
          ASSERT_NEAR(r.clocks[j], r.decided[j] * dt - kBit / 2, 1e-6 * dt) << j;
        const sent::Tally t = sent::tally(r, dt, 0.37 * kBit * (1.0 - ppm * 1e-6),
                                          kBit * (1.0 - ppm * 1e-6), sent, 0);
        EXPECT_EQ(t.slips(), 0u);
        EXPECT_EQ(t.errors, 0u);
        if (reference.empty()) {
          reference = r.clocks;
          EXPECT_NEAR(static_cast<double>(r.decided.size()), 8000.0, 1.0);
        }
        EXPECT_EQ(r.clocks, reference);
      }
      const DfeHostRun whole = runDfeHost(params, x, dt, kBit, x.size());
      const size_t room = hostClockRoom(x.size(), dt, kBit);
      ASSERT_EQ(whole.blockRc.size(), 1u);
      if (ppm < 0) {
        EXPECT_EQ(whole.blockRc[0], 1);
        EXPECT_EQ(whole.clocks, reference);
        continue;
      }
      // 8000 decisions in a wave of 7992 of the host's bits.
      ASSERT_GT(whole.decided.size(), room - 1);
      EXPECT_EQ(whole.blockRc[0], 0);
      EXPECT_EQ(whole.clocks, std::vector<double>(reference.begin(),
                                                  reference.begin() + (room - 1)));
      EXPECT_EQ(whole.log, "E[000]: DFE: a block of " + std::to_string(x.size()) +
                               " samples made " + std::to_string(whole.decided.size()) +
                               " decisions, more than the " + std::to_string(room - 1) +
                               " clock times its clock_times array has room for (one for every "
                               "bit of the block, rounded up, and 8 more, the -1 among them); "
                               "the first " + std::to_string(room - 1) +
                               " are written and this AMI_GetWave fails, as does every later "
                               "one that decides more than its room (shorter blocks fit, or the "
                               "clock runs off the host's bit time)\n");
    }
  }
}

// Every chain of these tests gives the same output, clock times and decisions, bit for bit,
// however the host cuts the wave (one sample up to the whole), and no list of clock times
// exceeds what the host allotted: the example's loop at 32 and 2 samples per bit, a runaway
// one (whose failed blocks differ with the cut, its bits not), and a clean eye at 2.5.
TEST(ClockRecoveryTest, BlockCutsGiveTheSameBits) {
  struct Case {
    const char* what;
    double spb;
    std::string params;
    bool eye;
  };
  const std::vector<Case> cases = {
      {"the example's loop", 32, dfeCdr("NRZ", "0.2", "0.02"), false},
      {"the example's loop at 2 samples per bit", 2, dfeCdr("PAM4", "0.2", "0.02"), false},
      {"a runaway loop", 32, dfeCdr("NRZ", "3", "1"), false},
      {"a clean eye at 2.5 samples per bit", 2.5, cdrOnly("PAM4", "1", "0.02"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double dt = kBit / c.spb;
    const Symbols sent =
        symbols(c.params.find("PAM4") != std::string::npos ? "PAM4" : "NRZ", 1500, 2);
    RcChannel channel;
    channel.ppm = -1000;
    const std::vector<double> x = c.eye ? eyeWave(sent.a, dt, 0.37) : channel.wave(sent.a, dt);
    const DfeHostRun whole = runDfeHost(c.params, x, dt, kBit, x.size());
    ASSERT_EQ(whole.rc, 1);
    ASSERT_GT(whole.decided.size(), 1000u);
    for (size_t block : {1, 2, 7, 64, 1000}) {
      SCOPED_TRACE(block);
      const DfeHostRun cut = runDfeHost(c.params, x, dt, kBit, block);
      ASSERT_EQ(cut.blockRc.size(), (x.size() + block - 1) / block);
      EXPECT_EQ(cut.out, whole.out);
      EXPECT_EQ(cut.clocks, whole.clocks);
      EXPECT_EQ(cut.clocks.size(), whole.decided.size());
      EXPECT_EQ(cut.decided, whole.decided);
      EXPECT_EQ(cut.bits, whole.bits);
    }
  }
}
