// Decision-feedback stage: keys and set-up, the slicer, a known pulse equalised by hand-chosen
// taps, LMS adaptation towards the post-cursors, clock times, block-size independence, bit
// output and the adaptation dumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TAMIModel.h"
#include "TAMIParam.h"
#include "TCDR.h"
#include "TDFE.h"
#include "TException.h"
#include "TLogger.h"
#include "TRawReader.h"
#include "TWfmReader.h"
#include "DfeHostRun.h"
#include "StageTestSupport.h"

using namespace KRV;

namespace {

// Sample interval 2^-40 s and bit time 32 samples, written exactly: every instant of the time
// base is then exact and the decision and edge samples are known beforehand.
const char* const kStepText = "9.094947017729282379150390625e-13";
const char* const kBitText = "2.910383045673370361328125e-11";
const double kStep = std::ldexp(1.0, -40);
const double kBit = std::ldexp(1.0, -35);
const int kSpb = 32;

// A model holding the stage's keys; the host's sample interval and bit time (what AMI_Init was
// given) are those of the texts unless said otherwise.
struct Owner {
  explicit Owner(const std::string& keys, const char* step = kStepText,
                 const char* bit = kBitText, double hostStep = 0.0, double hostBit = 0.0) {
    const std::string text = std::string("(dfe_test (MDL_SAMP_INT ") + step + ") (MDL_BIT_TIME " +
                             bit + ") " + keys + ")";
    tree.parseData(text.c_str());
    model.reset(new TAMIModel(&tree, "dfe_test", hostStep > 0.0 ? hostStep : std::stod(step),
                              hostBit > 0.0 ? hostBit : std::stod(bit)));
  }
  TAMIParam tree;
  std::unique_ptr<TAMIModel> model;
};

const std::string kCdrKeys =
    "(CDR_PARM_DELTA 0.05) (CDR_PARM_ALPHA 0.02) (CDR_PARM_LOCK 16) (CDR_PARM_LOCTOL 0.6) "
    "(CDR_PARM_LOCLEN 8)";

// Post-cursors of the hand-made pulse; the main cursor is 1.
const double kPost[] = {0.35, -0.15, 0.08};

// The wave of symbols a through a pulse that is constant over each unit interval: cursor j of
// symbol b covers samples (b+j)*s + 1 ... (b+j+1)*s, so that it changes right after the DFE's
// edge samples (multiples of s) and stays put around its decision samples (s/2 after them).
std::vector<double> pulseWave(const std::vector<double>& a) {
  const int cursors = 4;
  std::vector<double> x((a.size() + 1) * kSpb, 0.0);
  for (size_t m = 0; m < a.size() + 1; ++m) {
    double v = 0.0;
    for (int j = 0; j < cursors; ++j) {
      if (m < static_cast<size_t>(j) || m - j >= a.size()) continue;
      v += (j == 0 ? 1.0 : kPost[j - 1]) * a[m - j];
    }
    for (int k = 1; k <= kSpb; ++k)
      if (m * kSpb + k < x.size()) x[m * kSpb + k] = v;
  }
  return x;
}

std::vector<double> symbols(size_t n, const std::vector<double>& levels, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<double> a(n);
  for (double& v : a) v = levels[gen() % levels.size()];
  return a;
}

// The stage's whole result for one run cut into blocks of the given number of samples.
struct RunResult {
  std::vector<double> out;
  std::vector<double> clocks;  // every block's list, joined
  std::vector<int> ticks;
  std::vector<int> bits;
  std::vector<double> taps;
  int lastSampleDecisions = 0;
};

RunResult runBlocks(TDFE& dfe, std::vector<double> x, size_t block) {
  RunResult r;
  for (size_t start = 0; start < x.size(); start += block) {
    const size_t n = std::min(block, x.size() - start);
    const size_t room = hostClockRoom(n, kStep, kBit);
    std::vector<double> clk(room + kGuards, kGuard);
    EXPECT_TRUE(dfe.calcTDResp(x.data() + start, static_cast<int>(n), clk.data()));
    const std::vector<double> list = clockList(clk, room);
    r.clocks.insert(r.clocks.end(), list.begin(), list.end());
    r.ticks.insert(r.ticks.end(), dfe.getTickHist().begin(), dfe.getTickHist().end());
    r.bits.insert(r.bits.end(), dfe.getBits().begin(), dfe.getBits().end());
    if (dfe.getTickHist().back()) ++r.lastSampleDecisions;
  }
  r.out = x;
  r.taps.assign(dfe.getTaps().begin(), dfe.getTaps().end());
  return r;
}

}  // namespace

TEST(TDFETest, KeysDescriptionsAndDefaults) {
  TDFE proto;
  EXPECT_EQ(proto.getTypeTag(), "DFE");
  EXPECT_EQ(proto.getMode(), TDFE::MODE_DFE_CDR);
  EXPECT_EQ(proto.getCDR(), nullptr);
  EXPECT_TRUE(proto.isNLTV());

  Owner o("(DFE_PARM_MODU MOD_TYPE_NRZ)");
  TDFE dfe("DFE", &o.tree, o.model.get());
  const char* keys[] = {"DFE_PARM_MODE", "DFE_PARM_PULS", "DFE_PARM_TAPS", "DFE_PARM_NTAP",
                        "DFE_PARM_GAIN", "DFE_PARM_LEVEL", "DFE_PARM_NAVE", "DFE_PARM_BOPT",
                        "DFE_PARM_OUPT", "DFE_PARM_GCLK", "DFE_PARM_MODU"};
  const char* descs[] = {"DFE operation mode",
                         "Pulse wvfm to calculate fDFETaps",
                         "User specified fixed tap weights",
                         "Number of taps in adaptive filter",
                         "Adaptive filter tap weight correction gain",
                         "Decision scaler multiplicative constant for sign function",
                         "The number of averages to take, before adapting.",
                         "Use bit pattern output for next stage",
                         "Saving DFE adaptation info to this file",
                         "Generate clock output",
                         "Modulation type"};
  const char* values[] = {"", "", "", "", "0.0", "", "500", "", "", "T", "MOD_TYPE_NRZ"};
  ASSERT_EQ(dfe.getCfgKeys().size(), 11u);
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(dfe.getCfgKeys()[i], keys[i]);
    EXPECT_EQ(dfe.getCfgDesc()[i], descs[i]);
    EXPECT_EQ(dfe.getCfgVals()[i], values[i]) << keys[i];
  }
  std::vector<TCfgObject*> subs;
  EXPECT_EQ(dfe.getSubCfg(subs), 1);
  EXPECT_EQ(subs[0], dfe.getCDR());
  ASSERT_NE(dfe.getCDR(), nullptr);
  EXPECT_EQ(dfe.getCDR()->getInstName(), "CDR");

  // A renamed instance reads its own keys; its clock recovery keeps the plain ones.
  Owner o2("(DFE2_PARM_MODU MOD_TYPE_PAM4) (DFE2_PARM_MODE MODE_DFE_CDR) (CDR_PARM_LOCK 3)");
  TDFE dfe2("DFE2", &o2.tree, o2.model.get());
  EXPECT_EQ(dfe2.getCfgKeys()[0], "DFE2_PARM_MODE");
  EXPECT_EQ(dfe2.getModType(), TDFE::MOD_TYPE_PAM4);
  EXPECT_EQ(dfe2.getCDR()->getCfgKeys()[2], "CDR_PARM_LOCK");
  EXPECT_EQ(dfe2.getCDR()->getCfgVals()[2], "3");
  std::unique_ptr<TSubStage> copy(dfe2.clone("DFE2", &o2.tree, o2.model.get()));
  EXPECT_EQ(copy->getCfgVals()[TDFE::DFE_MODU], "MOD_TYPE_PAM4");
}

TEST(TDFETest, ModeAndModulation) {
  struct Case {
    const char* keys;
    int mode;  // -1: construction fails
    int modType;
    bool cdr;
  } cases[] = {
      {"(DFE_PARM_MODU MOD_TYPE_NRZ)", TDFE::MODE_DFE_CDR, TDFE::MOD_TYPE_NRZ, true},
      {"(DFE_PARM_MODE mode_dfe_only) (DFE_PARM_MODU mod_type_duo_binary)", TDFE::MODE_DFE_ONLY,
       TDFE::MOD_TYPE_DUO_BINARY, false},
      {"(DFE_PARM_MODE MODE_CDR_ONLY) (DFE_PARM_MODU MOD_TYPE_PAM4)", TDFE::MODE_CDR_ONLY,
       TDFE::MOD_TYPE_PAM4, true},
      {"(DFE_PARM_MODE MODE_DFE_CDR)", TDFE::MODE_DFE_CDR, TDFE::MOD_TYPE_NONE, true},
      {"(DFE_PARM_MODU PAM4)", TDFE::MODE_DFE_CDR, TDFE::MOD_TYPE_NONE, true},
      {"(DFE_PARM_MODE MODE_FAST)", -1, 0, false},
  };
  for (const Case& c : cases) {
    Owner o(c.keys);
    if (c.mode < 0) {
      const std::string text = fatalText([&] { TDFE dfe("DFE", &o.tree, o.model.get()); });
      EXPECT_NE(text.find("[021]: Required Config setting DFE_PARM_MODE"), std::string::npos)
          << text;
      continue;
    }
    TDFE dfe("DFE", &o.tree, o.model.get());
    EXPECT_EQ(dfe.getMode(), c.mode) << c.keys;
    EXPECT_EQ(dfe.getModType(), c.modType) << c.keys;
    EXPECT_EQ(dfe.getCDR() != nullptr, c.cdr) << c.keys;
    if (c.modType == TDFE::MOD_TYPE_NONE) {
      const std::string text = fatalText([&] { dfe.setup(); });
      EXPECT_NE(text.find("[021]: Required Config setting DFE_PARM_MODU"), std::string::npos)
          << text;
    }
  }
}

TEST(TDFETest, LevelDefaultAndSlicerThresholds) {
  std::ostringstream stream;
  TLogger::getInstance()->setAMIStream(&stream);
  Owner o("(DFE_PARM_MODE MODE_DFE_ONLY) (DFE_PARM_MODU MOD_TYPE_DUO_BINARY)");
  TDFE duo("DFE", &o.tree, o.model.get());
  EXPECT_TRUE(duo.setup());
  TLogger::getInstance()->setAMIStream(nullptr);
  EXPECT_NE(stream.str().find("I[016]: DFE_PARM_LEVEL: set DFE_PARM_LEVEL to 0.5 ..."),
            std::string::npos)
      << stream.str();
  EXPECT_EQ(duo.getCfgVals()[TDFE::DFE_LEVEL], "0.5");
  EXPECT_EQ(duo.getSlicerLvls(), (std::vector<double>{-0.25, 0.25}));

  Owner p("(DFE_PARM_MODE MODE_DFE_ONLY) (DFE_PARM_MODU MOD_TYPE_PAM4) (DFE_PARM_LEVEL 0.9)");
  TDFE pam("DFE", &p.tree, p.model.get());
  EXPECT_TRUE(pam.setup());
  ASSERT_EQ(pam.getSlicerLvls().size(), 3u);
  EXPECT_DOUBLE_EQ(pam.getSlicerLvls()[0], -0.6);
  EXPECT_EQ(pam.getSlicerLvls()[1], 0.0);
  EXPECT_DOUBLE_EQ(pam.getSlicerLvls()[2], 0.6);
  EXPECT_DOUBLE_EQ(pam.getUI(), kBit);
}

TEST(TDFETest, TapSources) {
  const std::string pulse = std::string(STAGES_TEST_DATA) + "/dfe_pulse.csv";
  struct Case {
    std::string keys;
    std::vector<double> taps;
    bool adapt;
    size_t history;
    const char* failure;  // text the set-up ends with, or null
  } cases[] = {
      {"(DFE_PARM_TAPS 0.1,0.05) (DFE_PARM_NTAP 5)", {0.1, 0.05}, false, 2, nullptr},
      {"(DFE_PARM_TAPS \" 0.2 , -0.1 , 0.05 \")", {0.2, -0.1, 0.05}, false, 3, nullptr},
      {"(DFE_PARM_NTAP 3)", {0, 0, 0}, true, 3, nullptr},
      {"", {}, true, 0, nullptr},
      {"(DFE_PARM_NTAP 3) (DFE_PARM_NAVE 0)", {}, true, 0,
       "[021]: Required Config setting DFE_PARM_NAVE"},
      {"(DFE_PARM_TAPS 0.1) (DFE_PARM_NAVE 0)", {0.1}, false, 1, nullptr},  // not used
      {"(DFE_PARM_NTAP -2)", {}, true, 0, "[021]: Required Config setting DFE_PARM_NTAP"},
      {"(DFE_PARM_NTAP 20000)", {}, true, 0, "[021]: Required Config setting DFE_PARM_NTAP"},
      {"(DFE_PARM_NTAP 10001) (DFE_PARM_PULS " + pulse + ")", {}, false, 0,
       "[021]: Required Config setting DFE_PARM_NTAP"},
      {"(DFE_PARM_PULS " + pulse + ")", {}, false, 0,
       "[021]: Required Config setting DFE_PARM_NTAP"},
      {"(DFE_PARM_PULS /no/such/pulse.csv) (DFE_PARM_NTAP 2)", {}, false, 0,
       "[022]: File /no/such/pulse.csv does not exist"},
      {"(DFE_PARM_PULS " + pulse + ".xyz) (DFE_PARM_NTAP 2)", {}, false, 0, "[022]: File"},
      {"(DFE_PARM_TAPS 0.1,x)", {}, false, 0, "number: x"},
  };
  for (const Case& c : cases) {
    Owner o("(DFE_PARM_MODE MODE_DFE_ONLY) (DFE_PARM_MODU MOD_TYPE_NRZ) " + c.keys);
    TDFE dfe("DFE", &o.tree, o.model.get());
    if (c.failure) {
      const std::string text = fatalText([&] { dfe.setup(); });
      EXPECT_NE(text.find(c.failure), std::string::npos) << c.keys << ": " << text;
      EXPECT_TRUE(TWfmReader<double*>::sRdrVect.empty());
      continue;
    }
    ASSERT_TRUE(dfe.setup()) << c.keys;
    EXPECT_EQ(std::vector<double>(dfe.getTaps().begin(), dfe.getTaps().end()), c.taps) << c.keys;
    EXPECT_EQ(dfe.getTaps().capacity(), c.taps.size());
    EXPECT_EQ(dfe.getAdaptTaps(), c.adapt) << c.keys;
    EXPECT_EQ(dfe.getDecHist().size(), c.history) << c.keys;
  }
}

// The correction gain, read at every correction in AMI_GetWave, is checked by the set-up
// wherever the taps adapt; where they do not, it is not read. A stage stepped without its
// set-up still fails at the first correction.
TEST(TDFETest, SetupChecksTheGainWhereTheTapsAdapt) {
  struct Case {
    const char* keys;
    const char* failure;  // text the set-up ends with, or null
  } cases[] = {
      {"(DFE_PARM_NTAP 2) (DFE_PARM_GAIN 0.01)", nullptr},
      {"(DFE_PARM_NTAP 2) (DFE_PARM_GAIN 0)", nullptr},
      {"(DFE_PARM_NTAP 2) (DFE_PARM_GAIN abc)", "number: abc"},
      {"(DFE_PARM_GAIN abc)", "number: abc"},  // adapting, if with no taps
      {"(DFE_PARM_NTAP 2) (DFE_PARM_GAIN -0.01)", "F[021]: Required Config setting DFE_PARM_GAIN"},
      {"(DFE_PARM_TAPS 0.1) (DFE_PARM_GAIN abc)", nullptr},
      {"(DFE_PARM_MODE MODE_CDR_ONLY) (DFE_PARM_NTAP 2) (DFE_PARM_GAIN abc)", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    const std::string mode = std::string(c.keys).find("MODE_CDR_ONLY") == std::string::npos
                                 ? "(DFE_PARM_MODE MODE_DFE_ONLY) "
                                 : kCdrKeys + " ";
    Owner o(mode + "(DFE_PARM_MODU MOD_TYPE_NRZ) " + c.keys);
    TDFE dfe("DFE", &o.tree, o.model.get());
    LogCapture log;
    const std::string text = fatalText([&] { EXPECT_TRUE(dfe.setup()); });
    if (!c.failure) {
      EXPECT_EQ(text, "");
      continue;
    }
    EXPECT_EQ(text.find(c.failure), 0u) << text;
    if (std::string(c.keys).find("-0.01") != std::string::npos) {
      EXPECT_TRUE(log.has("E[000]: DFE: DFE_PARM_GAIN value \"-0.01\" cannot be used: a negative "
                          "gain drives the taps away from the channel's cursors"))
          << log.text.str();
    }
  }
  Owner o("(DFE_PARM_MODE MODE_DFE_ONLY) (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_GAIN abc)");
  TDFE unset("DFE", &o.tree, o.model.get());
  EXPECT_EQ(fatalText([&] { unset.applyDFE(1.0, 0.5, false); }), "number: abc");
}

// A pulse file that is there but gives no pulse is refused naming the key, after the reader's
// own line about what it found; only a file that is not there is missing.
TEST(TDFETest, UnreadablePulseFilesNameTheKey) {
  TempDir dir;
  writeText(dir.file("cell.csv"), "t,v\n0,0\n\n1e-10,1\n2e-10,high\n3e-10,0\n");
  writeText(dir.file("pulse.dat"), "t,v\n0,0\n1e-10,1\n");
  struct Case {
    std::string file;
    std::vector<std::string> lines;  // every E and F line, in order
  } cases[] = {
      {dir.file("cell.csv"),
       {"E[000]: CSV file " + dir.file("cell.csv") +
            ": data row 3, column 2 (\"v\"): the cell \"high\" does not read as a number",
        "F[000]: DFE: DFE_PARM_PULS: no pulse of two points or more could be read from " +
            dir.file("cell.csv") + " (a .raw, .tr0, .csv or .txt waveform)"}},
      {dir.file("pulse.dat"),
       {"F[000]: DFE: DFE_PARM_PULS: no pulse of two points or more could be read from " +
        dir.file("pulse.dat") + " (a .raw, .tr0, .csv or .txt waveform)"}},
      {dir.file("none.csv"),
       {"E[000]: CSV file " + dir.file("none.csv") + ": cannot be opened or holds no line",
        "F[022]: File " + dir.file("none.csv") + " does not exist and can't be loaded."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Owner o("(DFE_PARM_MODE MODE_DFE_ONLY) (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_NTAP 2) "
            "(DFE_PARM_PULS " + c.file + ")");
    TDFE dfe("DFE", &o.tree, o.model.get());
    LogCapture log;
    EXPECT_NE(fatalText([&] { dfe.setup(); }), "");
    std::vector<std::string> lines;
    std::istringstream in(log.text.str());
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && (line[0] == 'E' || line[0] == 'F')) lines.push_back(line);
    EXPECT_EQ(lines, c.lines) << log.text.str();
    EXPECT_TRUE(TWfmReader<double*>::sRdrVect.empty());
  }
}

// The pulse file rises through its mid level (0.5) at 75 ps and falls through it at 183.33 ps;
// the taps are its values 1, 2, 3, ... bit times (100 ps) after the centre 129.17 ps, where it
// is piecewise linear: 0.6 - 0.3*19/24, 0.3 - 0.2*19/24, 0.1*5/24, 0; the file ends before
// the fifth.
TEST(TDFETest, TapsFromPulseFile) {
  const std::string pulse = std::string(STAGES_TEST_DATA) + "/dfe_pulse.csv";
  const double expected[] = {0.3625, 17.0 / 120.0, 1.0 / 48.0, 0.0};
  struct Case {
    int ntap;
    size_t count;
  } cases[] = {{6, 4}, {4, 4}, {2, 2}, {0, 0}};
  for (const Case& c : cases) {
    Owner o("(DFE_PARM_MODE MODE_DFE_ONLY) (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_PULS " + pulse +
                ") (DFE_PARM_NTAP " + std::to_string(c.ntap) + ")",
            "3.125e-12", "100e-12");
    TDFE dfe("DFE", &o.tree, o.model.get());
    ASSERT_TRUE(dfe.setup());
    EXPECT_TRUE(TWfmReader<double*>::sRdrVect.empty());
    EXPECT_FALSE(dfe.getAdaptTaps());
    ASSERT_EQ(dfe.getTaps().size(), c.count) << c.ntap;
    for (size_t i = 0; i < c.count; ++i) EXPECT_NEAR(dfe.getTaps()[i], expected[i], 1e-12) << i;
    EXPECT_EQ(dfe.getDecHist().size(), static_cast<size_t>(c.ntap));
  }
}

TEST(TDFETest, Slicer) {
  struct Case {
    const char* modu;
    double y;
    double level;
    std::vector<int> bits;
  } cases[] = {
      {"MOD_TYPE_NRZ", 0.3, 1, {1}},        {"MOD_TYPE_NRZ", -1e-9, -1, {0}},
      {"MOD_TYPE_NRZ", 0.0, 0, {0}},        {"MOD_TYPE_DUO_BINARY", 0.2, 0, {0}},
      {"MOD_TYPE_DUO_BINARY", -0.2, 0, {0}}, {"MOD_TYPE_DUO_BINARY", 0.25, 1, {}},
      {"MOD_TYPE_DUO_BINARY", -0.7, -1, {}}, {"MOD_TYPE_PAM4", 0.7, 1, {1, 1}},
      {"MOD_TYPE_PAM4", 0.55, 1.0 / 3, {1, 0}}, {"MOD_TYPE_PAM4", 0.01, 1.0 / 3, {1, 0}},
      {"MOD_TYPE_PAM4", 0.0, -1.0 / 3, {0, 1}}, {"MOD_TYPE_PAM4", -0.65, -1, {0, 0}},
      {"MOD_TYPE_PAM4", -0.59, -1.0 / 3, {0, 1}},
  };
  for (const Case& c : cases) {
    // Level 0.9 for PAM4 (thresholds -0.6, 0, 0.6), 0.5 for duobinary (-0.25, 0.25).
    const std::string level = std::string(c.modu) == "MOD_TYPE_PAM4" ? "0.9" : "0.5";
    Owner o(std::string("(DFE_PARM_MODE MODE_DFE_ONLY) (DFE_PARM_MODU ") + c.modu +
            ") (DFE_PARM_LEVEL " + level + ")");
    TDFE dfe("DFE", &o.tree, o.model.get());
    ASSERT_TRUE(dfe.setup());
    const TDFE::Decision d = dfe.runSlicer(c.y);
    EXPECT_DOUBLE_EQ(d.level, c.level) << c.modu << " " << c.y;
    EXPECT_EQ(std::vector<int>(d.bits, d.bits + d.numBits), c.bits) << c.modu << " " << c.y;
  }
}

// With taps equal to the post-cursors and level 1, the feedback cancels the pulse's tail:
// every decision is the transmitted level and the equalised wave holds main cursor * symbol
// over each whole unit interval.
TEST(TDFETest, KnownPulseEqualisedByItsPostCursors) {
  struct Case {
    const char* modu;
    std::vector<double> levels;
  } cases[] = {
      {"MOD_TYPE_NRZ", {-1, 1}},
      {"MOD_TYPE_DUO_BINARY", {-1, 0, 1}},
      {"MOD_TYPE_PAM4", {-1, -1.0 / 3, 1.0 / 3, 1}},
  };
  for (const Case& c : cases) {
    const std::vector<double> a = symbols(600, c.levels, 11);
    std::vector<double> x = pulseWave(a);
    Owner o(std::string("(DFE_PARM_MODE MODE_DFE_ONLY) (DFE_PARM_MODU ") + c.modu +
            ") (DFE_PARM_LEVEL 1) (DFE_PARM_TAPS 0.35,-0.15,0.08)");
    TDFE dfe("DFE", &o.tree, o.model.get());
    ASSERT_TRUE(dfe.setup());
    std::vector<double> clk(x.size() + 1);
    ASSERT_TRUE(dfe.calcTDResp(x.data(), static_cast<int>(x.size()), clk.data()));

    std::vector<int> bits;
    for (double v : a) {
      if (std::string(c.modu) == "MOD_TYPE_NRZ") bits.push_back(v > 0 ? 1 : 0);
      if (std::string(c.modu) == "MOD_TYPE_DUO_BINARY" && v == 0.0) bits.push_back(0);
      if (std::string(c.modu) == "MOD_TYPE_PAM4") {
        // 1 -> 11, 1/3 -> 10, -1/3 -> 01, -1 -> 00
        bits.push_back(v > 0 ? 1 : 0);
        bits.push_back((v > 0) == (std::fabs(v) > 0.5) ? 1 : 0);
      }
    }
    // One more decision falls in the tail after the last symbol.
    ASSERT_GE(dfe.getBits().size(), bits.size());
    EXPECT_EQ(std::vector<int>(dfe.getBits().begin(), dfe.getBits().begin() + bits.size()), bits)
        << c.modu;
    for (size_t m = 0; m < a.size(); ++m)
      for (int k = 1; k <= kSpb; ++k)
        ASSERT_NEAR(x[m * kSpb + k], a[m], 1e-12) << c.modu << " bit " << m << " sample " << k;
    // Decisions at the middle of every unit interval.
    for (size_t k = 0; k < a.size() * kSpb; ++k)
      ASSERT_EQ(dfe.getTickHist()[k], k % kSpb == kSpb / 2 ? 1 : 0) << k;
  }

  // Without feedback the same PAM4 wave is misread: the tail closes the eye.
  const std::vector<double> a = symbols(600, {-1, -1.0 / 3, 1.0 / 3, 1}, 11);
  std::vector<double> x = pulseWave(a);
  Owner o("(DFE_PARM_MODE MODE_CDR_ONLY) (DFE_PARM_MODU MOD_TYPE_PAM4) (DFE_PARM_LEVEL 1) " +
          std::string("(CDR_PARM_DELTA 1e-9) (CDR_PARM_ALPHA 0) (CDR_PARM_LOCK 1) "
                      "(CDR_PARM_LOCTOL 1) (CDR_PARM_LOCLEN 1)"));
  TDFE plain("DFE", &o.tree, o.model.get());
  ASSERT_TRUE(plain.setup());
  ASSERT_TRUE(plain.calcTDResp(x.data(), static_cast<int>(x.size()), nullptr));
  int wrong = 0;
  for (size_t m = 0; m < a.size(); ++m) {
    const int hi = a[m] > 0 ? 1 : 0, lo = (a[m] > 0) == (std::fabs(a[m]) > 0.5) ? 1 : 0;
    if (plain.getBits()[2 * m] != hi || plain.getBits()[2 * m + 1] != lo) ++wrong;
  }
  EXPECT_GT(wrong, 30);
}

// One pulse among zero symbols: after its main cursor the equalised wave is exactly flat.
TEST(TDFETest, IsolatedPulseFlatAfterMainCursor) {
  std::vector<double> a(12, 0.0);
  a[3] = 1.0;
  std::vector<double> x = pulseWave(a);
  const std::vector<double> in = x;
  Owner o("(DFE_PARM_MODE MODE_DFE_ONLY) (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_LEVEL 1) "
          "(DFE_PARM_TAPS 0.35,-0.15,0.08)");
  TDFE dfe("DFE", &o.tree, o.model.get());
  ASSERT_TRUE(dfe.setup());
  ASSERT_TRUE(dfe.calcTDResp(x.data(), static_cast<int>(x.size()), nullptr));
  for (size_t k = 0; k < x.size(); ++k) {
    const bool main = k > 3 * kSpb && k <= 4 * kSpb;
    EXPECT_EQ(x[k], main ? 1.0 : 0.0) << k;
  }
  // The tail was really there before.
  EXPECT_EQ(in[4 * kSpb + 5], 0.35);
}

// Decision-directed LMS with symbols independent of each other: the correction of tap i
// averages to (post-cursor i - tap i), so the taps settle on the post-cursors.
TEST(TDFETest, LmsTapsSettleOnPostCursors) {
  const std::vector<double> a = symbols(6000, {-1, 1}, 5);
  std::vector<double> x = pulseWave(a);
  Owner o("(DFE_PARM_MODE MODE_DFE_ONLY) (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_LEVEL 1) "
          "(DFE_PARM_NTAP 3) (DFE_PARM_GAIN 0.02) (DFE_PARM_NAVE 4)");
  TDFE dfe("DFE", &o.tree, o.model.get());
  ASSERT_TRUE(dfe.setup());
  const size_t block = 1000 * kSpb;
  RunResult r = runBlocks(dfe, x, block);
  ASSERT_EQ(r.taps.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.taps[i], kPost[i], 1e-6) << i;
  // Each tap's history holds one value per sample of the last block.
  ASSERT_EQ(dfe.getAdptHist().size(), 3u);
  EXPECT_EQ(dfe.getAdptHist()[0].size(), x.size() - 6 * block);
  // Once settled, the decisions are the symbols.
  for (size_t m = 3000; m < a.size(); ++m) ASSERT_EQ(r.bits[m], a[m] > 0 ? 1 : 0) << m;
}

// One clock time per decision: the time of the sample it used less half the bit time, in
// seconds from the first sample, then -1; as many as the host's array holds.
TEST(TDFETest, DecisionInstantsAndClockTimes) {
  // A bit time of 32.3 samples: decisions at the first sample k_j at or after 16.15 + 32.3 j,
  // clock times k_j ps - 16.15 ps.
  const double bit = 32.3e-12;
  Owner o("(DFE_PARM_MODE MODE_DFE_ONLY) (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_TAPS 0.1)",
          "1e-12", "32.3e-12");
  TDFE dfe("DFE", &o.tree, o.model.get());
  ASSERT_TRUE(dfe.setup());
  const int n = 1000;
  std::vector<double> x(n, 0.4);
  std::vector<int> expected(n, 0);
  for (int j = 0;; ++j) {
    const int k = static_cast<int>(std::ceil(16.15 + 32.3 * j));
    if (k >= n) break;
    expected[k] = 1;
  }
  // 31 decisions in 1000 samples, in the host's ceil(1000 / 32.3) + 8 = 39 entries.
  ASSERT_EQ(hostClockRoom(n, 1e-12, bit), 39u);
  std::vector<double> clk(39 + kGuards, kGuard);
  ASSERT_TRUE(dfe.calcTDResp(x.data(), n, clk.data()));
  EXPECT_EQ(dfe.getTickHist(), expected);
  const std::vector<double> first = clockList(clk, 39);
  ASSERT_EQ(first.size(), 31u);
  auto clockOf = [&](int j) { return std::ceil(16.15 + 32.3 * j) * 1e-12 - bit / 2; };
  for (int j = 0; j < 31; ++j) EXPECT_NEAR(first[j], clockOf(j), 1e-24) << j;
  EXPECT_NEAR(first[0], 0.85e-12, 1e-24);
  // A block without a decision (the next one falls on sample 1018) has an empty list.
  std::vector<double> y(10, 0.4), clk2(9 + kGuards, kGuard);
  ASSERT_TRUE(dfe.calcTDResp(y.data(), 10, clk2.data()));
  EXPECT_TRUE(clockList(clk2, 9).empty());
  // The next 100 samples hold decisions 31, 32 and 33 (samples 1018, 1050, 1083).
  std::vector<double> z(100, 0.4), clk3(12 + kGuards, kGuard);
  ASSERT_TRUE(dfe.calcTDResp(z.data(), 100, clk3.data()));
  const std::vector<double> third = clockList(clk3, 12);
  ASSERT_EQ(third.size(), 3u);
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(third[j], clockOf(31 + j), 1e-24) << j;

  // Without a clock array, or with the clock output off, nothing is written.
  Owner q("(DFE_PARM_MODE MODE_DFE_ONLY) (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_GCLK F)");
  TDFE quiet("DFE", &q.tree, q.model.get());
  ASSERT_TRUE(quiet.setup());
  std::vector<double> w(100, 0.4), clk4(101, 5.0);
  ASSERT_TRUE(quiet.calcTDResp(w.data(), 100, clk4.data()));
  for (double v : clk4) EXPECT_EQ(v, 5.0);
  ASSERT_TRUE(quiet.calcTDResp(w.data(), 100, nullptr));
  // A block of no samples changes nothing.
  EXPECT_TRUE(quiet.calcTDResp(w.data(), 0, clk4.data()));
  EXPECT_EQ(clk4[0], 5.0);
}

// On a clean channel the eye centre of bit j lies at 16.15 + 32.3 j samples (bits of 32.3
// samples, transitions at 32.3 j). A host that samples at clock + UI/2 lands on the sample the
// stage decided at: without clock recovery the first at or after the centre, with it wherever
// the recovery put the decision.
TEST(TDFETest, HostSamplingAtClockPlusHalfABitMeetsTheDecisionSample) {
  const double dt = 1e-12, bit = 32.3e-12;
  const size_t bits = 400;
  const std::vector<double> a = symbols(bits, {-1, 1}, 8);
  std::vector<double> x(static_cast<size_t>(bits * 32.3));
  for (size_t k = 0; k < x.size(); ++k) x[k] = 0.5 * a[std::min(bits - 1, size_t(k / 32.3))];
  for (const std::string& keys : {std::string("(DFE_PARM_MODE MODE_DFE_ONLY)"),
                                 "(DFE_PARM_MODE MODE_CDR_ONLY)" + kCdrKeys}) {
    SCOPED_TRACE(keys);
    Owner o(keys + " (DFE_PARM_MODU MOD_TYPE_NRZ)", "1e-12", "32.3e-12");
    TDFE dfe("DFE", &o.tree, o.model.get());
    ASSERT_TRUE(dfe.setup());
    std::vector<double> y = x;
    const size_t room = hostClockRoom(x.size(), dt, bit);
    std::vector<double> clk(room + kGuards, kGuard);
    ASSERT_TRUE(dfe.calcTDResp(y.data(), static_cast<int>(y.size()), clk.data()));
    const std::vector<double> clocks = clockList(clk, room);
    std::vector<size_t> decided;
    for (size_t k = 0; k < x.size(); ++k)
      if (dfe.getTickHist()[k]) decided.push_back(k);
    ASSERT_EQ(clocks.size(), decided.size());
    ASSERT_GT(decided.size(), bits - 2);
    for (size_t j = 0; j < decided.size(); ++j) {
      const double centre = 16.15 + 32.3 * j;
      EXPECT_NEAR((clocks[j] + bit / 2) / dt, static_cast<double>(decided[j]), 1e-6) << j;
      if (keys.find("DFE_ONLY") != std::string::npos) {
        EXPECT_GE(decided[j], centre) << j;
        EXPECT_LT(decided[j], centre + 1.0) << j;
      }
      // The bit the host reads there is the one sent.
      EXPECT_EQ(x[decided[j]] > 0, a[j] > 0) << j;
    }
  }
}

// One-bit blocks of 5 samples, whose host sample interval is the bit time over 5 (one block
// spans 1.0000000000000002 bits in doubles), with data 0.4 % fast that the clock recovery
// follows: some blocks hold two decisions, and each block's list holds the clock times of its
// own decisions (the host's room, one entry per bit rounded up and 8 more, holds them; a
// block's span a rounding above a bit claims no more), none held back for a later block, so
// that the lists joined give one clock time per decision, in order.
TEST(TDFETest, OneBitBlocksGetTheClockTimesOfTheirOwnDecisions) {
  const double hostBit = 1e-10, hostStep = hostBit / 5;
  ASSERT_GT(5 * hostStep / hostBit, 1.0);
  Owner o("(DFE_PARM_MODE MODE_CDR_ONLY) (DFE_PARM_MODU MOD_TYPE_NRZ) (CDR_PARM_DELTA 2) "
          "(CDR_PARM_ALPHA 0.05) (CDR_PARM_LOCK 16) (CDR_PARM_LOCTOL 0.6) (CDR_PARM_LOCLEN 8)",
          "2e-11", "1e-10", hostStep, hostBit);
  TDFE dfe("DFE", &o.tree, o.model.get());
  ASSERT_TRUE(dfe.setup());
  const size_t blocks = 4000;
  const std::vector<double> a = symbols(blocks + 100, {-1, 1}, 5);
  const size_t room = hostClockRoom(5, hostStep, hostBit);
  ASSERT_EQ(room, 9u);
  size_t doubleBlocks = 0;
  std::vector<double> clocks;
  for (size_t b = 0; b < blocks; ++b) {
    std::vector<double> x(5), clk(room + kGuards, kGuard);
    for (size_t k = 0; k < 5; ++k) x[k] = 0.5 * a[static_cast<size_t>((5 * b + k) * 1.004 / 5)];
    const int before = dfe.getNumDec();
    ASSERT_TRUE(dfe.calcTDResp(x.data(), 5, clk.data()));
    const size_t made = static_cast<size_t>(dfe.getNumDec() - before);
    if (made > 1) ++doubleBlocks;
    const std::vector<double> list = clockList(clk, room);
    ASSERT_EQ(list.size(), made) << b;
    for (size_t k = 0, m = 0; k < 5; ++k) {
      if (!dfe.getTickHist()[k]) continue;
      ASSERT_NEAR(list[m++], (5 * b + k) * hostStep - hostBit / 2, 1e-22) << b;
    }
    clocks.insert(clocks.end(), list.begin(), list.end());
  }
  // The recovery followed the data: more decisions than blocks, every one with its clock time.
  EXPECT_GT(doubleBlocks, 5u);
  EXPECT_GT(dfe.getNumDec(), static_cast<int>(blocks) + 5);
  EXPECT_EQ(clocks.size(), static_cast<size_t>(dfe.getNumDec()));
  EXPECT_TRUE(std::is_sorted(clocks.begin(), clocks.end()));
}

// The host sizes its array from its own sample interval and bit time; a model bit time that
// differs (here half and twice the host's) never makes the stage write past it. Twice as many
// decisions as the host's bits (128 in a block of 64 bits) do not fit the 72 entries: the
// first 71 are written, then -1, the call fails and a line says why, once while blocks keep
// overflowing; half as many fit, every block returns 1.
TEST(TDFETest, ClockListsStayInsideTheHostsArray) {
  const char* const bits[] = {"1.4551915228366851806640625e-11", "5.82076609134674072265625e-11"};
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(bits[which]);
    Owner o("(DFE_PARM_MODE MODE_DFE_ONLY) (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_TAPS 0.1)",
            kStepText, bits[which], kStep, kBit);
    TDFE dfe("DFE", &o.tree, o.model.get());
    ASSERT_TRUE(dfe.setup());
    const size_t block = 64 * kSpb, room = hostClockRoom(block, kStep, kBit);
    ASSERT_EQ(room, 72u);
    double last = -1.0;
    size_t written = 0;
    const int blocks = 4000 / 64;
    LogCapture log;
    for (int b = 0; b < blocks; ++b) {
      std::vector<double> x(block, b % 2 ? 0.3 : -0.3), clk(room + kGuards, kGuard);
      EXPECT_EQ(dfe.calcTDResp(x.data(), static_cast<int>(block), clk.data()), which == 1) << b;
      const std::vector<double> list = clockList(clk, room);
      EXPECT_EQ(list.size(), which == 0 ? 71u : 32u) << b;
      EXPECT_EQ(dfe.getBlockClocks().size(), which == 0 ? 128u : 32u) << b;
      EXPECT_TRUE(std::equal(list.begin(), list.end(), dfe.getBlockClocks().begin())) << b;
      for (double t : list) {
        EXPECT_GT(t, last);
        last = t;
      }
      written += list.size();
    }
    EXPECT_EQ(written, static_cast<size_t>(blocks) * (which == 0 ? 71u : 32u));
    EXPECT_EQ(log.text.str(),
              which == 1 ? std::string()
                         : "E[000]: DFE: a block of 2048 samples made 128 decisions, more than "
                           "the 71 clock times its clock_times array has room for (one for every "
                           "bit of the block, rounded up, and 8 more, the -1 among them); the "
                           "first 71 are written and this AMI_GetWave fails, as does every later "
                           "one that decides more than its room (shorter blocks fit, or the clock "
                           "runs off the host's bit time)\n");
  }
}

// The same link cut differently gives the same result: NRZ through a first-order channel, sent
// 500 ppm slow so that the clock recovery has to pull its phase through every sample position
// (decisions then also fall on the last sample of blocks), with adapting taps; and PAM4 with
// fixed taps.
TEST(TDFETest, BlockSizeIndependence) {
  struct Case {
    const char* keys;
    std::vector<double> levels;
  } cases[] = {
      {"(DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_LEVEL 0.6) (DFE_PARM_NTAP 3) "
       "(DFE_PARM_GAIN 0.01) (DFE_PARM_NAVE 8)",
       {-1, 1}},
      {"(DFE_PARM_MODU MOD_TYPE_PAM4) (DFE_PARM_LEVEL 0.6) (DFE_PARM_TAPS 0.25,0.1)",
       {-1, -1.0 / 3, 1.0 / 3, 1}},
      {"(DFE_PARM_MODU MOD_TYPE_DUO_BINARY) (DFE_PARM_LEVEL 0.6) (DFE_PARM_NTAP 2) "
       "(DFE_PARM_GAIN 0.01) (DFE_PARM_NAVE 1)",
       {-1, 0, 1}},
  };
  const size_t bits = 9000;
  for (const Case& c : cases) {
    const std::vector<double> x = slowChannel(symbols(bits, c.levels, 3), kSpb);
    RunResult whole;
    {
      Owner o(c.keys + kCdrKeys);
      TDFE dfe("DFE", &o.tree, o.model.get());
      ASSERT_TRUE(dfe.setup());
      whole = runBlocks(dfe, x, x.size());
      EXPECT_TRUE(dfe.isLocked()) << c.keys;
    }
    for (size_t blockBits : {1, 7, 64, 511, 513, 4096}) {
      Owner o(c.keys + kCdrKeys);
      TDFE dfe("DFE", &o.tree, o.model.get());
      ASSERT_TRUE(dfe.setup());
      const RunResult r = runBlocks(dfe, x, blockBits * kSpb);
      ASSERT_EQ(r.out.size(), whole.out.size());
      for (size_t k = 0; k < r.out.size(); ++k)
        ASSERT_NEAR(r.out[k], whole.out[k], 1e-9)
            << c.keys << " block " << blockBits << " at " << k;
      EXPECT_EQ(r.ticks, whole.ticks) << c.keys << " block " << blockBits;
      EXPECT_EQ(r.bits, whole.bits) << c.keys << " block " << blockBits;
      EXPECT_EQ(r.clocks, whole.clocks) << c.keys << " block " << blockBits;
      EXPECT_EQ(r.taps, whole.taps) << c.keys << " block " << blockBits;
      if (blockBits == 1) {
        EXPECT_GT(r.lastSampleDecisions, 0) << c.keys;
      }
    }
    // And sample by sample.
    Owner o(c.keys + kCdrKeys);
    TDFE dfe("DFE", &o.tree, o.model.get());
    ASSERT_TRUE(dfe.setup());
    const RunResult r = runBlocks(dfe, std::vector<double>(x.begin(), x.begin() + 40000), 1);
    EXPECT_EQ(r.ticks, std::vector<int>(whole.ticks.begin(), whole.ticks.begin() + 40000));
    ASSERT_LE(r.clocks.size(), whole.clocks.size());
    EXPECT_EQ(r.clocks, std::vector<double>(whole.clocks.begin(),
                                            whole.clocks.begin() + r.clocks.size()));
    EXPECT_EQ(static_cast<int>(r.clocks.size()),
              std::count(r.ticks.begin(), r.ticks.end(), 1));
  }
}

TEST(TDFETest, CdrOnlyPassesTheWaveAndDfeRebuildsItsResponse) {
  std::vector<double> x(4000);
  for (size_t k = 0; k < x.size(); ++k) x[k] = std::sin(0.05 * k);
  {
    Owner o("(DFE_PARM_MODE MODE_CDR_ONLY) (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_TAPS 0.3)" +
            kCdrKeys);
    TDFE dfe("DFE", &o.tree, o.model.get());
    ASSERT_TRUE(dfe.setup());
    const size_t room = hostClockRoom(x.size(), kStep, kBit);
    std::vector<double> y = x, clk(room + kGuards, kGuard);
    ASSERT_TRUE(dfe.calcTDResp(y.data(), static_cast<int>(y.size()), clk.data()));
    EXPECT_EQ(y, x);
    EXPECT_TRUE(dfe.getImpResp().empty());
    EXPECT_GT(dfe.getNumDec(), 100);
    const std::vector<double> list = clockList(clk, room);
    EXPECT_EQ(static_cast<int>(list.size()), dfe.getNumDec());
    EXPECT_GT(list.back(), 100 * kBit);
  }
  {
    Owner o("(DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_TAPS 0.3,-0.2)" + kCdrKeys);
    TDFE dfe("DFE", &o.tree, o.model.get());
    ASSERT_TRUE(dfe.setup());
    std::vector<double> y = x;
    ASSERT_TRUE(dfe.calcTDResp(y.data(), static_cast<int>(y.size()), nullptr));
    std::vector<double> h(3 * kSpb, 0.0);
    h[0] = 1.0;
    h[kSpb] = -0.3;
    h[2 * kSpb] = 0.2;
    EXPECT_EQ(dfe.getImpResp(), h);
    // Reset ends the pass: the response goes, the decisions and timing stay.
    const int decisions = dfe.getNumDec();
    dfe.setSetup(true);
    EXPECT_TRUE(dfe.reset());
    EXPECT_FALSE(dfe.isSetup());
    EXPECT_TRUE(dfe.getImpResp().empty());
    EXPECT_EQ(dfe.getNumDec(), decisions);
  }
  {
    // No taps at all: the stage only slices and clocks; its output is its input.
    Owner o("(DFE_PARM_MODU MOD_TYPE_NRZ)" + kCdrKeys);
    TDFE dfe("DFE", &o.tree, o.model.get());
    ASSERT_TRUE(dfe.setup());
    std::vector<double> y = x;
    ASSERT_TRUE(dfe.calcTDResp(y.data(), static_cast<int>(y.size()), nullptr));
    EXPECT_EQ(y, x);
  }
}

TEST(TDFETest, BitOutput) {
  const std::vector<double> a = {1, -1, -1, 1, 1, 1, -1};
  std::vector<double> x = pulseWave(a);
  x.resize(x.size() + 10, 0.9);
  const std::vector<double> in = x;
  Owner o("(DFE_PARM_MODE MODE_DFE_ONLY) (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_LEVEL 1) "
          "(DFE_PARM_TAPS 0.35,-0.15,0.08) (DFE_PARM_BOPT yes)");
  TDFE dfe("DFE", &o.tree, o.model.get());
  ASSERT_TRUE(dfe.setup());
  ASSERT_TRUE(dfe.calcTDResp(x.data(), static_cast<int>(x.size()), nullptr));
  // Decisions at 16, 48, ..., 240: the symbols, then the cancelled tail (0 decides bit 0). The
  // bits are written from the block's start; the ten samples after them keep their input.
  const std::vector<int> bits = {1, 0, 0, 1, 1, 1, 0, 0};
  ASSERT_EQ(dfe.getBits(), bits);
  for (size_t k = 0; k < x.size(); ++k) {
    const size_t b = k / kSpb;
    const double v = b < bits.size() ? (bits[b] ? 0.5 : -0.5) : in[k];
    ASSERT_EQ(x[k], v) << k;
  }
}

TEST(TDFETest, AdaptationDumps) {
  namespace fs = std::filesystem;
  const fs::path dir =
      fs::temp_directory_path() / ("dfe_dumps_" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  const std::string oupt = (dir / "adapt.txt").string();
  const std::vector<double> a = symbols(200, {-1, 1}, 2);
  const std::vector<double> x = pulseWave(a);

  struct Case {
    std::string keys;
    std::string name;
    bool cdr;
    int taps;  // tap history signals expected
  } cases[] = {
      {"(DFE_PARM_MODE MODE_DFE_ONLY) (DFE_PARM_NTAP 2) (DFE_PARM_GAIN 0.01)", "DFE", false, 2},
      {"(DFE_PARM_TAPS 0.3)" + kCdrKeys, "DFE", true, 0},
      {"(DFE2_PARM_MODE MODE_CDR_ONLY) (DFE2_PARM_NTAP 2)" + kCdrKeys, "DFE2", true, 0},
  };
  for (const Case& c : cases) {
    std::string keys = c.keys + " (" + c.name + "_PARM_MODU MOD_TYPE_NRZ) (" + c.name +
                       "_PARM_LEVEL 1) (" + c.name + "_PARM_OUPT " + oupt + ")";
    Owner o(keys);
    TDFE dfe(c.name, &o.tree, o.model.get());
    ASSERT_TRUE(dfe.setup());
    for (int block = 0; block < 2; ++block) {
      const int count = dfe.getDumpCount();
      std::vector<double> y(x.begin() + block * 3200, x.begin() + (block + 1) * 3200);
      ASSERT_TRUE(dfe.calcTDResp(y.data(), 3200, nullptr));
      ASSERT_EQ(dfe.getDumpCount(), count + 1);
      char num[8];
      std::snprintf(num, sizeof num, "%03d", count);
      const std::string file = (dir / (c.name + "_Adpt" + num + ".raw")).string();
      TRawReader rdr(file, nullptr);
      ASSERT_EQ(rdr.mNumPnts, 3200) << file;
      std::vector<std::string> names = {"UIEstims", "LockHist", "ClkTikPS"};
      for (int i = 0; i < c.taps; ++i) names.push_back("AdptHist_" + std::to_string(i));
      EXPECT_EQ(rdr.mSigNames, names);
      EXPECT_NEAR(rdr.mXData[3199], 3199 * kStep, 1e-24);
      int ticks = 0;
      for (int k = 0; k < 3200; ++k) {
        ticks += rdr.mYData[2][k] == 1.0;
        if (!c.cdr) {
          // Without clock recovery: the nominal interval, locked throughout.
          ASSERT_NEAR(rdr.mYData[0][k], kBit * 1e12, 1e-9);
          ASSERT_EQ(rdr.mYData[1][k], 1.0);
        }
      }
      if (c.cdr) {
        EXPECT_GT(ticks, 90);
      } else {
        EXPECT_EQ(ticks, 100);
      }
    }
  }
  fs::remove_all(dir);
}

TEST(TDFETest, ApplyDfeByHand) {
  Owner o("(DFE_PARM_MODE MODE_DFE_ONLY) (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_NTAP 2) "
          "(DFE_PARM_GAIN 0.5) (DFE_PARM_NAVE 2)");
  TDFE dfe("DFE", &o.tree, o.model.get());
  ASSERT_TRUE(dfe.setup());
  // History (0, 0): nothing to correct; it becomes (1, 0); taps still 0.
  EXPECT_EQ(dfe.applyDFE(1.0, 0.2, false), 0.0);
  // Corrections 0.5 * 0.4 * (1, 0); the update adds them over 2: taps (0.1, 0);
  // history (-1, 1).
  EXPECT_DOUBLE_EQ(dfe.applyDFE(-1.0, 0.4, true), -0.1);
  EXPECT_DOUBLE_EQ(dfe.getTaps()[0], 0.1);
  EXPECT_EQ(dfe.getTaps()[1], 0.0);
  // Corrections 0.5 * 0.3 * (-1, 1) gathered, taps unchanged; history (1, -1).
  EXPECT_DOUBLE_EQ(dfe.applyDFE(1.0, 0.3, false), 0.1);
  // An error below 1e-14 adds nothing, yet the update comes: taps (0.025, 0.075); a zero
  // decision enters the history as 0: (0, 1).
  EXPECT_DOUBLE_EQ(dfe.applyDFE(0.0, 1e-15, true), 0.075);
  EXPECT_DOUBLE_EQ(dfe.getTaps()[0], 0.025);
  EXPECT_DOUBLE_EQ(dfe.getTaps()[1], 0.075);
  EXPECT_EQ(dfe.getDecHist()[0], 0.0);
  EXPECT_EQ(dfe.getDecHist()[1], 1.0);
}

// While the clock recovery is not locked (here it never locks: no lock checks are kept) the
// decision fed back is the bare slicer level; locked, or without a clock recovery, it is the
// level times DFE_PARM_LEVEL. A constant input: the first decision (sample 16) is fed back from
// the next edge instant (sample 32) on, through one tap of 0.2, and every later decision is the
// same, so the output from sample 33 on is the input minus 0.2 times the fed-back decision.
TEST(TDFETest, DecisionLevelBeforeTheClockRecoveryLocks) {
  const std::string neverLocks =
      "(CDR_PARM_DELTA 0.01) (CDR_PARM_ALPHA 0) (CDR_PARM_LOCK 1) (CDR_PARM_LOCTOL 1) "
      "(CDR_PARM_LOCLEN 0)";
  struct Case {
    const char* keys;
    double input;
    double fedBack;
  } cases[] = {
      {"(DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_LEVEL 0.5)", 0.3, 1.0},
      {"(DFE_PARM_MODE MODE_DFE_ONLY) (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_LEVEL 0.5)", 0.3,
       1.0 * 0.5},
      {"(DFE_PARM_MODU MOD_TYPE_PAM4) (DFE_PARM_LEVEL 0.9)", 0.4, 1.0 / 3.0},
      {"(DFE_PARM_MODE MODE_DFE_ONLY) (DFE_PARM_MODU MOD_TYPE_PAM4) (DFE_PARM_LEVEL 0.9)", 0.4,
       1.0 / 3.0 * 0.9},
      {"(DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_LEVEL 0.5)", -0.3, -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    Owner o(std::string(c.keys) + " (DFE_PARM_TAPS 0.2) " + neverLocks);
    TDFE dfe("DFE", &o.tree, o.model.get());
    ASSERT_TRUE(dfe.setup());
    std::vector<double> x(400, c.input);
    ASSERT_TRUE(dfe.calcTDResp(x.data(), static_cast<int>(x.size()), nullptr));
    EXPECT_EQ(dfe.isLocked(), std::string(c.keys).find("DFE_ONLY") != std::string::npos);
    for (size_t k = 0; k < x.size(); ++k)
      ASSERT_DOUBLE_EQ(x[k], k < 33 ? c.input : c.input - 0.2 * c.fedBack) << k;
  }
}

// For duobinary the clock recovery sees the three values less the upper threshold when they
// sum to 0 or more, else less the lower one (level 0.5: thresholds -0.25 and 0.25). The input
// holds a up to sample 39 and b after it: the first decision (sample 16) sees (0, a, a), the
// second (sample 48) (a, a, b). By hand, with delta 0.05 ps and alpha 0.02:
//  a = 0.1, b = 0.4:   (-0.25, -0.15, -0.15) no transition; (-0.15, -0.15, 0.15) early: +delta
//  a = -0.1, b = -0.4: (0.25, 0.15, 0.15) no transition;    (0.15, 0.15, -0.15) early: +delta
//  a = 0.3, b = -0.1:  (-0.25, 0.05, 0.05) late: -delta;     (0.05, 0.05, -0.35) early: +delta
// (without the offset the first two would see a transition at the first decision, and the
// third none at the second).
TEST(TDFETest, DuobinaryClockRecoveryOffset) {
  const double delta = 0.05e-12, alpha = 0.02;
  struct Case {
    double a, b;
    double corr1, corr2;  // the corrections, in deltas
  } cases[] = {{0.1, 0.4, 0, 1}, {-0.1, -0.4, 0, 1}, {0.3, -0.1, -1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a);
    Owner o("(DFE_PARM_MODE MODE_CDR_ONLY) (DFE_PARM_MODU MOD_TYPE_DUO_BINARY) "
            "(DFE_PARM_LEVEL 0.5) (CDR_PARM_DELTA 0.05) (CDR_PARM_ALPHA 0.02) (CDR_PARM_LOCK 1) "
            "(CDR_PARM_LOCTOL 1) (CDR_PARM_LOCLEN 0)");
    TDFE dfe("DFE", &o.tree, o.model.get());
    ASSERT_TRUE(dfe.setup());
    std::vector<double> x(60, c.b);
    std::fill(x.begin(), x.begin() + 40, c.a);
    ASSERT_TRUE(dfe.calcTDResp(x.data(), static_cast<int>(x.size()), nullptr));
    ASSERT_EQ(dfe.getTickHist()[16], 1);
    ASSERT_EQ(dfe.getTickHist()[48], 1);
    const double c1 = c.corr1 * delta, c2 = c.corr2 * delta;
    const double phi1 = alpha * c1, phi2 = alpha * c2 + phi1;
    EXPECT_DOUBLE_EQ(dfe.getUIHist()[16], kBit + phi1 + c1);
    EXPECT_DOUBLE_EQ(dfe.getUIHist()[48], kBit + phi2 + c2);
  }
}

// Loop settings and waves that walk the clock recovery's unit interval far from the bit time
// (below zero, where the instants stalled and no clock time came after the first; on noise,
// up to 140 bit times apart), through the entry points as a host runs them, in blocks of 100
// bits: the clock times stay finite and increasing, at least half a bit time apart (less the
// sample an instant is rounded to), and the hold is said once. Such settings are warned of in
// AMI_Init, and the blocks in which the estimate runs more than half a bit time off fail, with
// a line (every block returned 1); a wave at the rail with the example's loop passes them all.
TEST(TDFETest, UnitIntervalEstimateStaysNearTheBitTime) {
  struct Case {
    const char* what;
    std::string cdr;  // delta, alpha
    int wave;         // 0 random bits, 1 uniform noise, 2 a level at the rail
    bool clamped;
  };
  const auto keys = [](const char* delta, const char* alpha) {
    return std::string(" (CDR_PARM_DELTA ") + delta + ") (CDR_PARM_ALPHA " + alpha +
           ") (CDR_PARM_LOCK 16) (CDR_PARM_LOCTOL 0.6) (CDR_PARM_LOCLEN 8)";
  };
  const std::vector<Case> cases = {
      // One late transition: 29.1 - 1.02 * 28.8 ps, below zero.
      {"a correction step near the bit time", keys("28.8", "0.02"), 0, true},
      // One late transition: 29.1 - 1001 * 0.05 ps.
      {"a large scalar", keys("0.05", "1000"), 0, true},
      // The integral term walks at random, 0.5 ps a transition.
      {"noise only", keys("0.5", "1"), 1, true},
      // Only the first decision sees a transition (from the silence before the wave).
      {"a wave at the rail", keys("0.05", "0.02"), 2, false},
  };
  const size_t bits = 20000, blockBits = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string params = std::string("(rx (MDL_SUB_MODS DFE) (MDL_SAMP_INT ") + kStepText +
                               ") (MDL_BIT_TIME " + kBitText +
                               ") (DFE_PARM_MODE MODE_CDR_ONLY) (DFE_PARM_MODU MOD_TYPE_NRZ)" +
                               c.cdr + ")";
    std::vector<double> column(256, 0.0);
    column[8] = 1.0;
    ::testing::internal::CaptureStdout();
    const InitCall init = initModel(params, column, kStep, kBit);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(init.rc, 1) << init.msg;
    EXPECT_EQ(init.msg.find("outside the range measured to keep one decision per bit") !=
                  std::string::npos,
              c.clamped)
        << init.msg;

    std::mt19937 gen(5);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    std::vector<double> x(bits * kSpb);
    double level = 0.5;
    for (size_t k = 0; k < x.size(); ++k) {
      if (k % kSpb == 0) level = gen() % 2 ? 0.5 : -0.5;
      x[k] = c.wave == 0 ? level : c.wave == 1 ? noise(gen) : 0.5;
    }
    LogCapture log;
    std::vector<double> clocks;
    size_t failed = 0;
    for (size_t start = 0; start < x.size(); start += blockBits * kSpb) {
      const size_t n = blockBits * kSpb, room = hostClockRoom(n, kStep, kBit);
      std::vector<double> clk(room + kGuards, kGuard);
      if (AMI_GetWave(x.data() + start, static_cast<long>(n), clk.data(), nullptr,
                      init.handle) != 1)
        ++failed;
      const std::vector<double> list = clockList(clk, room);
      clocks.insert(clocks.end(), list.begin(), list.end());
    }
    EXPECT_EQ(AMI_Close(init.handle), 1);
    // The clock times come on to the wave's end, less those waiting for room in the host's
    // arrays (at most 1024, and they wait only while they come faster than one a bit).
    ASSERT_FALSE(clocks.empty());
    EXPECT_GT(clocks.back(), (bits - 1024.0) * kBit);
    ASSERT_TRUE(std::isfinite(clocks[0]));
    for (size_t j = 1; j < clocks.size(); ++j) {
      ASSERT_TRUE(std::isfinite(clocks[j])) << j;
      ASSERT_GE(clocks[j] - clocks[j - 1], kBit / 2 - kStep) << j;
    }
    const std::string said = log.text.str();
    const std::string held = "W[000]: CDR: the unit-interval estimate of ";
    size_t lines = 0;
    for (size_t at = said.find(held); at != std::string::npos; at = said.find(held, at + 1))
      ++lines;
    EXPECT_EQ(lines, c.clamped ? 1u : 0u) << said;
    EXPECT_EQ(failed > 0, c.clamped);
    EXPECT_EQ(said.find("E[000]: DFE: the clock recovery lost the bits' timing") !=
                  std::string::npos,
              c.clamped)
        << said;
  }
}

namespace {

// PRBS-7 (x^7 + x^6 + 1) from the all-ones state, one bit per entry.
std::vector<int> prbs7(size_t n) {
  std::vector<int> bits(n);
  unsigned state = 0x7f;
  for (size_t i = 0; i < n; ++i) {
    const unsigned b = ((state >> 6) ^ (state >> 5)) & 1u;
    state = ((state << 1) | b) & 0x7fu;
    bits[i] = static_cast<int>(b);
  }
  return bits;
}

// The clean channel: bit j holds +-0.5 over samples j*spb ... (j+1)*spb - 1.
std::vector<double> cleanWave(const std::vector<int>& bits, int spb) {
  std::vector<double> x(bits.size() * static_cast<size_t>(spb));
  for (size_t k = 0; k < x.size(); ++k) x[k] = bits[k / static_cast<size_t>(spb)] ? 0.5 : -0.5;
  return x;
}

const std::string kNormalCdr =
    " (CDR_PARM_DELTA 0.2) (CDR_PARM_ALPHA 0.02) (CDR_PARM_LOCK 64) (CDR_PARM_LOCTOL 0.5) "
    "(CDR_PARM_LOCLEN 16)";

}  // namespace

// Each model numbers the dumps of its DFE stages from 0, in one count for the chain, whatever
// other models do meanwhile; AMI_Init once more on its handle starts the count again, and the
// dumps that follow are those of a new model.
TEST(TDFETest, DumpsAreNumberedPerModelAndAgainAfterReInit) {
  namespace fs = std::filesystem;
  TempDir dirA, dirB;
  const auto text = [](const std::string& dir) {
    std::string s = "(rx (MDL_SUB_MODS \"DFE DFE2\")";
    for (const std::string name : {"DFE", "DFE2"})
      s += " (" + name + "_PARM_MODE MODE_DFE_ONLY) (" + name + "_PARM_NTAP 2) (" + name +
           "_PARM_GAIN 0.01) (" + name + "_PARM_MODU MOD_TYPE_NRZ) (" + name +
           "_PARM_LEVEL 1) (" + name + "_PARM_OUPT " + dir + "/adapt.txt)";
    s += ")";
    return std::vector<char>(s.c_str(), s.c_str() + s.size() + 1);
  };
  std::vector<char> textA = text(dirA.path), textB = text(dirB.path);
  const std::vector<double> x = pulseWave(symbols(200, {-1, 1}, 2));
  const auto init = [](std::vector<char>& params, void*& handle) {
    std::vector<double> column(256, 0.0);
    column[8] = 1.0 / kStep;
    char* out = nullptr;
    char* msg = nullptr;
    ::testing::internal::CaptureStdout();
    const long rc = AMI_Init(column.data(), 256, 0, kStep, kBit, params.data(), &out, &handle,
                             &msg);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 1) << (msg ? msg : "");
    return rc;
  };
  const auto block = [&x](void* handle, int b) {
    std::vector<double> y(x.begin() + b * 3200, x.begin() + (b + 1) * 3200);
    std::vector<double> clocks(3200 / kSpb + 8, 0.0);
    return AMI_GetWave(y.data(), 3200, clocks.data(), nullptr, handle);
  };
  const auto files = [](const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto signals = [](const std::string& file) {
    TRawReader reader(file, nullptr);
    std::vector<std::vector<double> > y;
    for (size_t i = 0; i < reader.mSigNames.size(); ++i)
      y.emplace_back(reader.mYData[i], reader.mYData[i] + reader.mNumPnts);
    return y;
  };

  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(init(textA, a), 1);
  ASSERT_EQ(init(textB, b), 1);
  ASSERT_EQ(block(a, 0), 1);
  ASSERT_EQ(block(b, 0), 1);
  ASSERT_EQ(block(a, 1), 1);
  EXPECT_EQ(files(dirA.path), (std::vector<std::string>{"DFE2_Adpt001.raw", "DFE2_Adpt003.raw",
                                                         "DFE_Adpt000.raw", "DFE_Adpt002.raw"}));
  EXPECT_EQ(files(dirB.path), (std::vector<std::string>{"DFE2_Adpt001.raw", "DFE_Adpt000.raw"}));
  EXPECT_EQ(dfeOf(a)->getDumpCount(), 4);

  // Once more on the same handle: a new simulation, numbered as a new model's.
  for (const std::string& name : files(dirA.path)) fs::remove(dirA.file(name));
  void* again = a;
  ASSERT_EQ(init(textA, again), 1);
  ASSERT_EQ(again, a);
  EXPECT_EQ(dfeOf(a)->getDumpCount(), 0);
  ASSERT_EQ(block(a, 0), 1);
  EXPECT_EQ(files(dirA.path), (std::vector<std::string>{"DFE2_Adpt001.raw", "DFE_Adpt000.raw"}));
  for (const std::string name : {"DFE2_Adpt001.raw", "DFE_Adpt000.raw"})
    EXPECT_EQ(signals(dirA.file(name)), signals(dirB.file(name))) << name;
  EXPECT_EQ(AMI_Close(a), 1);
  EXPECT_EQ(AMI_Close(b), 1);
}

// A clean channel at few samples per bit, with the clock recovery's normal settings (100 ps
// bits): at 1 sample per bit no edge lies between two decisions and AMI_Init refuses, naming
// the samples per bit and the least the recovery takes (also at 1.5); from 2 on every bit gets
// a clock time, whether the host cuts the wave into one-sample blocks or hands it whole. By the
// closed form of the clean eye, bit j's centre lies at (j + 1/2) spb samples: the decision of
// bit j is taken at that centre rounded up to a sample, or at the sample before it, and its clock
// time is that sample's time less half a bit. The decided bits are the PRBS sent, and with the
// level at the amplitude the taps stay 0: the output is the input.
TEST(TDFETest, EveryBitGetsAClockTimeFromTwoSamplesPerBit) {
  const double bit = 100e-12;
  const std::string params = "(rx (MDL_SUB_MODS DFE) (DFE_PARM_MODU MOD_TYPE_NRZ) "
                             "(DFE_PARM_LEVEL 0.5) (DFE_PARM_NTAP 4) (DFE_PARM_GAIN 0.05) "
                             "(DFE_PARM_NAVE 16)" + kNormalCdr + ")";
  const size_t numBits = 3000;
  const std::vector<int> sent = prbs7(numBits);
  for (const char* ratio : {"1", "1.5"}) {
    SCOPED_TRACE(ratio);
    const double dt = bit / std::stod(ratio);
    const DfeHostRun r = runDfeHost(params, std::vector<double>(64, 0.5), dt, bit, 64);
    EXPECT_EQ(r.rc, 0);
    const std::vector<std::string> lines = {
        std::string("E[000]: DFE: a bit time of 1e-10 s at a sample interval of ") +
            (std::string(ratio) == "1" ? "1e-10 s gives 1 sample" : "6.66667e-11 s gives 1.5 samples") +
            " per bit; its clock recovery (DFE_PARM_MODE MODE_DFE_CDR) takes at least 2, a sample "
            "at the edge between two decisions (MODE_DFE_ONLY decides without one)",
        "E[021]: Required Config setting MDL_BIT_TIME is not set or invalid.",
        "E[021]: Required Config setting MDL_SAMP_INT is not set or invalid."};
    EXPECT_EQ(r.lines, lines);
  }
  for (int spb : {2, 3, 4, 8, 32}) {
    SCOPED_TRACE(spb);
    const double dt = bit / spb;
    const std::vector<double> x = cleanWave(sent, spb);
    const DfeHostRun whole = runDfeHost(params, x, dt, bit, x.size());
    ASSERT_EQ(whole.rc, 1);
    EXPECT_TRUE(whole.lines.empty()) << whole.lines[0];
    EXPECT_TRUE(whole.blocksOk);
    ASSERT_EQ(whole.clocks.size(), numBits);
    ASSERT_EQ(whole.decided.size(), numBits);
    for (size_t j = 0; j < numBits; ++j) {
      const long long centre = static_cast<long long>(std::ceil((j + 0.5) * spb));
      ASSERT_GE(whole.decided[j], centre - 1) << j;
      ASSERT_LE(whole.decided[j], centre) << j;
      ASSERT_NEAR(whole.clocks[j], whole.decided[j] * dt - bit / 2, 1e-9 * dt) << j;
      if (j > 0) {
        ASSERT_GT(whole.clocks[j], whole.clocks[j - 1]) << j;
      }
    }
    EXPECT_EQ(whole.bits, sent);
    EXPECT_EQ(whole.out, x);
    const DfeHostRun single = runDfeHost(params, x, dt, bit, 1);
    EXPECT_TRUE(single.blocksOk);
    EXPECT_EQ(single.clocks, whole.clocks);
    EXPECT_EQ(single.decided, whole.decided);
    EXPECT_EQ(single.bits, whole.bits);
    EXPECT_EQ(single.out, whole.out);
  }
}

// Without a clock recovery the decisions keep a fixed phase, the first sample at or after each
// bit's centre (j + 1/2) spb, and one sample per bit works too: a decision and the next edge
// then share a sample, the decision first. The feedback of a decision holds from the sample
// after the next edge's, so the pulse (main cursor 1, post-cursors 0.35, -0.15, 0.08, one per
// bit) reaches the stage one sample late: bit j over samples j spb + 1 ... (j + 1) spb. With
// the taps set to the post-cursors the output holds the bits alone, every sample; the host's
// clock + bit/2 is each decision's sample; one-sample blocks give the same.
// (A sample interval of 2^-40 s and bits of whole samples, both written exactly: the edges
// then fall on samples exactly.)
TEST(TDFETest, WithoutClockRecoveryOneSamplePerBitWorks) {
  const double dt = kStep;
  const double cursors[] = {1.0, 0.35, -0.15, 0.08};
  const size_t numBits = 2000;
  std::vector<int> sent = prbs7(numBits);
  std::vector<double> a(numBits);
  for (size_t j = 0; j < numBits; ++j) a[j] = j < 3 ? 0.0 : (sent[j] ? 1.0 : -1.0);
  for (int spb : {1, 2, 3, 5}) {
    SCOPED_TRACE(spb);
    const double bit = spb * dt;
    char bitText[64];
    std::snprintf(bitText, sizeof bitText, "%.40g", bit);
    const std::string params = std::string("(rx (MDL_SUB_MODS DFE) (MDL_SAMP_INT ") + kStepText +
                               ") (MDL_BIT_TIME " + bitText +
                               ") (DFE_PARM_MODE MODE_DFE_ONLY) (DFE_PARM_MODU MOD_TYPE_NRZ) "
                               "(DFE_PARM_LEVEL 1) (DFE_PARM_TAPS 0.35,-0.15,0.08))";
    std::vector<double> x(numBits * spb + 1, 0.0);
    for (size_t k = 1; k < x.size(); ++k)
      for (size_t i = 0; i < 4; ++i)
        if ((k - 1) / spb >= i) x[k] += cursors[i] * a[(k - 1) / spb - i];
    const DfeHostRun whole = runDfeHost(params, x, dt, bit, x.size());
    ASSERT_EQ(whole.rc, 1);
    EXPECT_TRUE(whole.lines.empty()) << whole.lines[0];
    std::vector<long long> centres;
    for (size_t j = 0;; ++j) {
      const long long k = static_cast<long long>(std::ceil((j + 0.5) * spb));
      if (k >= static_cast<long long>(x.size())) break;
      centres.push_back(k);
    }
    EXPECT_EQ(whole.decided, centres);
    ASSERT_EQ(whole.clocks.size(), centres.size());
    for (size_t j = 0; j < centres.size(); ++j)
      ASSERT_NEAR(whole.clocks[j], centres[j] * dt - bit / 2, 1e-9 * dt) << j;
    EXPECT_EQ(whole.out[0], 0.0);
    for (size_t k = 1; k < x.size(); ++k)
      ASSERT_NEAR(whole.out[k], a[(k - 1) / spb], 1e-12) << k;
    std::vector<int> bits;
    for (size_t j = 3; j < centres.size(); ++j) bits.push_back(sent[j]);
    ASSERT_GE(whole.bits.size(), 3u);
    EXPECT_EQ(std::vector<int>(whole.bits.begin() + 3, whole.bits.end()), bits);
    const DfeHostRun single = runDfeHost(params, x, dt, bit, 1);
    EXPECT_EQ(single.clocks, whole.clocks);
    EXPECT_EQ(single.out, whole.out);
  }
}

// The stage decides on the model's time base (MDL_SAMP_INT and MDL_BIT_TIME, 6 digits unless
// the string gives them) but the host reads its clock times on its own: each is the host's
// time of the sample the decision used, k times the host's sample interval, less half the
// host's bit time. Over 60,000 bits the model's rounded sample interval of 28 Gb/s at 32
// samples per bit (1.11607e-12 s for 1.116071428...e-12 s) would put the last ones 2.5 samples
// off; a bit time or a sample interval that the string sets apart from the host's as well.
TEST(TDFETest, ClockTimesFollowTheHostsSampleIntervalAndBitTime) {
  struct Case {
    const char* what;
    std::string keys;
    double dt, bit;  // the host's
  };
  const double bit28 = 1.0 / 28e9;
  const std::vector<Case> cases = {
      {"the model's texts rounded", "", bit28 / 32, bit28},
      {"a model bit time of its own", " (MDL_BIT_TIME 100.5e-12)", 3.125e-12, 100e-12},
      {"a model sample interval of its own", " (MDL_SAMP_INT 3.1251e-12)", 3.125e-12, 100e-12},
  };
  const size_t numBits = 60000, blockBits = 1024;
  const std::vector<int> sent = prbs7(numBits);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int spb = static_cast<int>(std::lround(c.bit / c.dt));
    const std::vector<double> x = cleanWave(sent, spb);
    for (const char* mode : {"MODE_DFE_ONLY", "MODE_DFE_CDR"}) {
      SCOPED_TRACE(mode);
      const std::string params =
          "(rx (MDL_SUB_MODS DFE)" + c.keys + " (DFE_PARM_MODE " + mode +
          ") (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_LEVEL 0.5)" +
          (std::string(mode) == "MODE_DFE_CDR" ? kNormalCdr : std::string()) + ")";
      const DfeHostRun r = runDfeHost(params, x, c.dt, c.bit, blockBits * spb);
      ASSERT_EQ(r.rc, 1);
      EXPECT_TRUE(r.lines.empty()) << r.lines[0];
      // Decisions that come faster than the host's bits wait for room: the first ones match.
      ASSERT_GT(r.clocks.size(), numBits - 1100);
      ASSERT_LE(r.clocks.size(), r.decided.size());
      EXPECT_GT(r.decided.back(), static_cast<long long>(x.size()) - 2 * spb);
      for (size_t j = 0; j < r.clocks.size(); ++j)
        ASSERT_NEAR(r.clocks[j], r.decided[j] * c.dt - c.bit / 2, 1e-6 * c.dt) << j;
    }
  }
}

// The DFE's and clock recovery's keys through the entry points: each string gives its lines
// (every W, E and F line of msg, in order), its return and the values the stage uses. Taps
// split at commas and at white space alike; a key that the mode or the tap source leaves
// without effect is named with the one that wins; an enumerated value outside its list is
// refused naming key, value and list (in any case it reads); a switch that is neither true nor
// false is named with what it reads as. Correct strings give no line.
TEST(TDFETest, KeysThroughTheEntryPoints) {
  const double dt = 3.125e-12, bit = 100e-12;
  const std::string pulse = std::string(STAGES_TEST_DATA) + "/dfe_pulse.csv";
  const std::string cdr = kNormalCdr;
  const std::string nrz = " (DFE_PARM_MODU MOD_TYPE_NRZ)";
  const auto ignored = [](const std::string& key, const std::string& value,
                          const std::string& why) {
    return "W[000]: DFE: " + key + " value \"" + value + "\" is ignored: " + why;
  };
  const std::string cdrOnly = "DFE_PARM_MODE MODE_CDR_ONLY feeds no decision back";
  const std::string fixed = "the taps DFE_PARM_TAPS sets are fixed and do not adapt";
  const std::string noCdr = "DFE_PARM_MODE MODE_DFE_ONLY runs no clock recovery";
  const auto refused = [](const std::string& key, const std::string& value,
                          const std::string& list) {
    return std::vector<std::string>{
        "E[000]: DFE: " + key + " value \"" + value + "\" cannot be used: the " + list,
        "F[021]: Required Config setting " + key + " is not set or invalid."};
  };
  const std::string modes = "mode is MODE_DFE_ONLY, MODE_CDR_ONLY or MODE_DFE_CDR, in any case";
  const std::string mods =
      "modulation is MOD_TYPE_NRZ, MOD_TYPE_DUO_BINARY or MOD_TYPE_PAM4, in any case";
  const auto neither = [](const std::string& key, const std::string& value) {
    return "W[000]: DFE: " + key + " value \"" + value +
           "\" is neither true (T, Y or 1 first) nor false (F, N or 0 first): it reads as false";
  };
  enum Out { EQUALISED, BITS };
  struct Case {
    const char* what;
    std::string keys;
    std::vector<std::string> lines;
    std::vector<double> taps;  // the taps used (when the model stands)
    bool adapt;
    int mode;
    bool clocks;  // clock times come
    Out out;
  };
  const int dfeCdr = TDFE::MODE_DFE_CDR, dfeOnly = TDFE::MODE_DFE_ONLY;
  const int cdrMode = TDFE::MODE_CDR_ONLY;
  const std::vector<double> three = {0.1, 0.05, 0.02};
  const std::vector<Case> cases = {
      {"taps in a comma list", nrz + " (DFE_PARM_TAPS \"0.1,0.05,0.02\")" + cdr, {}, three,
       false, dfeCdr, true, EQUALISED},
      {"taps apart by blanks", nrz + " (DFE_PARM_TAPS \"0.1 0.05 0.02\")" + cdr, {}, three,
       false, dfeCdr, true, EQUALISED},
      {"taps apart by tabs and a line break",
       nrz + " (DFE_PARM_TAPS \"0.1\t0.05\n\t0.02\")" + cdr, {}, three, false, dfeCdr, true,
       EQUALISED},
      {"taps apart by commas and blanks", nrz + " (DFE_PARM_TAPS \" 0.1 , 0.05  0.02 \")" + cdr,
       {}, three, false, dfeCdr, true, EQUALISED},
      {"an empty tap between two commas", nrz + " (DFE_PARM_TAPS \"0.1,,0.02\")" + cdr,
       {"E[021]: Required Config setting DFE_PARM_TAPS is not set or invalid.",
        "E[000]: AMI_Init failed: DFE: DFE_PARM_TAPS value \"0.1,,0.02\": its item \"\" does "
        "not read as a number"},
       {}, false, dfeCdr, false, EQUALISED},
      {"fixed taps with a count, a gain and averages",
       nrz + " (DFE_PARM_TAPS \"0.1,0.05\") (DFE_PARM_NTAP 4) (DFE_PARM_GAIN 0.05) "
             "(DFE_PARM_NAVE 16)" + cdr,
       {ignored("DFE_PARM_NTAP", "4", "DFE_PARM_TAPS sets the taps, one per item"),
        ignored("DFE_PARM_GAIN", "0.05", fixed), ignored("DFE_PARM_NAVE", "16", fixed)},
       {0.1, 0.05}, false, dfeCdr, true, EQUALISED},
      {"fixed taps with the gain at its default", nrz + " (DFE_PARM_TAPS 0.1) (DFE_PARM_GAIN 0.0)" + cdr,
       {ignored("DFE_PARM_GAIN", "0.0", fixed)}, {0.1}, false, dfeCdr, true, EQUALISED},
      {"a pulse response and taps",
       nrz + " (DFE_PARM_PULS " + pulse + ") (DFE_PARM_NTAP 2) (DFE_PARM_TAPS 0.3) "
             "(DFE_PARM_GAIN 0.01)" + cdr,
       {ignored("DFE_PARM_TAPS", "0.3", "DFE_PARM_PULS sets the taps, from its pulse response"),
        ignored("DFE_PARM_GAIN", "0.01",
                "the taps DFE_PARM_PULS sets are fixed and do not adapt")},
       {0.3625, 17.0 / 120.0}, false, dfeCdr, true, EQUALISED},
      {"adapting taps", nrz + " (DFE_PARM_NTAP 2) (DFE_PARM_GAIN 0.01) (DFE_PARM_NAVE 8)" + cdr,
       {}, {0.0, 0.0}, true, dfeCdr, true, EQUALISED},
      {"feedback keys of a clock recovery only",
       nrz + " (DFE_PARM_MODE MODE_CDR_ONLY) (DFE_PARM_TAPS \"0.1,0.05\") (DFE_PARM_NTAP 4) "
             "(DFE_PARM_GAIN 0.05) (DFE_PARM_NAVE 16) (DFE_PARM_LEVEL 0.3)" + cdr,
       {ignored("DFE_PARM_TAPS", "0.1,0.05", cdrOnly), ignored("DFE_PARM_NTAP", "4", cdrOnly),
        ignored("DFE_PARM_GAIN", "0.05", cdrOnly), ignored("DFE_PARM_NAVE", "16", cdrOnly),
        ignored("DFE_PARM_LEVEL", "0.3",
                "DFE_PARM_MODE MODE_CDR_ONLY slices NRZ at 0 and feeds no decision back")},
       {0.1, 0.05}, false, cdrMode, true, EQUALISED},
      {"the level of PAM4 slicing in a clock recovery only",
       " (DFE_PARM_MODE MODE_CDR_ONLY) (DFE_PARM_MODU MOD_TYPE_PAM4) (DFE_PARM_LEVEL 0.9)" + cdr,
       {}, {}, true, cdrMode, true, EQUALISED},
      {"clock recovery keys without a clock recovery",
       nrz + " (DFE_PARM_MODE MODE_DFE_ONLY) (DFE_PARM_TAPS 0.1)" + cdr,
       {ignored("CDR_PARM_DELTA", "0.2", noCdr), ignored("CDR_PARM_ALPHA", "0.02", noCdr),
        ignored("CDR_PARM_LOCK", "64", noCdr), ignored("CDR_PARM_LOCTOL", "0.5", noCdr),
        ignored("CDR_PARM_LOCLEN", "16", noCdr)},
       {0.1}, false, dfeOnly, true, EQUALISED},
      {"a mode in lower case", nrz + " (DFE_PARM_MODE mode_dfe_only) (DFE_PARM_TAPS 0.1)", {},
       {0.1}, false, dfeOnly, true, EQUALISED},
      {"an unknown mode", nrz + " (DFE_PARM_MODE MODE_DFE)" + cdr,
       refused("DFE_PARM_MODE", "MODE_DFE", modes), {}, false, dfeCdr, false, EQUALISED},
      {"a modulation in lower case", " (DFE_PARM_MODU mod_type_duo_binary)" + cdr, {}, {},
       true, dfeCdr, true, EQUALISED},
      {"an unknown modulation", " (DFE_PARM_MODU PAM4)" + cdr,
       refused("DFE_PARM_MODU", "PAM4", mods), {}, false, dfeCdr, false, EQUALISED},
      {"no modulation", cdr,
       {"E[000]: DFE: DFE_PARM_MODU is not given: the " + mods,
        "F[021]: Required Config setting DFE_PARM_MODU is not set or invalid."},
       {}, false, dfeCdr, false, EQUALISED},
      {"a clock switch that is neither", nrz + " (DFE_PARM_GCLK On)" + cdr,
       {neither("DFE_PARM_GCLK", "On")}, {}, true, dfeCdr, false, EQUALISED},
      {"a clock switch on", nrz + " (DFE_PARM_GCLK yes)" + cdr, {}, {}, true, dfeCdr, true,
       EQUALISED},
      {"a clock switch off", nrz + " (DFE_PARM_GCLK 0)" + cdr, {}, {}, true, dfeCdr, false,
       EQUALISED},
      {"a bit switch that is neither", nrz + " (DFE_PARM_BOPT enabled)" + cdr,
       {neither("DFE_PARM_BOPT", "enabled")}, {}, true, dfeCdr, true, EQUALISED},
      {"a bit switch on", nrz + " (DFE_PARM_BOPT True)" + cdr, {}, {}, true, dfeCdr, true, BITS},
      {"the example receiver's keys",
       " (DFE_PARM_MODE MODE_DFE_CDR) (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_LEVEL 0.3) "
       "(DFE_PARM_NTAP 4) (DFE_PARM_GAIN 0.05) (DFE_PARM_NAVE 16)" + cdr,
       {}, {0, 0, 0, 0}, true, dfeCdr, true, EQUALISED},
  };
  const std::vector<double> x = cleanWave(prbs7(300), 32);
  std::vector<double> commaOut;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DfeHostRun r = runDfeHost("(rx (MDL_SUB_MODS DFE)" + c.keys + ")", x, dt, bit, 1000);
    EXPECT_EQ(r.lines, c.lines);
    bool refusal = false;
    for (const std::string& line : c.lines) refusal = refusal || line[0] != 'W';
    EXPECT_EQ(r.rc, refusal ? 0 : 1);
    if (r.rc != 1) continue;
    EXPECT_TRUE(r.blocksOk);
    ASSERT_EQ(r.taps.size(), c.taps.size());
    for (size_t i = 0; i < c.taps.size(); ++i) EXPECT_NEAR(r.taps[i], c.taps[i], 1e-12) << i;
    EXPECT_EQ(r.adapt, c.adapt);
    EXPECT_EQ(r.mode, c.mode);
    EXPECT_EQ(r.clocks.empty(), !c.clocks);
    if (c.clocks) {
      EXPECT_GT(r.clocks.size(), 290u);
    }
    bool bitsOnly = true;
    for (double v : r.out) bitsOnly = bitsOnly && (v == 0.5 || v == -0.5);
    bool unchanged = r.out == x;
    EXPECT_EQ(bitsOnly && !unchanged, c.out == BITS);
    // The three spellings of the same taps give the same bits.
    if (c.taps == three) {
      if (commaOut.empty()) commaOut = r.out;
      EXPECT_EQ(r.out, commaOut);
      EXPECT_NE(r.out, x);
    }
  }
}
