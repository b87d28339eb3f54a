// Settings that stages used to read first in AMI_GetWave, and cells of the tables they read,
// through the entry points as a host calls them: AMI_Init refuses what the chain cannot use
// (return 0) with lines in msg that name the key and the value, or the file and the cell; a
// correct string or table gives no warning or error line at all, and AMI_GetWave then runs.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "StageTestSupport.h"
#include "TCTLE.h"
#include "TDFE.h"
#include "TEncDecUtil.h"
#include "TFFE.h"
#include "TFFEOpt.h"
#include "TPTH.h"
#include "TSpice.h"

namespace {

const double kStep = 3.125e-12;
const double kBit = 100e-12;

// The clock recovery's keys, each replaceable.
std::string cdrKeys(const std::string& delta = "0.2", const std::string& alpha = "0.02",
                    const std::string& lock = "16", const std::string& tol = "0.5",
                    const std::string& len = "8") {
  std::string keys;
  const std::pair<const char*, std::string> items[] = {{"CDR_PARM_DELTA", delta},
                                                       {"CDR_PARM_ALPHA", alpha},
                                                       {"CDR_PARM_LOCK", lock},
                                                       {"CDR_PARM_LOCTOL", tol},
                                                       {"CDR_PARM_LOCLEN", len}};
  for (const auto& item : items)
    if (!item.second.empty()) keys += std::string(" (") + item.first + " " + item.second + ")";
  return keys;
}

const std::string kDfe = " (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_NTAP 2) (DFE_PARM_GAIN 0.01)";

// The W, E and F lines of a msg, in order, with the folder of the test's files as $D.
std::vector<std::string> complaints(const std::string& msg, const std::string& dir) {
  std::vector<std::string> lines;
  std::istringstream in(msg);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || (line[0] != 'W' && line[0] != 'E' && line[0] != 'F')) continue;
    for (size_t at = line.find(dir); at != std::string::npos; at = line.find(dir, at + 2))
      line.replace(at, dir.size(), "$D");
    lines.push_back(line);
  }
  return lines;
}

std::string replaced(std::string text, const std::string& mark, const std::string& value) {
  for (size_t at = text.find(mark); at != std::string::npos;
       at = text.find(mark, at + value.size()))
    text.replace(at, mark.size(), value);
  return text;
}

// A frequency table that ends with its response still above a tenth of its peak is continued
// above its last row, which one line says (at the frequency, unless the table is encrypted).
std::string continuedAbove(const std::string& table, const std::string& at) {
  const bool sealed = table.find(".ENS") != std::string::npos;
  return std::string("W[000]: CTLE CTLE: the ") + (sealed ? "encrypted " : "") +
         "frequency table " + table + " ends" + (sealed ? "" : " at " + at + " Hz") +
         " with its response still above a tenth of its peak: above its last row it is "
         "continued with its last rows' slope and delay and rolled off to nothing by twice its "
         "last frequency (or half the sampling rate); the taps follow the continuation as "
         "closely as causal taps can";
}

struct Case {
  const char* name;
  std::string params;  // "$D" stands for the folder of the test's files
  std::vector<std::string> lines;  // every W, E and F line of msg
  bool runsOff = false;  // the clock recovery loses the bits' timing: the AMI_GetWave fails
};

class InitChecks : public ::testing::Test {
protected:
  void SetUp() override {
    // The stage types register themselves from their own sources, which a prototype of each
    // links in.
    KRV::TCTLE ctle;
    KRV::TDFE dfe;
    KRV::TFFE ffe;
    KRV::TFFEOpt opt;
    KRV::TPTH pth;
    KRV::TSpice spice;
    setenv(KRV::TEncDecUtil::sPassPhraseVar, "init-checks-phrase", 1);
  }
  void TearDown() override { unsetenv(KRV::TEncDecUtil::sPassPhraseVar); }

  void seal(const std::string& plain, const std::string& sealed) const {
    ASSERT_TRUE(KRV::TEncDecUtil::encryptFileToFile(mDir.file(plain), mDir.file(sealed),
                                                    "init-checks-phrase"));
  }

  // Each case through AMI_Init; one that AMI_Init accepts also through a first AMI_GetWave of
  // a wave that toggles every bit.
  void runAll(const std::vector<Case>& cases) const {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<double> column(512, 0.0);
      column[64] = 1.0;
      ::testing::internal::CaptureStdout();
      const InitCall r = initModel(replaced(c.params, "$D", mDir.path), column, kStep, kBit);
      ::testing::internal::GetCapturedStdout();
      EXPECT_EQ(complaints(r.msg, mDir.path), c.lines) << r.msg;
      // What an encrypted table holds is never shown.
      if (c.params.find(".ENS") != std::string::npos) {
        EXPECT_EQ(r.msg.find("SECRET"), std::string::npos) << r.msg;
      }
      bool refused = false;
      for (const std::string& line : c.lines) refused = refused || line[0] != 'W';
      EXPECT_EQ(r.rc, refused ? 0 : 1) << r.msg;
      if (r.rc != 1) {
        EXPECT_EQ(r.handle, nullptr);
        continue;
      }
      std::vector<double> wave(3200), clocks(128);
      for (size_t i = 0; i < wave.size(); ++i) wave[i] = (i / 32) % 2 ? 0.5 : -0.5;
      ::testing::internal::CaptureStdout();
      EXPECT_EQ(AMI_GetWave(wave.data(), static_cast<long>(wave.size()), clocks.data(), nullptr,
                            r.handle),
                c.runsOff ? 0 : 1);
      ::testing::internal::GetCapturedStdout();
      for (double v : wave) ASSERT_TRUE(std::isfinite(v));
      EXPECT_EQ(AMI_Close(r.handle), 1);
    }
  }

  TempDir mDir;
};

// The clock recovery's step, scalar and tolerance, and the DFE's gain: missing where they have
// no default, no number, or a number the loop cannot use.
TEST_F(InitChecks, ClockRecoveryAndFeedbackGain) {
  const std::string head = "(rx (MDL_SUB_MODS DFE)" + kDfe;
  const auto refused = [](const std::string& key, const std::string& why) {
    return std::vector<std::string>{"E[000]: CDR: " + key + " value " + why,
                                    "F[021]: Required Config setting " + key +
                                        " is not set or invalid."};
  };
  const auto unread = [](const std::string& key, const std::string& what) {
    return std::vector<std::string>{
        "E[021]: Required Config setting " + key + " is not set or invalid.",
        "E[000]: AMI_Init failed: CDR: " + key + " " + what};
  };
  const std::string step = "cannot be used: the correction step must lie above 0 ps and below "
                           "the bit time, 100 ps";
  runAll({
      {"a sound clock recovery", head + cdrKeys() + ")", {}},
      // A step just below the bit time is accepted, and said to lie outside the range in which
      // the loop keeps one decision per bit; its unit interval runs off at the first transition
      // (it was accepted in silence, and the AMI_GetWave returned 1).
      {"a step given", head + cdrKeys("99.5") + ")",
       {"W[000]: CDR: CDR_PARM_DELTA 99.5 (99.5 % of the bit time) lies outside the range "
        "measured to keep one decision per bit at 32 samples per bit once the loop has pulled in "
        "(after its first 1500 decisions; an RC channel and raised-cosine eyes, NRZ, duobinary "
        "and PAM4, frequency offsets up to 1000 ppm): CDR_PARM_DELTA 0.1 to 5 ps (0.1 to 5 % of "
        "the bit time) and CDR_PARM_ALPHA 0.005 to 0.07; outside it the clock recovery can decide "
        "bits twice or skip them"},
       true},
      {"no step", head + cdrKeys("") + ")",
       unread("CDR_PARM_DELTA", "is not set; it takes a number")},
      {"a step that is no number", head + cdrKeys("fast") + ")",
       unread("CDR_PARM_DELTA", "value \"fast\" does not read as a number")},
      {"a step of 0", head + cdrKeys("0") + ")", refused("CDR_PARM_DELTA", "\"0\" " + step)},
      {"a negative step", head + cdrKeys("-0.2") + ")",
       refused("CDR_PARM_DELTA", "\"-0.2\" " + step)},
      {"a step of a bit time", head + cdrKeys("100") + ")",
       refused("CDR_PARM_DELTA", "\"100\" " + step)},
      {"no scalar", head + cdrKeys("0.2", "") + ")",
       unread("CDR_PARM_ALPHA", "is not set; it takes a number")},
      {"a scalar that is no number", head + cdrKeys("0.2", "a") + ")",
       unread("CDR_PARM_ALPHA", "value \"a\" does not read as a number")},
      {"a negative scalar", head + cdrKeys("0.2", "-0.02") + ")",
       refused("CDR_PARM_ALPHA", "\"-0.02\" cannot be used: a negative scalar drives the loop's "
                                 "integral term away from lock")},
      {"no tolerance", head + cdrKeys("0.2", "0.02", "16", "") + ")",
       unread("CDR_PARM_LOCTOL", "is not set; it takes a number")},
      {"a tolerance that is no number", head + cdrKeys("0.2", "0.02", "16", "half") + ")",
       unread("CDR_PARM_LOCTOL", "value \"half\" does not read as a number")},
      {"a tolerance of 0", head + cdrKeys("0.2", "0.02", "16", "0") + ")",
       refused("CDR_PARM_LOCTOL", "\"0\" cannot be used: the lock check passes only within a "
                                  "tolerance above 0")},
      {"a negative lock window", head + cdrKeys("0.2", "0.02", "-16") + ")",
       refused("CDR_PARM_LOCK", "\"-16\" cannot be used: the lock check takes 1 to 1000000 unit "
                                "intervals")},
      {"a negative sustain window", head + cdrKeys("0.2", "0.02", "16", "0.5", "-8") + ")",
       refused("CDR_PARM_LOCLEN", "\"-8\" cannot be used: the lock sustain window takes 0 to "
                                  "1000000 checks")},
      // The gain has a default; where the taps are fixed it is not read.
      {"no gain", "(rx (MDL_SUB_MODS DFE) (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_NTAP 2)" +
                      cdrKeys() + ")",
       {}},
      {"a gain that is no number",
       "(rx (MDL_SUB_MODS DFE) (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_NTAP 2) (DFE_PARM_GAIN "
       "much)" + cdrKeys() + ")",
       {"E[021]: Required Config setting DFE_PARM_GAIN is not set or invalid.",
        "E[000]: AMI_Init failed: DFE: DFE_PARM_GAIN value \"much\" does not read as a number"}},
      {"a negative gain",
       "(rx (MDL_SUB_MODS DFE) (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_NTAP 2) (DFE_PARM_GAIN "
       "-0.01)" + cdrKeys() + ")",
       {"E[000]: DFE: DFE_PARM_GAIN value \"-0.01\" cannot be used: a negative gain drives the "
        "taps away from the channel's cursors",
        "F[021]: Required Config setting DFE_PARM_GAIN is not set or invalid."}},
      {"a gain of fixed taps",
       "(rx (MDL_SUB_MODS DFE) (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_TAPS 0.1) (DFE_PARM_GAIN "
       "-0.01)" + cdrKeys() + ")",
       {"W[000]: DFE: DFE_PARM_GAIN value \"-0.01\" is ignored: the taps DFE_PARM_TAPS sets are "
        "fixed and do not adapt"}},
  });
}

// The other stages of a chain with a DFE, whose values only the first AMI_GetWave read: the
// path stage's levels, the adaptive CTLE's walk and the SPICE stage's files.
TEST_F(InitChecks, StagesInFrontOfADfe) {
  const std::string dfe = kDfe + cdrKeys();
  const std::string adaptive =
      " (CTLE_PARM_MODE CTLEADP) (CTLE_PARM_TYPE CTLE_DATA_FILE) (CTLE_PARM_FILE \"" +
      std::string(STAGES_TEST_DATA) + "/ctle_fd_adapt.csv\") (CTLE_PARM_INDX 3)";
  const auto walk = [&](const std::string& lock, const std::string& tol, const std::string& avg,
                        const std::string& delay) {
    std::string keys = adaptive + " (CADP_FLT_INDX 0) (CADP_TAR_VOLT 0.2)";
    if (!lock.empty()) keys += " (CADP_NUM_LOCK " + lock + ")";
    keys += " (CADP_TOL_VOLT " + tol + ") (CADP_NUM_MAVG " + avg + ") (CADP_INIT_DLY " + delay +
            ")";
    return "(rx (MDL_SUB_MODS \"CTLE DFE\")" + keys + dfe + ")";
  };
  const auto refused = [](const std::string& stage, const std::string& key,
                          const std::string& why) {
    return std::vector<std::string>{"E[000]: " + stage + ": " + key + " value " + why,
                                    "E[021]: Required Config setting " + key +
                                        " is not set or invalid."};
  };
  const auto unread = [](const std::string& stage, const std::string& key,
                         const std::string& what) {
    return std::vector<std::string>{
        "E[021]: Required Config setting " + key + " is not set or invalid.",
        "E[000]: AMI_Init failed: " + stage + ": " + key + " " + what};
  };
  writeText(mDir.file("rc.cir"), ".subckt RCAMI inp inn outp outn\n.ends\n");
  const std::string spice = "(rx (MDL_SUB_MODS \"SPICE DFE\")";
  runAll({
      {"sound path levels",
       "(rx (MDL_SUB_MODS \"PTH DFE\") (PTH_AUTO_VOLH 0.4) (PTH_AUTO_VOLL -0.4) (PTH_COMP_VOLH "
       "0.3) (PTH_COMP_BAND 0.05)" + dfe + ")",
       {}},
      {"a target level that is no number",
       "(rx (MDL_SUB_MODS \"PTH DFE\") (PTH_AUTO_VOLH 0.4) (PTH_AUTO_VOLL low)" + dfe + ")",
       unread("PTH", "PTH_AUTO_VOLL", "value \"low\" does not read as a number")},
      {"a compression level that is no number",
       "(rx (MDL_SUB_MODS \"PTH DFE\") (PTH_COMP_VOLH 0.3) (PTH_COMP_BAND wide)" + dfe + ")",
       unread("PTH", "PTH_COMP_BAND", "value \"wide\" does not read as a number")},
      {"a level with a unit",
       "(rx (MDL_SUB_MODS \"PTH DFE\") (PTH_COMP_VOLH 0.3V)" + dfe + ")",
       {"W[000]: PTH: PTH_COMP_VOLH value \"0.3V\" reads as 0.3; the \"V\" after the number is "
        "ignored"}},
      {"a sound walk", walk("2", "0.01", "8", "4"),
       {continuedAbove(std::string(STAGES_TEST_DATA) + "/ctle_fd_adapt.csv", "5e+10")}},
      {"no stop count", walk("", "0.01", "8", "4"),
       unread("CADP", "CADP_NUM_LOCK", "is not set; it takes a whole number")},
      {"a stop count that is no number", walk("two", "0.01", "8", "4"),
       unread("CADP", "CADP_NUM_LOCK", "value \"two\" does not read as a whole number")},
      {"a negative stop count", walk("-1", "0.01", "8", "4"),
       refused("CADP", "CADP_NUM_LOCK", "\"-1\" cannot be used: the walk ends after that many "
                                        "unchanged windows, 0 or more")},
      {"a negative tolerance", walk("2", "-0.01", "8", "4"),
       refused("CADP", "CADP_TOL_VOLT", "\"-0.01\" cannot be used: a tolerance below 0 leaves no "
                                        "band about the target voltage")},
      {"a window of no bit", walk("2", "0.01", "0", "4"),
       refused("CADP", "CADP_NUM_MAVG", "\"0\" cannot be used: a window of the walk takes 1 bit "
                                        "or more")},
      {"a window beyond a response's bound", walk("2", "0.01", "200000", "4"),
       {"E[000]: CADP: the walk's window would be 6.4e+06 samples long, more than 4.1943e+06",
        "E[021]: Required Config setting CADP_NUM_MAVG is not set or invalid."}},
      {"a negative delay", walk("2", "0.01", "8", "-4"),
       refused("CADP", "CADP_INIT_DLY", "\"-4\" cannot be used: the walk skips 0 bits or more")},
      {"no circuit, subcircuit or simulator", spice + dfe + ")",
       {"E[000]: SPICE: SPICE_CKT_FILE is not set; no block can be simulated",
        "E[000]: SPICE: SPICE_SUB_NAME is not set; no block can be simulated",
        "E[000]: SPICE: SPICE_EXE_FILE is not set; no block can be simulated"}},
      {"a circuit and a simulator that are not there",
       spice + " (SPICE_CKT_FILE $D/none.cir) (SPICE_SUB_NAME RCAMI) (SPICE_EXE_FILE "
               "$D/nosim)" + dfe + ")",
       {"E[000]: SPICE: SPICE_CKT_FILE: the file $D/none.cir does not exist; no block can be "
        "simulated",
        "E[000]: SPICE: SPICE_EXE_FILE: the file $D/nosim does not exist; no block can be "
        "simulated"}},
  });
}

// Every candidate filter of an adaptive CTLE is set up in AMI_Init, in a linear chain and in
// front of a DFE: a table column the walk may choose that gives no filter refuses the model
// naming the candidate, its column and the table (it was left empty, passing the wave through
// unequalised if chosen, and both calls returned 1).
TEST_F(InitChecks, AdaptiveCandidates) {
  const std::string t = "0,3.125e-12,6.25e-12,9.375e-12";
  const auto table = [&](const std::string& third) {
    std::istringstream times(t), values(third);
    std::string out = "t,f1,f2,f3\n", time, value;
    const char* gains[][2] = {{"0", "0"}, {"0.5", "1"}, {"0", "0"}, {"0", "0"}};
    for (int row = 0; std::getline(times, time, ',') && std::getline(values, value, ','); ++row)
      out += time + "," + gains[row][0] + "," + gains[row][1] + "," + value + "\n";
    return out;
  };
  writeText(mDir.file("td.csv"), table("0,2,0,0"));
  writeText(mDir.file("td_sum.csv"), table("0,1e308,1e308,0"));
  writeText(mDir.file("fd.csv"),
            "Freq,dB_a,Ph_a,dB_b,Ph_b\n0,0,0,6,0\n1e9,-1,-10,5,-10\n2e9,-2,-20,4,-20\n");
  writeText(mDir.file("fd_big.csv"),
            "Freq,dB_a,Ph_a,dB_b,Ph_b\n0,0,0,6,0\n1e9,-1,-10,7000,-10\n2e9,-2,-20,4,-20\n");
  // Magnitudes of 1e308 that the transform cannot sum, in a table sealed as well: what it
  // holds is never shown.
  writeText(mDir.file("fd_huge.csv"),
            "Freq,Mag_a,Ph_a,Mag_b,Ph_b\n0,1,0,1e308,0\n1e9,0.9,-10,1e308,-10\n"
            "2e9,0.8,-20,1e308,-20\n");
  seal("fd_huge.csv", "fd_huge.ENS");
  const std::string dfe = kDfe + cdrKeys();
  const auto adaptive = [&](const std::string& chain, const std::string& file, int column,
                            int skip) {
    return "(rx (MDL_SUB_MODS \"" + chain +
           "\") (CTLE_PARM_MODE CTLEADP) (CTLE_PARM_TYPE CTLE_DATA_FILE) (CTLE_PARM_FILE $D/" +
           file + ") (CTLE_PARM_INDX " + std::to_string(column) + ") (CADP_FLT_INDX " +
           std::to_string(skip) +
           ") (CADP_NUM_LOCK 2) (CADP_TAR_VOLT 0.2) (CADP_TOL_VOLT 0.01) (CADP_NUM_MAVG 8) "
           "(CADP_INIT_DLY 4)" + (chain == "CTLE" ? std::string() : dfe) + ")";
  };
  const std::string sum = "E[000]: CTLE CTLE: the table $D/td_sum.csv holds values that are not "
                          "finite, or too large to sum; no response";
  const auto refused = [](const std::string& filter, const std::string& column,
                          const std::string& file) {
    return "E[000]: CADP: the candidate filter " + filter + " from column " + column +
           " (CTLE_PARM_INDX " + column + ") of the table $D/" + file +
           " cannot be set up; the walk may choose it: the adaptive CTLE is refused";
  };
  const std::string file = "E[021]: Required Config setting CTLE_PARM_FILE is not set or invalid.";
  runAll({
      {"a sound time table", adaptive("CTLE", "td.csv", 2, 9), {}},
      {"a sound time table before a DFE", adaptive("CTLE DFE", "td.csv", 2, 9), {}},
      {"a sound frequency table before a DFE", adaptive("CTLE DFE", "fd.csv", 1, 0),
       {continuedAbove("$D/fd.csv", "2e+09")}},
      {"a time column whose sum overflows", adaptive("CTLE", "td_sum.csv", 2, 9),
       {sum,
        "E[000]: CADP: the candidate filter 2 from column 3 (CTLE_PARM_INDX 3) of the table "
        "$D/td_sum.csv cannot be set up; the walk may choose it: the adaptive CTLE is refused",
        file}},
      {"the same before a DFE, the walk starting at filter 0",
       adaptive("CTLE DFE", "td_sum.csv", 1, 9), {sum, refused("2", "3", "td_sum.csv"), file}},
      {"a skip index on it: the first move may land there",
       adaptive("CTLE DFE", "td_sum.csv", 2, 3), {sum, refused("2", "3", "td_sum.csv"), file}},
      {"a frequency column whose magnitude overflows", adaptive("CTLE", "fd_big.csv", 1, 0),
       {continuedAbove("$D/fd_big.csv", "2e+09"),
        "E[000]: CTLE CTLE: the table $D/fd_big.csv gives a value that is not finite in row 2; "
        "no response",
        refused("1", "3", "fd_big.csv"), file}},
      {"a frequency column too large to transform", adaptive("CTLE", "fd_huge.csv", 1, 0),
       {continuedAbove("$D/fd_huge.csv", "2e+09"),
        "E[000]: CTLE CTLE: the table $D/fd_huge.csv holds magnitudes up to 1e+308, too large "
        "to transform without overflow; no response",
        refused("1", "3", "fd_huge.csv"), file}},
      {"the same sealed", adaptive("CTLE", "fd_huge.ENS", 1, 0),
       {continuedAbove("$D/fd_huge.ENS", ""),
        "E[000]: CTLE CTLE: the encrypted table $D/fd_huge.ENS holds magnitudes too large to "
        "transform without overflow; no response",
        refused("1", "3", "fd_huge.ENS"), file}},
      // The CTLE's own column is its own set-up's: no candidate is built.
      {"the CTLE's own column", adaptive("CTLE DFE", "td_sum.csv", 3, 9), {sum}},
  });
}

// A cell that does not read as a number in each table a stage reads, and the same table sound:
// the refusal names the key, the file, the cell's data row and column and, unless the table is
// encrypted, the text.
TEST_F(InitChecks, TableCells) {
  writeText(mDir.file("fd.csv"), "Freq,Mag,Ph\n0,1,0\n1e9,0.8,-0.5\n2e9,0.6,-1\n");
  writeText(mDir.file("fd_bad.csv"),
            "Freq,Mag,Ph\n0,1,0\n# a comment\n1e9,SECRET,-0.5\n2e9,0.6,-1\n");
  writeText(mDir.file("td_bad.csv"), "t,h\n0,0\n1e-12,1\n2e-12,x\n3e-12,0\n");
  seal("fd.csv", "fd.ENS");
  seal("fd_bad.csv", "fd_bad.ENS");
  const auto ctle = [](const std::string& file) {
    return "(rx (MDL_SUB_MODS CTLE) (CTLE_PARM_TYPE CTLE_DATA_FILE) (CTLE_PARM_FILE $D/" + file +
           ") (CTLE_PARM_INDX 1))";
  };
  writeText(mDir.file("preset.csv"), "DATA_RATE,FFE_PARM_POS1\n10,-0.1\n20,-0.2\n");
  writeText(mDir.file("preset_bad.csv"), "DATA_RATE,FFE_PARM_POS1\n10,-0.1\nSECRET,-0.2\n");
  seal("preset.csv", "preset.ENS");
  seal("preset_bad.csv", "preset_bad.ENS");
  const auto preset = [](const std::string& file) {
    return "(rx (MDL_SUB_MODS FFE) (MDL_IDX_FILE $D/" + file +
           ") (MDL_IDX_VALU -1) (DATA_RATE 15))";
  };
  const std::string chan = std::string(STAGES_TEST_DATA) + "/ffeopt_pulse.csv";
  std::ifstream in(chan);
  std::stringstream text;
  text << in.rdbuf();
  writeText(mDir.file("chan_bad.csv"), replaced(text.str(), "\n1.4e-11,0\n", "\n1.4e-11,O\n"));
  const auto opt = [](const std::string& file) {
    return "(rx (MDL_SUB_MODS FFEOPT) (AMI_FFEOPT_NPRE 1) (AMI_FFEOPT_NPOS 2) (AMI_FFEOPT_CHAN " +
           file + "))";
  };
  writeText(mDir.file("pulse_bad.csv"),
            "time,v\n0,0\n50e-12,0.2\n100e-12,1\n150e-12,0.5\n200e-12,?\n300e-12,0\n");
  const auto pulse = [](const std::string& file) {
    return "(rx (MDL_SUB_MODS DFE) (DFE_PARM_MODE MODE_DFE_ONLY) (DFE_PARM_MODU MOD_TYPE_NRZ) "
           "(DFE_PARM_NTAP 2) (DFE_PARM_PULS " + file + "))";
  };
  runAll({
      {"a sound frequency table", ctle("fd.csv"), {continuedAbove("$D/fd.csv", "2e+09")}},
      {"a frequency table's cell", ctle("fd_bad.csv"),
       {"E[000]: AMI_Init failed: CTLE: CTLE_PARM_FILE: the cell \"SECRET\" in data row 2, "
        "column 2 (\"Mag\") of the table $D/fd_bad.csv does not read as a number"}},
      {"a time table's cell", ctle("td_bad.csv"),
       {"E[000]: AMI_Init failed: CTLE: CTLE_PARM_FILE: the cell \"x\" in data row 3, column 2 "
        "(\"h\") of the table $D/td_bad.csv does not read as a number"}},
      {"a sound encrypted table", ctle("fd.ENS"), {continuedAbove("$D/fd.ENS", "")}},
      {"an encrypted table's cell", ctle("fd_bad.ENS"),
       {"E[000]: CTLE: CTLE_PARM_FILE: the cell in data row 2, column 2 of the encrypted table "
        "$D/fd_bad.ENS does not read as a number"}},
      {"a sound preset table", preset("preset.csv"), {}},
      {"a preset table's criterion cell", preset("preset_bad.csv"),
       {"F[000]: The preset table $D/preset_bad.csv (MDL_IDX_FILE) cannot be searched by "
        "DATA_RATE: the cell \"SECRET\" in data row 2, column 1 does not read as a number"}},
      {"a sound encrypted preset table", preset("preset.ENS"), {}},
      {"an encrypted preset table's criterion cell", preset("preset_bad.ENS"),
       {"F[000]: The encrypted preset table $D/preset_bad.ENS (MDL_IDX_FILE) cannot be searched "
        "by DATA_RATE: the cell in data row 2, column 1 does not read as a number"}},
      {"a sound channel table", opt(chan), {}},
      {"a channel table's cell", opt("$D/chan_bad.csv"),
       {"E[000]: AMI_Init failed: FFEOPT: AMI_FFEOPT_CHAN: the cell \"O\" in data row 3, column "
        "2 (\"pulse\") of the table $D/chan_bad.csv does not read as a number"}},
      {"a sound pulse file", pulse(std::string(STAGES_TEST_DATA) + "/dfe_pulse.csv"), {}},
      {"a pulse file's cell", pulse("$D/pulse_bad.csv"),
       {"E[000]: CSV file $D/pulse_bad.csv: data row 5, column 2 (\"v\"): the cell \"?\" does not read "
        "as a number",
        "F[000]: DFE: DFE_PARM_PULS: no pulse of two points or more could be read from "
        "$D/pulse_bad.csv (a .raw, .tr0, .csv or .txt waveform)"}},
  });
}

// Cells with text after their number (a unit, a stray letter) in each table a stage reads: the
// number is read, as in a parameter, with one warning per table naming the file, the first
// such cell's data row and column and, unless the table is encrypted, its text and the number
// used. They were read in silence.
TEST_F(InitChecks, TableCellsWithTextAfterTheNumber) {
  writeText(mDir.file("fd.csv"),
            "Freq,Mag,Ph\n0,1,0\n# a comment\n1e9,0.8SECRET,-0.5\n2e9,0.6V,-1deg\n");
  seal("fd.csv", "fd.ENS");
  writeText(mDir.file("preset.csv"),
            "DATA_RATE,FFE_PARM_POS1\n10Gbps,-0.1\n# a comment\n20SECRET,-0.2\n");
  seal("preset.csv", "preset.ENS");
  const std::string chan = std::string(STAGES_TEST_DATA) + "/ffeopt_pulse.csv";
  std::ifstream in(chan);
  std::stringstream text;
  text << in.rdbuf();
  writeText(mDir.file("chan.csv"),
            replaced(replaced(text.str(), "\n1.4e-11,0\n", "\n1.4e-11,0V\n"), "\n0,", "\n0s,"));
  writeText(mDir.file("pulse.csv"),
            "time,v\n0,0\n50e-12,0.2\n100e-12,1V\n150e-12,0.5V\n200e-12,0.1\n300e-12,0\n");
  const std::string others = ", here and in every other cell of the table";
  runAll({
      {"a frequency table", "(rx (MDL_SUB_MODS CTLE) (CTLE_PARM_TYPE CTLE_DATA_FILE) "
                            "(CTLE_PARM_FILE $D/fd.csv) (CTLE_PARM_INDX 1))",
       {"W[000]: CTLE: CTLE_PARM_FILE: the cell \"0.8SECRET\" in data row 2, column 2 "
        "(\"Mag\") of the table $D/fd.csv reads as 0.8; the \"SECRET\" after the number is "
        "ignored" + others,
        continuedAbove("$D/fd.csv", "2e+09")}},
      {"an encrypted frequency table", "(rx (MDL_SUB_MODS CTLE) (CTLE_PARM_TYPE CTLE_DATA_FILE) "
                                       "(CTLE_PARM_FILE $D/fd.ENS) (CTLE_PARM_INDX 1))",
       {"W[000]: CTLE: CTLE_PARM_FILE: the cell in data row 2, column 2 of the encrypted table "
        "$D/fd.ENS has text after its number, which is ignored" + others,
        continuedAbove("$D/fd.ENS", "")}},
      {"a preset table's criterion",
       "(rx (MDL_SUB_MODS FFE) (MDL_IDX_FILE $D/preset.csv) (MDL_IDX_VALU -1) (DATA_RATE 15))",
       {"W[000]: MDL_IDX_FILE: the cell \"10Gbps\" in data row 1, column 1 (\"DATA_RATE\") of "
        "the preset table $D/preset.csv reads as 10; the \"Gbps\" after the number is ignored" +
        others}},
      {"an encrypted preset table's criterion",
       "(rx (MDL_SUB_MODS FFE) (MDL_IDX_FILE $D/preset.ENS) (MDL_IDX_VALU -1) (DATA_RATE 15))",
       {"W[000]: MDL_IDX_FILE: the cell in data row 1, column 1 of the encrypted preset table "
        "$D/preset.ENS has text after its number, which is ignored" + others}},
      {"a channel table", "(rx (MDL_SUB_MODS FFEOPT) (AMI_FFEOPT_NPRE 1) (AMI_FFEOPT_NPOS 2) "
                          "(AMI_FFEOPT_CHAN $D/chan.csv))",
       {"W[000]: FFEOPT: AMI_FFEOPT_CHAN: the cell \"0s\" in data row 1, column 1 (\"time\") of "
        "the table $D/chan.csv reads as 0; the \"s\" after the number is ignored" + others}},
      {"a pulse file", "(rx (MDL_SUB_MODS DFE) (DFE_PARM_MODE MODE_DFE_ONLY) (DFE_PARM_MODU "
                       "MOD_TYPE_NRZ) (DFE_PARM_NTAP 2) (DFE_PARM_PULS $D/pulse.csv))",
       {"W[8001]: The cell \"1V\" in data row 3, column 2 (\"v\") of the CSV file $D/pulse.csv "
        "reads as 1; the \"V\" after the number is ignored" + others}},
  });
}

}  // namespace
