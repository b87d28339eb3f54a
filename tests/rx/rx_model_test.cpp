// The receiver model through its three IBIS-AMI entry points, as a simulator loads the Linux
// shared object.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <clocale>
#include <limits>

#include "rx_test_model.h"

namespace {

using namespace rxtest;

const char* const kZeroTaps = "(tessaly_QN_rx(DFE_TAPS(tap1 0)(tap2 0)(tap3 0)(tap4 0)(tap5 0)))";
const char* const kInfo0 = "**Info** Received 0 parameters.\n";

// ---- parameters, messages and output parameters ----

TEST(RxInit, DefaultsAndOutputText) {
  for (const char* text : {"", "(another_model (CDR_Count 300))", "   "}) {
    Model m(text);
    EXPECT_EQ(m.status, 1);
    EXPECT_STREQ(m.msg, kInfo0);
    EXPECT_STREQ(m.out, kZeroTaps);
    EXPECT_EQ(m.printed, "");
  }
  void* handle = nullptr;
  char* out = nullptr;
  char* msg = nullptr;
  ASSERT_EQ(AMI_Init(nullptr, 0, 0, kTs, kUI, nullptr, &out, &handle, &msg), 1);
  EXPECT_STREQ(msg, kInfo0);
  EXPECT_STREQ(out, kZeroTaps);
  EXPECT_EQ(AMI_Close(handle), 1);
}

TEST(RxInit, ParseWarningsGoToStandardOutputOnly) {
  Model m(rx("(CDR_Count 16 17) (DFE_TAPS (tap1 abc))"));
  EXPECT_EQ(m.status, 1);
  EXPECT_STREQ(m.msg, "**Info** Received 1 parameters.\n");
  EXPECT_EQ(m.printed,
            "WARNING: Extra white space and text encountered in value for CDR_Count.\n"
            "WARNING: Could not convert value for CDR_Count.\n"
            "WARNING: Could not convert value for tap1.\n");
}

struct Limit {
  const char* name;
  double lo, hi, below, above;  // bounds, and values just outside them
};

TEST(RxInit, ValidationTable) {
  const Limit limits[] = {
      {"CDR_Count", 8, 256, 7.999, 256.5},
      {"CDR_Mode", 1, 2, 0.99, 2.01},
      {"CDR_Ref", -3e-4, 3e-4, -3.01e-4, 3.01e-4},
      {"CDR_Step", 1e-5, 0.1, 0.99e-5, 0.1001},
      {"DFE_Gain", 1e-9, 1e-3, 0.99e-9, 1.01e-3},
      {"DFE_Max_Tap", 0, 1, -1e-9, 1.0001},
      {"DFE_Min_Tap", -1, 0, -1.0001, 1e-9},
      {"DFE_Mode", 1, 3, 0.5, 3.5},
      {"DFE_Tap_Step", 1e-12, 0.01, 0.99e-12, 0.0101},
      {"Peaking_Filter_Config", 0, 25, -0.01, 25.01},
      {"Peaking_Filter_Mode", 1, 2, 0.999, 2.001},
  };
  for (const Limit& l : limits) {
    const std::string rejected = std::string("Invalid ") + l.name + "\n";
    char group[96];
    const double accepted[] = {l.lo, l.hi, (l.lo + l.hi) / 2};
    for (double v : accepted) {
      std::snprintf(group, sizeof group, "(%s %.17g)", l.name, v);
      Model m(rx(group));
      EXPECT_STREQ(m.msg, "**Info** Received 1 parameters.\n") << group;
    }
    const double rejectedValues[] = {l.below, l.above, std::nan(""),
                                     -std::numeric_limits<double>::infinity()};
    for (double v : rejectedValues) {
      std::snprintf(group, sizeof group, "(%s %.17g)", l.name, v);
      Model m(rx(group));
      EXPECT_EQ(m.msg, "**Info** Received 1 parameters.\n" + rejected) << group;
    }
  }
  for (int k = 1; k <= 5; ++k) {
    const std::string tap = "tap" + std::to_string(k);
    for (const char* v : {"-1", "1", "0.3"}) {
      Model m(rx("(DFE_TAPS (" + tap + " " + v + "))"));
      EXPECT_STREQ(m.msg, "**Info** Received 1 parameters.\n") << tap << " " << v;
    }
    for (const char* v : {"-1.0001", "1.5", "nan"}) {
      Model m(rx("(DFE_TAPS (" + tap + " " + v + "))"));
      EXPECT_EQ(m.msg, "**Info** Received 1 parameters.\nInvalid DFE_TAPS." + tap + "\n");
      EXPECT_STREQ(m.out, kZeroTaps);  // a rejected tap becomes 0
    }
  }
}

TEST(RxInit, RejectionsInTableOrderAfterTheCount) {
  Model m(rx("(DFE_TAPS (tap5 2) (tap4 2) (tap3 2) (tap2 2) (tap1 2) (tap6 0.5))"
             " (Peaking_Filter_Mode 0) (Peaking_Filter_Config 26) (DFE_Tap_Step 1) (DFE_Mode 0)"
             " (DFE_Min_Tap 1) (DFE_Max_Tap 2) (DFE_Gain 1) (CDR_Step 1) (CDR_Ref 1) (CDR_Mode 3)"
             " (CDR_Count 1) (Unknown 4)"));
  EXPECT_EQ(m.status, 1);
  EXPECT_STREQ(m.msg,
               "**Info** Received 16 parameters.\n"
               "Invalid CDR_Count\nInvalid CDR_Mode\nInvalid CDR_Ref\nInvalid CDR_Step\n"
               "Invalid DFE_Gain\nInvalid DFE_Max_Tap\nInvalid DFE_Min_Tap\nInvalid DFE_Mode\n"
               "Invalid DFE_Tap_Step\nInvalid Peaking_Filter_Config\n"
               "Invalid Peaking_Filter_Mode\n"
               "Invalid DFE_TAPS.tap1\nInvalid DFE_TAPS.tap2\nInvalid DFE_TAPS.tap3\n"
               "Invalid DFE_TAPS.tap4\nInvalid DFE_TAPS.tap5\n");
  EXPECT_STREQ(m.out, kZeroTaps);
  EXPECT_EQ(m.printed, "");
}

TEST(RxInit, BoundsAreAccepted) {
  Model ok(rx("(CDR_Ref 3e-4) (CDR_Count 8) (Peaking_Filter_Config 25)"));
  EXPECT_STREQ(ok.msg, "**Info** Received 3 parameters.\n");
  Model bad(rx("(CDR_Count 300) (Peaking_Filter_Mode 3)"));
  EXPECT_STREQ(bad.msg, "**Info** Received 2 parameters.\nInvalid CDR_Count\n"
                        "Invalid Peaking_Filter_Mode\n");
}

TEST(RxGetWave, EmptyBlockWritesOnlyTheTerminator) {
  Model m(rx("(DFE_TAPS (tap1 0.125) (tap4 -0.5))"));
  const std::string before = m.out;
  double clocks[2] = {5, 5};
  double wave = 7;
  EXPECT_EQ(AMI_GetWave(&wave, 0, clocks, &m.out, m.handle), 1);
  EXPECT_EQ(clocks[0], -1.0);
  EXPECT_EQ(clocks[1], 5);
  EXPECT_EQ(wave, 7);
  EXPECT_EQ(m.out, before);
  EXPECT_STREQ(m.out, "(tessaly_QN_rx(DFE_TAPS(tap1 0.125)(tap2 0)(tap3 0)(tap4 -0.5)(tap5 0)))");
}

TEST(RxGetWave, FixedTapsAreReportedUnchanged) {
  Model m(rx("(DFE_Mode 2) (DFE_Tap_Step 0.01) (DFE_TAPS (tap1 0.1234567) (tap3 -0.02))"));
  std::vector<double> w = channelWave(800, 3, 16);
  m.run(w);
  EXPECT_STREQ(m.out,
               "(tessaly_QN_rx(DFE_TAPS(tap1 0.123457)(tap2 0)(tap3 -0.02)(tap4 0)(tap5 0)))");
}

TEST(RxGetWave, MissingArguments) {
  Model m("");
  std::vector<double> w(10, 0.1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(AMI_GetWave(w.data(), 10, nullptr, &m.out, nullptr), 0);
  EXPECT_EQ(AMI_GetWave(nullptr, 10, nullptr, &m.out, m.handle), 0);
  EXPECT_EQ(AMI_GetWave(w.data(), -1, nullptr, &m.out, m.handle), 0);
  EXPECT_EQ(AMI_Close(nullptr), 0);
  std::fflush(stdout);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("WARNING: AMI_GetWave called without a model instance.\n"),
            std::string::npos);
  EXPECT_EQ(w[0], 0.1);
  // No clock array: nothing written, the wave is still processed.
  EXPECT_EQ(AMI_GetWave(w.data(), 10, nullptr, nullptr, m.handle), 1);
  EXPECT_NE(w[5], 0.1);

  // Optional outputs of AMI_Init may be missing; the handle may not.
  void* handle = nullptr;
  EXPECT_EQ(AMI_Init(nullptr, 0, 0, kTs, kUI, nullptr, nullptr, &handle, nullptr), 1);
  EXPECT_EQ(AMI_Close(handle), 1);
  char* msg = nullptr;
  EXPECT_EQ(AMI_Init(nullptr, 0, 0, kTs, kUI, nullptr, nullptr, nullptr, &msg), 0);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(std::string(msg).rfind("**Error** ", 0), 0u);
}

struct TimingCase {
  double ts, ui;
  const char* params;
  long status;
};

TEST(RxInit, TimingThatWouldGiveNaNIsRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const TimingCase cases[] = {
      {kTs, 0, "", 0},          {kTs, -kUI, "", 0},      {kTs, nan, "", 0},
      {kTs, inf, "", 0},        {0, kUI, "", 0},         {-kTs, kUI, "", 0},
      {nan, kUI, "", 0},        {inf, kUI, "", 0},       {1e-320, 1e-9, "", 0},
      {0, kUI, "(tessaly_QN_rx (Peaking_Filter_Mode 1))", 0},
      {kTs, 1e-300, "", 1},  // a short bit time is odd but computes
      {kTs, kUI, "", 1},
  };
  for (const TimingCase& c : cases) {
    void* handle = reinterpret_cast<void*>(0x1);
    char* out = nullptr;
    char* msg = nullptr;
    std::string text = c.params;
    long rc = AMI_Init(nullptr, 0, 0, c.ts, c.ui, &text[0], &out, &handle, &msg);
    EXPECT_EQ(rc, c.status) << c.ts << " " << c.ui;
    ASSERT_NE(msg, nullptr);
    if (rc == 0) {
      EXPECT_EQ(handle, reinterpret_cast<void*>(0x1));  // untouched
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(std::string(msg).rfind("**Error** ", 0), 0u) << msg;
    } else {
      std::vector<double> w = channelWave(200, 1, 16);
      std::vector<double> clocks(201);
      EXPECT_EQ(AMI_GetWave(w.data(), 200, clocks.data(), &out, handle), 1);
      for (double v : w) EXPECT_TRUE(std::isfinite(v));
      EXPECT_EQ(AMI_Close(handle), 1);
    }
  }
}

TEST(RxInit, StepAboveTheIntegratorsStabilityLimitIsRefused) {
  // Limits found by scipy/numpy from the eigenvalues of each row's A (ref/make_reference.py).
  const auto rows = readTable("dc_gain_and_limit.txt");
  ASSERT_EQ(rows.size(), 26u);
  for (const auto& r : rows) {
    const int row = (int)r[0];
    const double limit = r[2];
    EXPECT_GT(limit, 26e-12);
    EXPECT_LT(limit, 48e-12);
    const std::string cfg = "(Peaking_Filter_Config " + std::to_string(row) + ")";
    {
      Model m(rx(cfg), 1.01 * limit, 200e-12);
      EXPECT_EQ(m.status, 0) << row;
      EXPECT_EQ(m.handle, nullptr);
      EXPECT_NE(m.printed.find("stability limit"), std::string::npos);
    }
    {  // bypassed, the filter's states are never read
      Model m(rx(cfg + " (Peaking_Filter_Mode 1)"), 1.01 * limit, 200e-12);
      EXPECT_EQ(m.status, 1) << row;
    }
    Model m(rx(cfg + " (DFE_Mode 1)"), 0.995 * limit, 200e-12);
    ASSERT_EQ(m.status, 1) << row;
    // Just below the limit the response stays bounded: no growth from one stretch to the next.
    std::vector<double> w(20000, 0.0);
    for (size_t i = 0; i < w.size(); ++i) w[i] = (i / 7) % 2 ? 0.5 : -0.5;
    m.run(w);
    double early = 0, late = 0;
    for (size_t i = 5000; i < 10000; ++i) early = std::fmax(early, std::fabs(w[i]));
    for (size_t i = 15000; i < 20000; ++i) late = std::fmax(late, std::fabs(w[i]));
    EXPECT_TRUE(std::isfinite(late)) << row;
    EXPECT_LE(late, early * (1 + 1e-9)) << row;
  }
}

// ---- signal path ----

// Entries a host gives a block: one per unit interval the block spans, rounded up, and the
// terminator; guard values follow, which the model must leave alone.
struct HostClocks {
  std::vector<double> data;
  size_t room;
  static constexpr double kGuard = 12345.0;
  static constexpr size_t kGuards = 8;
  HostClocks(long samples, double ts, double ui) {
    room = (size_t)std::ceil(samples * ts / ui - 1e-9);
    data.assign(room + 1 + kGuards, kGuard);
  }
  // The clock times of the call, after checking the terminator and the guards.
  std::vector<double> take() {
    size_t n = 0;
    while (n <= room && data[n] != -1.0) ++n;
    EXPECT_LE(n, room) << "no terminator within bits per call + 1 entries";
    for (size_t k = room + 1; k < data.size(); ++k) EXPECT_EQ(data[k], kGuard) << "guard " << k;
    std::vector<double> out(data.begin(), data.begin() + (long)std::min(n, room));
    std::fill(data.begin(), data.end(), kGuard);
    return out;
  }
};

// Runs the model over the wave in blocks of the given sizes (cycled) with host-sized clock
// arrays; the output goes back into the wave, the clock times are returned in order.
std::vector<double> runHostSized(Model& m, std::vector<double>& wave, const std::vector<long>& cut,
                                 double ts, double ui) {
  std::vector<double> clocks;
  for (size_t at = 0, k = 0; at < wave.size(); ++k) {
    const long n = (long)std::min((size_t)cut[k % cut.size()], wave.size() - at);
    HostClocks host(n, ts, ui);
    EXPECT_EQ(AMI_GetWave(wave.data() + at, n, host.data.data(), &m.out, m.handle), 1);
    const std::vector<double> part = host.take();
    clocks.insert(clocks.end(), part.begin(), part.end());
    at += (size_t)n;
  }
  return clocks;
}


TEST(RxPath, BypassWithoutDFEIsTheIdentity) {
  Model m(rx("(Peaking_Filter_Mode 1) (DFE_Mode 1)"));
  const std::vector<double> in = channelWave(1000, 2, 16);
  std::vector<double> w = in;
  std::vector<double> clocks = m.run(w);
  EXPECT_TRUE(same(w, in));
  EXPECT_GT(clocks.size(), 50u);
}

TEST(RxPath, FirstSample) {
  std::vector<double> w(20, 0.7);
  {
    Model m(rx("(DFE_Mode 1)"));
    m.run(w);
    EXPECT_EQ(w[0], 0.0);  // the states start at 0
  }
  std::fill(w.begin(), w.end(), 0.7);
  {
    Model m(rx("(DFE_Mode 2) (DFE_TAPS (tap1 0.1) (tap2 0.2) (tap3 -0.05) (tap4 0) (tap5 0.4))"));
    m.run(w);
    EXPECT_DOUBLE_EQ(w[0], -0.5 * (0.1 + 0.2 - 0.05 + 0.4));
  }
}

TEST(RxPath, SilenceGivesSilence) {
  Model m("");
  std::vector<double> w(5000, 0.0);
  m.run(w);
  for (double v : w) ASSERT_EQ(v, 0.0);
  EXPECT_STREQ(m.out, kZeroTaps);
}

TEST(RxPath, ConfigurationIsTruncated) {
  const std::vector<double> in = channelWave(600, 4, 16);
  std::vector<double> a = in, b = in, c = in;
  {
    Model m(rx("(Peaking_Filter_Config 3.7)"));
    m.run(a);
  }
  {
    Model m(rx("(Peaking_Filter_Config 3)"));
    m.run(b);
  }
  {
    Model m(rx("(Peaking_Filter_Config 4)"));
    m.run(c);
  }
  EXPECT_TRUE(same(a, b));
  EXPECT_FALSE(same(a, c));
}

TEST(RxPath, AnyBlockCutGivesTheSameResultBitForBit) {
  // Adaptive taps and a tracking clock on a lossy channel, 16 samples per bit: the state runs
  // on from block to block, so every cut from single samples to the whole wave is one run.
  const std::string p = rx("(Peaking_Filter_Config 6) (DFE_Gain 1e-4) (CDR_Step 0.02)");
  const std::vector<double> in = lossyWave(3000, 16, 8);
  const long whole = (long)in.size();
  const std::vector<std::vector<long>> cuts = {
      {whole}, {whole / 2}, {1}, {2}, {3}, {16}, {31}, {32}, {33}, {64}, {100}, {4096},
      {5, 1, 77, 1000, 0, 16}};
  std::vector<double> firstOut, firstClocks;
  std::string firstText;
  for (const auto& cut : cuts) {
    SCOPED_TRACE("blocks of " + std::to_string(cut[0]) + " samples");
    Model m(p);
    std::vector<double> w = in;
    const std::vector<double> clocks = runHostSized(m, w, cut, kTs, kUI);
    if (firstOut.empty()) {
      firstOut = w;
      firstClocks = clocks;
      firstText = m.out;
      EXPECT_GT(clocks.size(), 2900u);
      EXPECT_STRNE(m.out, kZeroTaps);  // the taps did adapt
      continue;
    }
    EXPECT_TRUE(same(w, firstOut));
    EXPECT_EQ(m.out, firstText);
    expectSameClocks(firstClocks, clocks);
  }
}

TEST(RxPath, InstancesShareNothing) {
  const std::string pa = rx("(Peaking_Filter_Config 9) (DFE_Gain 2e-4)");
  const std::string pb = rx("(Peaking_Filter_Mode 1) (CDR_Mode 1) (DFE_TAPS (tap2 -0.3))");
  const std::vector<double> ia = channelWave(900, 1, 16), ib = channelWave(900, 2, 12);
  std::vector<double> sa = ia, sb = ib, csa, csb;
  std::string outA, outB;
  {
    Model a(pa);
    csa = a.run(sa);
    outA = a.out;
  }
  {
    Model b(pb, 8e-12, 96e-12);
    csb = b.run(sb);
    outB = b.out;
  }
  Model a(pa), b(pb, 8e-12, 96e-12);
  std::vector<double> ra, rb, ca, cb;
  for (size_t s = 0; s < 900; s += 300) {
    std::vector<double> wa(ia.begin() + s, ia.begin() + s + 300);
    std::vector<double> wb(ib.begin() + s, ib.begin() + s + 300);
    std::vector<double> x = a.run(wa), y = b.run(wb);
    ra.insert(ra.end(), wa.begin(), wa.end());
    rb.insert(rb.end(), wb.begin(), wb.end());
    ca.insert(ca.end(), x.begin(), x.end());
    cb.insert(cb.end(), y.begin(), y.end());
  }
  EXPECT_TRUE(same(ra, sa));
  EXPECT_TRUE(same(rb, sb));
  EXPECT_TRUE(same(ca, csa));
  EXPECT_TRUE(same(cb, csb));
  EXPECT_EQ(outA, a.out);
  EXPECT_EQ(outB, b.out);
}

struct ClockCase {
  double ts, ui, ref;
};

TEST(RxCdr, FixedPhaseGivesOneClockTimePerUnitInterval) {
  const ClockCase cases[] = {
      {10e-12, 160e-12, 0}, {10e-12, 100e-12 / 3, 0}, {8e-12, 100e-12, 3e-4},
      {5e-12, 37e-12, -2e-4},
      // Under two samples per bit an edge and its decision can share a sample: still one each.
      {10e-12, 10e-12, 0}, {10e-12, 15e-12, 0}};
  for (const ClockCase& c : cases) {
    char p[96];
    std::snprintf(p, sizeof p, "(CDR_Mode 1) (CDR_Ref %.17g) (CDR_Count 8)", c.ref);
    Model m(rx(p), c.ts, c.ui);
    const double period = (1 + c.ref) * c.ui;
    const size_t n = 20000;
    std::vector<double> clocks;
    for (size_t done = 0; done < n; done += 2500) {  // over several blocks
      std::vector<double> w = channelWave(2500, 5 + done, 7);
      std::vector<double> part = m.run(w);
      clocks.insert(clocks.end(), part.begin(), part.end());
    }
    const double expected = n * c.ts / period;
    EXPECT_NEAR((double)clocks.size(), expected, 1.5) << c.ui;
    for (size_t k = 0; k < clocks.size(); ++k)
      ASSERT_NEAR(clocks[k], k * period, 1e-9 * c.ts) << "clock " << k << " at " << c.ui;
  }
}

TEST(RxCdr, HostArrayOfOneEntryPerUnitIntervalPlusTheTerminatorIsNeverOverrun) {
  for (double spu : {0.6, 1.0, 1.5, 2.0, 2.5, 3.0, 16.0, 32.0}) {
    for (long size : {1L, 2L, 7L, 31L, 32L, 33L, 64L, 2048L}) {
      Model m(rx("(CDR_Step 0.1) (CDR_Count 8)"), kTs, spu * kTs);
      std::vector<double> w = lossyWave(40000 / (size_t)std::ceil(spu), spu, 3);
      runHostSized(m, w, {size}, kTs, spu * kTs);
    }
  }
}

TEST(RxCdr, OneClockTimePerBitOverALossyRunInBlocksOf64Bits) {
  // 10 Gb/s, 32 samples per bit, the clock tracking (default settings), 4000 bits.
  const double ts = 3.125e-12, ui = 100e-12;
  const std::vector<double> in = lossyWave(4000, 32, 0x5a);
  const std::vector<std::vector<long>> cuts = {{64 * 32}, {1}, {31, 33}, {4000 * 32}};
  std::vector<double> first;
  for (const auto& cut : cuts) {
    SCOPED_TRACE("blocks of " + std::to_string(cut[0]) + " samples");
    Model m("", ts, ui);
    std::vector<double> w = in;
    const std::vector<double> clocks = runHostSized(m, w, cut, ts, ui);
    EXPECT_NEAR((double)clocks.size(), 4000.0, 0.02 * 4000);
    for (size_t k = 1; k < clocks.size(); ++k) {
      const double step = (clocks[k] - clocks[k - 1]) / ui;
      ASSERT_GT(step, 0.5) << k;
      ASSERT_LT(step, 1.5) << k;
    }
    if (first.empty()) first = clocks;
    expectSameClocks(first, clocks);  // however the wave is cut
  }
}

TEST(RxCdr, ClockTimesThatDoNotFitWaitForTheNextCall) {
  // A free-running clock 3e-4 faster than the bit time recovers more bits than whole blocks
  // of 256 bits span: every block then reports 256, the rest waits. After 64 waiting times
  // the oldest go, with one warning.
  const double ts = 10e-12, ui = 40e-12, period = (1 - 3e-4) * ui;
  Model m(rx("(Peaking_Filter_Mode 1) (DFE_Mode 1) (CDR_Mode 1) (CDR_Ref -3e-4)"), ts, ui);
  const long block = 256 * 4;
  std::vector<double> clocks;
  size_t fullBlocks = 0;
  testing::internal::CaptureStdout();
  for (int b = 0; b < 1000; ++b) {
    std::vector<double> w = channelWave((size_t)block, (unsigned)b, 4);
    HostClocks host(block, ts, ui);
    ASSERT_EQ(host.room, 256u);
    ASSERT_EQ(AMI_GetWave(w.data(), block, host.data.data(), &m.out, m.handle), 1);
    const std::vector<double> part = host.take();
    fullBlocks += part.size() == 256;
    clocks.insert(clocks.end(), part.begin(), part.end());
    if (b == 500) {  // an empty block takes only the terminator
      double none[2] = {7, 7};
      ASSERT_EQ(AMI_GetWave(w.data(), 0, none, &m.out, m.handle), 1);
      EXPECT_EQ(none[0], -1.0);
      EXPECT_EQ(none[1], 7);
    }
  }
  std::fflush(stdout);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed,
            "WARNING: clock times dropped: the recovered clock runs faster than one time per "
            "unit interval of the blocks.\n");
  EXPECT_GT(fullBlocks, 990u);
  // 256000 bits give about 256077 clock times: 64 wait at the end, the rest were dropped.
  const size_t produced = (size_t)(1000 * block * ts / period);
  EXPECT_EQ(clocks.size(), 256000u);
  size_t gaps = 0;
  for (size_t k = 0; k < clocks.size(); ++k) {
    if (k == 0) {
      EXPECT_EQ(clocks[0], 0.0);
      continue;
    }
    const double step = (clocks[k] - clocks[k - 1]) / period;
    if (std::fabs(step - 2) < 1e-6) {
      ++gaps;
    } else {
      ASSERT_NEAR(step, 1.0, 1e-6) << k;
      if (gaps == 0) {
        ASSERT_NEAR(clocks[k], k * period, 1e-6 * ts) << k;
      }
    }
  }
  EXPECT_NEAR((double)gaps, (double)(produced - 256000 - 64), 1.0);
}

// The clock recovery's hysteresis: the n-th phase move needs a run of votes equal to the
// threshold, which starts at 2 and grows by 1 with every move up to CDR_Count.
TEST(RxCdr, VoteThresholdGrowsFromTwoToTheCountOneMoveAtATime) {
  // Filter and DFE off (the output is the input). Alternating bits whose transitions lie 0.3
  // UI after the model's edge instants: every edge sample still shows the previous bit, so
  // every bit votes for a later clock until the edges reach the ramps.
  const int spu = 16;
  const double step = 0.01;  // 0.16 samples per move
  std::vector<double> w(spu * 300);
  for (size_t i = 0; i < w.size(); ++i) {
    const double t = (double)i / spu - 0.3;  // in unit intervals from the first transition
    w[i] = t < 0 ? -0.5 : ((long)std::floor(t) % 2 == 0 ? 0.5 : -0.5);
  }
  for (int count : {8, 11}) {
    char p[128];
    std::snprintf(p, sizeof p,
                  "(Peaking_Filter_Mode 1) (DFE_Mode 1) (CDR_Step %g) (CDR_Count %d)", step, count);
    Model m(rx(p));
    std::vector<double> x = w;
    const std::vector<double> clocks = m.run(x);
    ASSERT_GT(clocks.size(), 150u);
    // Hand values: the moves come at the data instants of the bits where the running sum of
    // thresholds 2, 3, ..., count, count, ... is reached (bit 0 votes first); each delays
    // the next edge, and with it the next clock time, by 0.16 samples.
    std::vector<size_t> expected;
    size_t bit = 0;
    for (int threshold = 2; expected.size() < 25; threshold = std::min(threshold + 1, count)) {
      bit += (size_t)threshold;
      expected.push_back(bit - 1);
    }
    std::vector<size_t> moved;
    for (size_t k = 0; k + 1 < clocks.size() && k < expected.back() + 2; ++k) {
      const double gap = (clocks[k + 1] - clocks[k]) / kTs;
      if (std::fabs(gap - (spu + step * spu)) < 1e-9) {
        moved.push_back(k);
      } else {
        ASSERT_NEAR(gap, spu, 1e-9) << "after bit " << k;
      }
    }
    EXPECT_EQ(moved, expected) << "CDR_Count " << count;
  }
}

// A clock time is written when the clock flag rises at the data instant, half a unit interval
// after the edge instant it reports: never when the flag falls at the edge.
TEST(RxCdr, ClockTimeIsWrittenAtTheDecisionNotAtTheEdge) {
  // 16 samples per bit, fixed phase: edge k is at sample 16k (its interpolation runs in sample
  // 16k + 1), the decision of bit k at sample 16k + 8 (run in sample 16k + 9).
  Model m(rx("(Peaking_Filter_Mode 1) (DFE_Mode 1) (CDR_Mode 1)"));
  std::vector<double> w = channelWave(16 * 40, 4, 16);
  for (size_t i = 0; i < w.size(); ++i) {
    double clocks[2] = {-2, -2};
    ASSERT_EQ(AMI_GetWave(&w[i], 1, clocks, &m.out, m.handle), 1);
    if (i % 16 == 9) {
      EXPECT_DOUBLE_EQ(clocks[0], (double)(i - 9) * kTs) << "sample " << i;
      EXPECT_EQ(clocks[1], -1.0);
    } else {
      EXPECT_EQ(clocks[0], -1.0) << "sample " << i;
      EXPECT_EQ(clocks[1], -2.0);
    }
  }
}

// NRZ whose transitions sit at (k + phase) unit intervals, with linear ramps of 0.2 UI.
std::vector<double> shiftedNrz(size_t n, int spu, double phase, unsigned seed) {
  std::vector<int> bits(n / spu + 4);
  uint32_t s = seed;
  for (int& b : bits) {
    s = s * 1664525u + 1013904223u;
    b = (s >> 31) ? 1 : -1;
  }
  auto bit = [&](long k) { return bits[(size_t)(k + 2)]; };  // bit k holds from k to k + 1
  std::vector<double> w(n);
  for (size_t i = 0; i < n; ++i) {
    const double t = (double)i / spu - phase;
    const long r = std::lround(t);  // nearest transition
    const double tau = t - (double)r;
    const double v = std::fabs(tau) < 0.1
                         ? bit(r - 1) + (bit(r) - bit(r - 1)) * (tau + 0.1) / 0.2
                         : bit((long)std::floor(t));
    w[i] = 0.5 * v;
  }
  return w;
}

TEST(RxCdr, TrackingLocksTheEdgesOntoTheTransitions) {
  for (double phase : {0.3, 0.55, 0.8}) {
    Model m(rx("(Peaking_Filter_Mode 1) (DFE_Mode 1) (CDR_Step 0.01)"));
    const int spu = 16;
    std::vector<double> w = shiftedNrz(spu * 4000, spu, phase, 77);
    std::vector<double> clocks = m.run(w);
    ASSERT_GT(clocks.size(), 3000u);
    double sum = 0, worst = 0;
    const size_t tail = 500;
    for (size_t k = clocks.size() - tail; k < clocks.size(); ++k) {
      double ui = clocks[k] / kUI;
      double off = ui - std::round(ui - phase) - phase;  // distance to the nearest transition
      sum += off;
      worst = std::fmax(worst, std::fabs(off));
    }
    EXPECT_NEAR(sum / tail, 0.0, 0.03) << phase;
    EXPECT_LT(worst, 0.05) << phase;
  }
}

// ---- DFE ----

// Rectangular +-0.5 bits with one post-cursor alpha, laid so that each bit starts where the
// model's history has just shifted (two samples after its edge instant).
std::vector<double> postCursorWave(size_t n, int spu, double alpha, unsigned seed) {
  std::vector<double> w(n, 0.0);
  uint32_t s = seed;
  double prev = 0.5;
  for (size_t start = 2; start < n; start += spu) {
    s = s * 1664525u + 1013904223u;
    double a = (s >> 31) ? 0.5 : -0.5;
    for (size_t i = start; i < start + spu && i < n; ++i) w[i] = a + alpha * prev;
    prev = a;
  }
  return w;
}

struct AdaptCase {
  double alpha, initial, step;
};

TEST(RxDfe, TapAdaptsToTheKnownPostCursor) {
  // Equilibrium: E[y * h1] = 0, so tap1 = -alpha and the other taps 0. The last case uses a tap
  // step far below what a 32-bit integer quotient could hold.
  const AdaptCase cases[] = {{0.15, 0, 1e-6}, {-0.1, 0.4, 1e-6}, {0.2, -0.3, 1e-12}};
  for (const AdaptCase& c : cases) {
    char p[160];
    std::snprintf(p, sizeof p,
                  "(Peaking_Filter_Mode 1) (CDR_Mode 1) (DFE_Gain 1e-5) (DFE_Tap_Step %g)"
                  " (DFE_TAPS (tap1 %g))",
                  c.step, c.initial);
    Model m(rx(p));
    const int spu = 16;
    const size_t blocks = 400, size = 4000;
    std::vector<double> in = postCursorWave(blocks * size, spu, c.alpha, 99);
    std::vector<double> mean(5, 0.0);
    int averaged = 0;
    for (size_t b = 0; b < blocks; ++b) {
      std::vector<double> w(in.begin() + b * size, in.begin() + (b + 1) * size);
      m.run(w);
      if (b >= blocks * 6 / 10) {
        std::vector<double> t = m.taps();
        for (int k = 0; k < 5; ++k) mean[k] += t[k];
        ++averaged;
      }
    }
    for (double& v : mean) v /= averaged;
    EXPECT_NEAR(mean[0], -c.alpha, 0.015) << c.alpha;
    for (int k = 1; k < 5; ++k) EXPECT_NEAR(mean[k], 0.0, 0.015) << "tap" << k + 1;
  }
}

TEST(RxDfe, RawTapIsHeldAtTheLimitAndAppliedTapsAreQuantised) {
  // The channel wants +-0.5 on tap1, far beyond DFE_Max_Tap 0.05 and DFE_Min_Tap -0.05.
  for (double alpha : {-0.5, 0.5}) {
    Model m(rx("(Peaking_Filter_Mode 1) (CDR_Mode 1) (DFE_Gain 1e-4) (DFE_Tap_Step 0.003)"
               " (DFE_Max_Tap 0.05) (DFE_Min_Tap -0.05)"));
    const double limit = alpha < 0 ? 0.05 : -0.05;
    const double held = 0.003 * std::trunc(limit / 0.003);  // the quantised limit, 0.048
    std::vector<double> in = postCursorWave(100 * 1000, 16, alpha, 5);
    int atLimit = 0;
    for (size_t b = 0; b < 100; ++b) {
      std::vector<double> w(in.begin() + b * 1000, in.begin() + (b + 1) * 1000);
      m.run(w);
      const std::vector<double> t = m.taps();
      for (double v : t) {
        const double q = v / 0.003;
        ASSERT_NEAR(q, std::round(q), 1e-3) << m.out;  // multiples of the tap step
        ASSERT_LE(std::fabs(v), 0.05) << m.out;
      }
      if (b >= 50) atLimit += t[0] == held;
    }
    EXPECT_GE(atLimit, 45) << m.out;
  }
}

// ---- peaking filter against independent references ----

TEST(RxFilter, ZeroOrderHoldReferenceAndThirdOrderConvergence) {
  // Exact responses from the matrix exponential (scipy) on an 8 ps grid; the input holds on
  // 96 ps bits, so every step below sees the same piecewise-constant input.
  for (int row : {0, 12, 25}) {
    const auto ref = readTable("zoh_row" + std::to_string(row) + ".txt");
    ASSERT_EQ(ref.size(), 288u);
    double peak = 0;
    for (const auto& r : ref) peak = std::fmax(peak, std::fabs(r[2]));
    std::vector<double> err;
    for (int hps : {8, 4, 2, 1}) {
      const double h = hps * 1e-12;
      const int per = 8 / hps;  // samples per grid step
      Model m(rx("(Peaking_Filter_Config " + std::to_string(row) + ") (DFE_Mode 1)"), h, 96e-12);
      ASSERT_EQ(m.status, 1);
      std::vector<double> w(ref.size() * per);
      for (size_t i = 0; i < w.size(); ++i) w[i] = ref[i / per][1];
      m.run(w);
      double e = 0;
      for (size_t k = 0; k < ref.size(); ++k) e = std::fmax(e, std::fabs(w[k * per] - ref[k][2]));
      err.push_back(e);
    }
    EXPECT_LT(err[3], 1e-4 * peak) << row;
    for (size_t k = 1; k + 1 < err.size(); ++k) {  // halving the step: error / 8
      const double ratio = err[k] / err[k + 1];
      EXPECT_GT(ratio, 7.0) << "row " << row << " step " << (8 >> k) << " ps";
      EXPECT_LT(ratio, 10.0) << "row " << row << " step " << (8 >> k) << " ps";
    }
  }
}

TEST(RxFilter, DCGainOfEveryRow) {
  const auto rows = readTable("dc_gain_and_limit.txt");  // c A^-1 b from numpy
  ASSERT_EQ(rows.size(), 26u);
  for (const auto& r : rows) {
    Model m(rx("(Peaking_Filter_Config " + std::to_string((int)r[0]) + ") (DFE_Mode 1)"));
    std::vector<double> w(6000, 0.3);
    m.run(w);
    EXPECT_NEAR(w.back(), 0.3 * r[1], 1e-9 * std::fabs(r[1])) << "row " << r[0];
  }
}

// ---- the shared object ----

TEST(RxLibrary, ExportsOnlyTheEntryPoints) {
  void* lib = dlopen(RX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char* name : {"AMI_Init", "AMI_GetWave", "AMI_Close"})
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  for (const char* name : {"ami_tree_parse", "ami_tree_to_string", "rx_model_step",
                           "peaking_filter_table", "_Z14ami_tree_parsePKcP13ami_tree_node"})
    EXPECT_EQ(dlsym(lib, name), nullptr) << name;
  dlclose(lib);
}

TEST(RxLibrary, NumbersIgnoreTheHostLocale) {
  setenv("LOCPATH", RX_LOCPATH, 1);
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE locale";
  Model m(rx("(DFE_Mode 2) (CDR_Ref 1.5e-4) (DFE_TAPS (tap1 0.25) (tap2 -1.5e-1))"));
  std::vector<double> w = channelWave(100, 1, 16);
  m.run(w);
  const std::string out = m.out, msg = m.msg;
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(msg, "**Info** Received 4 parameters.\n");
  EXPECT_EQ(out, "(tessaly_QN_rx(DFE_TAPS(tap1 0.25)(tap2 -0.15)(tap3 0)(tap4 0)(tap5 0)))");
}

}  // namespace
