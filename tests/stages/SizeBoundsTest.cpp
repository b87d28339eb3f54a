// What a stage derives from its values stays bounded: a bit of fewer than one sample, too many
// samples per bit, or a tap response, feedback response or resampled waveform too long to keep
// is refused at AMI_Init with message 21 naming the key, for every stage that derives it.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "StageTestSupport.h"
#include "KRVAMIEntry.h"
#include "TCTLE.h"
#include "TDFE.h"
#include "TFFE.h"
#include "TFFEOpt.h"
#include "TSubStage.h"

namespace {

// The stage types register themselves from their own sources: these pull them in.
const KRV::TFFE kFFE;
const KRV::TFFEOpt kFFEOpt;
const KRV::TDFE kDFE;
const KRV::TCTLE kCTLE;

// The host's times: 100 ps bits of 16 samples.
const double kTs = 6.25e-12;
const double kTb = 100e-12;

// AMI_Init of the string on an impulse column of the given length, then (when asked and a
// handle came back) one GetWave, then AMI_Close. The clock array has room for one time per
// sample and the closing -1.
InitCall runInit(const std::string& params, size_t rows = 256, bool wave = true) {
  std::vector<double> impulse(rows, 0.0);
  impulse[1] = 1.0 / kTs;
  const InitCall r = initModel(params, impulse, kTs, kTb);
  if (r.handle && wave) {
    std::vector<double> block(512, 0.25), clock(513, 0.0);
    AMI_GetWave(block.data(), 512, clock.data(), nullptr, r.handle);
  }
  if (r.handle) AMI_Close(r.handle);
  return r;
}

std::string required(const std::string& key) {
  return "E[021]: Required Config setting " + key + " is not set or invalid.";
}

// A pulse table whose times are scaled to bits of the given length (the optimiser samples the
// pulse once per bit).
std::string pulseTable(const TempDir& dir, double bit) {
  const double t[] = {0, 1, 1.8, 2.5, 3.5, 4.5, 5.8, 6.8, 7.8};
  const double v[] = {0, 0, 0.01, 1.0, 0.4, 0.1, 0.05, 0, 0};
  std::ostringstream text;
  text.precision(17);
  text << "time,v\n";
  for (int i = 0; i < 9; ++i) text << t[i] * bit << "," << v[i] << "\n";
  const std::string path = dir.file("pulse.csv");
  writeText(path, text.str());
  return path;
}

}  // namespace

TEST(SizeBounds, RefusedAtInitNamingTheKey) {
  TempDir dir;
  const std::string pulse = pulseTable(dir, 3e-6);
  writeText(dir.file("long.csv"), "t,h\n0,0\n1e-4,0.01\n2e-4,0\n");
  const std::string dfe = "(DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_MODE MODE_DFE_ONLY) ";
  const std::string adaptive =
      "(CTLE_PARM_MODE CTLEADP) (CTLE_PARM_TYPE CTLE_DATA_PZDT) (CTLE_PARM_POLE 10) "
      "(CTLE_PARM_OFST 0) ";
  const std::vector<std::string> times = {"MDL_BIT_TIME", "MDL_SAMP_INT"};
  struct Case {
    std::string chain, items;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      // Fewer than one sample per bit: the FFE wrote into an empty response.
      {"FFE", "(MDL_SAMP_INT 1e-9)", times},
      {"FFE", "(MDL_BIT_TIME 1e-12)", times},
      {"FFEOPT", "(MDL_SAMP_INT 1e-9) (AMI_FFEOPT_CHAN " + pulse +
                     ") (AMI_FFEOPT_NPRE 1) (AMI_FFEOPT_NPOS 2)",
       times},
      {"DFE", dfe + "(MDL_SAMP_INT 1e-9)", times},
      {"CTLE", adaptive + "(MDL_BIT_TIME 2e-12)", times},
      // More samples per bit than any stage takes (1.6 and 16 million).
      {"FFE", "(MDL_BIT_TIME 1e-5)", times},
      {"FFE", "(MDL_BIT_TIME 1e-4)", times},
      {"DFE", dfe + "(MDL_BIT_TIME 1e-4)", times},
      // Responses too long to keep: taps one bit apart, feedback taps, a resampled waveform,
      // the peaking filter's grid.
      {"FFE", "(MDL_BIT_TIME 6e-6) (FFE_PARM_TAPS \"0.1, X, -0.1, 0.05, 0.02\")",
       {"FFE_PARM_TAPS"}},
      {"FFE2", "(MDL_BIT_TIME 6e-6) (FFE2_PARM_TAPS \"0.1, X, -0.1, 0.05, 0.02\")",
       {"FFE2_PARM_TAPS"}},
      {"FFEOPT", "(MDL_BIT_TIME 3e-6) (AMI_FFEOPT_CHAN " + pulse +
                     ") (AMI_FFEOPT_NPRE 2) (AMI_FFEOPT_NPOS 8)",
       {"AMI_FFEOPT_NPOS"}},
      {"DFE", dfe + "(MDL_BIT_TIME 3e-9) (DFE_PARM_NTAP 9000)", {"DFE_PARM_NTAP"}},
      // The feedback response spans its taps and one bit more: 4097 bits of 1024 samples.
      {"DFE", dfe + "(MDL_BIT_TIME 6.4e-9) (DFE_PARM_NTAP 4096)", {"DFE_PARM_NTAP"}},
      {"DFE", dfe + "(MDL_BIT_TIME 6e-6) (DFE_PARM_TAPS \"0.1, 0.05, 0.02, 0.01, 0.01\")",
       {"DFE_PARM_TAPS"}},
      {"CTLE", "(CTLE_PARM_TYPE CTLE_DATA_FILE) (CTLE_PARM_INDX 1) (CTLE_PARM_FILE " +
                   dir.file("long.csv") + ")",
       {"CTLE_PARM_FILE"}},
      {"CTLE", "(CTLE_PARM_TYPE CTLE_DATA_PARM) (CTLE_PARM_MODE CTLE_MODE_PASSIVE) "
               "(CTLE_PARM_BW 10) (CTLE_PARM_PEAK 14) (CTLE_PARM_BOOST 6) (MDL_SAMP_INT 1e-13)",
       {"MDL_SAMP_INT"}},
      // Poles and zeros sampled far finer than any bit: the taps of the grid's span (this
      // ran for minutes before).
      {"CTLE", "(CTLE_PARM_TYPE CTLE_DATA_PZDT) (CTLE_PARM_POLE \"6 20\") (CTLE_PARM_ZERO 4) "
               "(CTLE_PARM_OFST 0) (MDL_SAMP_INT 1e-20)",
       {"CTLE_PARM_TYPE"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chain + " " + c.items);
    const InitCall r = runInit("(m (MDL_SUB_MODS " + c.chain + ") " + c.items + ")");
    EXPECT_EQ(r.rc, 0);
    for (const std::string& key : c.keys)
      EXPECT_NE(r.msg.find(required(key)), std::string::npos) << r.msg;
  }
}

// Just inside the bounds the same stages build (on a short column: the responses are long).
TEST(SizeBounds, AcceptedJustInside) {
  TempDir dir;
  const std::string pulse = pulseTable(dir, kTb);
  const std::string dfe = "(DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_MODE MODE_DFE_ONLY) ";
  std::ostringstream maxBitText;
  maxBitText.precision(17);
  maxBitText << KRV::TSubStage::MAX_SAMP_PER_BIT * kTs;
  const std::string maxBit = maxBitText.str();
  const std::string cases[] = {
      "(MDL_SUB_MODS FFE) (MDL_BIT_TIME 6.25e-12)",  // one sample per bit
      "(MDL_SUB_MODS FFE) (MDL_BIT_TIME " + maxBit + ")",
      "(MDL_SUB_MODS FFE) (MDL_BIT_TIME 5e-6) (FFE_PARM_TAPS \"0.1, X, -0.1, 0.05, 0.02\")",
      "(MDL_SUB_MODS FFEOPT) (AMI_FFEOPT_CHAN " + pulse + ") (AMI_FFEOPT_NPRE 1) "
          "(AMI_FFEOPT_NPOS 2)",
      "(MDL_SUB_MODS DFE) " + dfe + "(DFE_PARM_NTAP 9000)",
      // A feedback response of exactly the bound: 4096 bits (4095 taps and one) of 1024 samples.
      "(MDL_SUB_MODS DFE) (MDL_BIT_TIME 6.4e-9) " + dfe + "(DFE_PARM_NTAP 4095)",
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    const InitCall r = runInit("(m " + c + ")", 8, false);
    EXPECT_EQ(r.rc, 1) << r.msg;
  }
}
