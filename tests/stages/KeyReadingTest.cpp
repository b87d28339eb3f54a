// How the stages read their keys, through the library's C entry points: a key another key
// overrides, an enumerated value outside its list, an empty value, a whole number written as
// a float, and numbers too large for the samples they scale. Each string gives its lines in
// msg, its return code and the values the stage then uses (taps, gains, levels, wave shapes).
// A correct string gives no warning at all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "KRVAMIEntry.h"
#include "StageTestSupport.h"
#include "TAFE.h"
#include "TAGC.h"
#include "TAMIModel.h"
#include "TCTLE.h"
#include "TDFE.h"
#include "TDSP.h"
#include "TFFE.h"
#include "TFFEOpt.h"
#include "TPTH.h"
#include "TSpice.h"
#include "TVCO.h"
#include "../support/InitResults.h"

using namespace KRV;
namespace fs = std::filesystem;

namespace {

// 32 samples per bit; the column is a unit sample at kAt, so an FFE returns tap j at
// kAt + 32 j and a gain g returns g there.
const long kRows = 512;
const double kStep = 3.125e-12;
const double kBit = 100e-12;
const size_t kAt = 64;
const size_t kSpb = 32;

const char* const kCdr =
    "(CDR_PARM_DELTA 0.2)(CDR_PARM_ALPHA 0.02)(CDR_PARM_LOCK 64)(CDR_PARM_LOCTOL 0.5)"
    "(CDR_PARM_LOCLEN 16)(DFE_PARM_MODU MOD_TYPE_NRZ)";

// The stage types register themselves when their code is linked in.
void linkStages() {
  static const bool linked = [] {
    TAFE afe;
    TAGC agc;
    TCTLE ctle;
    TDFE dfe;
    TDSP dsp;
    TFFE ffe;
    TFFEOpt ffeopt;
    TPTH pth;
    TSpice spice;
    TVCO vco;
    return true;
  }();
  (void)linked;
}

struct Outcome {
  long ret = -1;
  std::string msg;
  std::vector<double> column;
  void* handle = nullptr;
};

// AMI_Init on a unit sample at kAt, or on the column given; the banner kept off the output.
Outcome init(const std::string& text, std::vector<double> column = {}) {
  linkStages();
  if (column.empty()) {
    column.assign(kRows, 0.0);
    column[kAt] = 1.0;
  }
  Outcome r;
  r.column = column;
  ::testing::internal::CaptureStdout();
  const InitCall call = initModel(text, r.column, kStep, kBit);
  ::testing::internal::GetCapturedStdout();
  r.ret = call.rc;
  r.msg = call.msg;
  r.handle = call.handle;
  return r;
}

void close(Outcome& r) {
  if (r.handle) {
    EXPECT_EQ(AMI_Close(r.handle), 1);
  }
  r.handle = nullptr;
}

using initresults::complaints;

// The taps the column shows one bit apart from kAt, trailing zeros dropped; every other sample
// The taps the column shows one bit apart from kAt; every other sample must be zero.
std::vector<double> tapsOf(const std::vector<double>& column) {
  return initresults::tapsOf(column, kAt, kSpb);
}

// A block of the waveform through the open model: its output and return.
std::vector<double> wave(void* handle, const std::vector<double>& in, long* ret,
                         std::string* console = nullptr) {
  std::vector<double> x = in;
  std::vector<double> clocks(x.size() + 8, 0.0);
  ::testing::internal::CaptureStdout();
  *ret = AMI_GetWave(x.data(), static_cast<long>(x.size()), clocks.data(), nullptr, handle);
  const std::string text = ::testing::internal::GetCapturedStdout();
  if (console) *console = text;
  return x;
}

// AMI_Init's return and the warning and error lines of its msg; of a refused one only the
// first lines, the stage's own (what the refusal adds after them is not the point).
void expectLines(const std::string& params, long ret, const std::vector<std::string>& want) {
  SCOPED_TRACE(params);
  Outcome r = init(params);
  EXPECT_EQ(r.ret, ret) << r.msg;
  std::vector<std::string> lines = complaints(r.msg);
  if (ret == 0 && lines.size() > want.size()) lines.resize(want.size());
  EXPECT_EQ(lines, want) << r.msg;
  close(r);
}

std::string sub(const char* stages) {
  return std::string("(demo_rx (MDL_SUB_MODS \"") + stages + "\")";
}

}  // namespace

// Keys that another key overrides, or that take effect only with a key not given: a warning
// names the key ignored and the one that won, and the values that run are the winner's.
TEST(KeyReading, OverriddenKeysAreNamed) {
  struct Case {
    std::string params;
    std::vector<std::string> lines;
    std::vector<double> taps;  // as the impulse column shows them
  };
  const std::vector<Case> cases = {
      {sub("FFE") + "(FFE_PARM_TAPS \"-0.05 X -0.2\")(FFE_PARM_PRE1 -0.15))",
       {"W[000]: FFE: FFE_PARM_PRE1 is ignored: FFE_PARM_TAPS gives all the taps"},
       {-0.05, 0.75, -0.2}},
      {sub("FFE2") + "(FFE2_PARM_POS2 0.1)(FFE2_PARM_TAPS \"0.9 -0.1\")(FFE2_PARM_PRE1 -0.15))",
       {"W[000]: FFE2: FFE2_PARM_PRE1 is ignored: FFE2_PARM_TAPS gives all the taps",
        "W[000]: FFE2: FFE2_PARM_POS2 is ignored: FFE2_PARM_TAPS gives all the taps"},
       {0.9, -0.1}},
      // The level mapping wins over gain and offset, which leave the impulse response alone.
      {sub("PTH") + "(PTH_AUTO_VOLH 0.4)(PTH_AUTO_VOLL -0.4)(PTH_PARM_GAIN 2)(PTH_PARM_OFST 0.1))",
       {"W[000]: PTH: PTH_PARM_GAIN is ignored: PTH_AUTO_VOLH and PTH_AUTO_VOLL map the levels "
        "instead",
        "W[000]: PTH: PTH_PARM_OFST is ignored: PTH_AUTO_VOLH and PTH_AUTO_VOLL map the levels "
        "instead"},
       {1.0}},
      {sub("PTH") + "(PTH_AUTO_VOLH 0.4)(PTH_PARM_GAIN 2))",
       {"W[000]: PTH: PTH_AUTO_VOLH is ignored: the level mapping takes both PTH_AUTO_VOLH and "
        "PTH_AUTO_VOLL"},
       {2.0}},
      {sub("PTH") + "(PTH_PARM_OFST 0.1))",
       {"W[000]: PTH: PTH_PARM_OFST is ignored: the offset applies with PTH_PARM_GAIN, which is "
        "not given"},
       {1.0}},
      {sub("PTH") + "(PTH_PARM_GAIN 2)(PTH_COMP_BAND 0.1)(PTH_INPT_VOLH 0.3))",
       {"W[000]: PTH: PTH_COMP_BAND is ignored: it shapes the compression of PTH_COMP_VOLH or "
        "PTH_COMP_VOLL, neither of which is given",
        "W[000]: PTH: PTH_INPT_VOLH is ignored: the input levels serve the level mapping and the "
        "compression, neither of which is given"},
       {2.0}},
      // The driver alone takes no RC network; the network alone no rails.
      {sub("AFE") + "(AMI_AFE_MTYPE AFE_TYPE_PX)(AMI_AFE_VOLTH 1)(AMI_AFE_VOLTL 0)"
                    "(AMI_AFE_EDGET 4e-12)(AMI_AFE_IMPED 50))",
       {"W[000]: AFE: AMI_AFE_IMPED is ignored: AMI_AFE_MTYPE AFE_TYPE_PX is the driver alone, "
        "without the RC network"},
       {1.0}},
      {sub("AFE") + "(AMI_AFE_MTYPE afe_type_rx)(AMI_AFE_IMPED 50)(AMI_AFE_CCOMP 1e-13)"
                    "(AMI_AFE_VOLTH 1))",
       {"W[000]: AFE: AMI_AFE_VOLTH is ignored: AMI_AFE_MTYPE AFE_TYPE_RX is the RC network "
        "alone, without the driver"},
       {1.0}},
      {sub("AFE") + "(AMI_AFE_MTYPE AFE_TYPE_TX)(AMI_AFE_IMPED 50)(AMI_AFE_CCOMP 1e-13)"
                    "(AMI_AFE_VOLTH 1)(AMI_AFE_VOLTL 0))",
       {"W[000]: AFE: AMI_AFE_VOLTH is ignored: AMI_AFE_MTYPE AFE_TYPE_TX drives the rails only "
        "when AMI_AFE_VOLTH, AMI_AFE_VOLTL and AMI_AFE_EDGET are all given",
        "W[000]: AFE: AMI_AFE_VOLTL is ignored: AMI_AFE_MTYPE AFE_TYPE_TX drives the rails only "
        "when AMI_AFE_VOLTH, AMI_AFE_VOLTL and AMI_AFE_EDGET are all given"},
       {1.0}},
      // Correct strings: not a word.
      {sub("FFE") + "(FFE_PARM_PRE1 -0.05)(FFE_PARM_POS1 -0.2))", {}, {-0.05, 0.75, -0.2}},
      {sub("PTH") + "(PTH_PARM_GAIN 2)(PTH_PARM_OFST 0.1)(PTH_COMP_VOLH 0.5)(PTH_COMP_BAND 0.1))",
       {}, {2.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    Outcome r = init(c.params);
    EXPECT_EQ(r.ret, 1) << r.msg;
    EXPECT_EQ(complaints(r.msg), c.lines) << r.msg;
    const std::vector<double> taps = tapsOf(r.column);
    ASSERT_EQ(taps.size(), c.taps.size()) << r.msg;
    for (size_t j = 0; j < taps.size(); ++j) EXPECT_NEAR(taps[j], c.taps[j], 1e-15) << j;
    close(r);
  }
}

// A value outside an enumeration's list: refused, naming the key, the value and the list,
// where the stage would compute something else than asked (its wave, its response, its
// design); warned of, naming what is used, where the value changes nothing. Values match in
// any case; a switch that is neither true nor false is read as false, and said to be.
TEST(KeyReading, EnumeratedValuesOutsideTheirList) {
  struct Case {
    std::string params;
    long ret;
    std::vector<std::string> lines;
  };
  const std::string butter = "(AMI_DSP_FTNAME FLT_NAME_BUTTER)(AMI_DSP_ORDER 2)(AMI_DSP_FC 1e10)";
  const std::vector<Case> cases = {
      {sub("VCO") + "(VCO_PARM_WAVE VCO_WAVE_SQUARE))", 0,
       {"E[000]: VCO: VCO_PARM_WAVE value \"VCO_WAVE_SQUARE\" is not one of VCO_WAVE_SIN, "
        "VCO_WAVE_SQR, VCO_WAVE_TRI, VCO_WAVE_SAW",
        "E[021]: Required Config setting VCO_PARM_WAVE is not set or invalid."}},
      {sub("AFE") + "(AMI_AFE_MTYPE AFE_TYPE_RECEIVER))", 0,
       {"E[000]: AFE: AMI_AFE_MTYPE value \"AFE_TYPE_RECEIVER\" is not one of AFE_TYPE_PX, "
        "AFE_TYPE_TX, AFE_TYPE_RX",
        "E[021]: Required Config setting AMI_AFE_MTYPE is not set or invalid."}},
      {sub("AFE") + "(AMI_AFE_MTYPE AFE_TYPE_RX)(AMI_AFE_IMPED 50)(AMI_AFE_CCOMP 1e-13)"
                    "(AMI_AFE_TX_RD NORMAL))",
       1,
       {"W[000]: AFE: AMI_AFE_TX_RD value \"NORMAL\" is not one of UNIFORM, GAUSSIAN; UNIFORM "
        "is used (no response of the stage uses it)"}},
      {sub("DSP") + "(AMI_DSP_FTNAME FLT_NAME_BUTTR))", 0,
       {"E[000]: DSP: AMI_DSP_FTNAME value \"FLT_NAME_BUTTR\" is not one of FLT_NAME_BIQUAD, "
        "FLT_NAME_BUTTER, FLT_NAME_CHEBY1, FLT_NAME_CHEBY2, FLT_NAME_ELLIPT, FLT_NAME_BESSEL, "
        "FLT_NAME_LEGEND, FLT_NAME_CUSTOM",
        "E[021]: Required Config setting AMI_DSP_FTNAME is not set or invalid."}},
      {sub("DSP") + butter + "(AMI_DSP_FTCUST FLT_CUST_3POLE))", 1,
       {"W[000]: DSP: AMI_DSP_FTCUST value \"FLT_CUST_3POLE\" is not one of FLT_CUST_2POLE, "
        "FLT_CUST_1POLE; FLT_CUST_2POLE is used (AMI_DSP_FTNAME FLT_NAME_BUTTER does not use "
        "it; FLT_NAME_CUSTOM does)"}},
      {sub("DSP") + "(AMI_DSP_FTNAME FLT_NAME_CUSTOM)(AMI_DSP_FTTYPE LOWPASS)(AMI_DSP_PD 0.5)"
                    "(AMI_DSP_PA 0.3)(AMI_DSP_ZD 0.2)(AMI_DSP_ZA 0.1))",
       1,
       {"W[000]: DSP: AMI_DSP_FTTYPE value \"LOWPASS\" is not one of FLT_TYPE_LP, FLT_TYPE_HP, "
        "FLT_TYPE_BP, FLT_TYPE_BG, FLT_TYPE_LS, FLT_TYPE_HS, FLT_TYPE_BS; FLT_TYPE_LP is used "
        "(AMI_DSP_FTNAME FLT_NAME_CUSTOM does not use the type)"}},
      {sub("DSP") + butter + "(AMI_DSP_SMOOTH yes))", 1,
       {"W[000]: DSP: AMI_DSP_SMOOTH value \"YES\" does not switch smoothing on (only a value "
        "that begins with T does); smoothing is off"}},
      {sub("PTH") + "(PTH_PARM_GAIN 2)(PTH_INV_CLAMP On))", 1,
       {"W[000]: PTH: PTH_INV_CLAMP value \"On\" is neither true nor false (T, Y or 1 for true; "
        "F, N or 0 for false); it is read as false"}},
      // Values of the lists in any case, switches of either sense: not a word.
      {sub("VCO") + "(VCO_PARM_WAVE vco_wave_sqr))", 1, {}},
      {sub("AFE") + "(AMI_AFE_MTYPE Afe_Type_Rx)(AMI_AFE_IMPED 50)(AMI_AFE_CCOMP 1e-13)"
                    "(AMI_AFE_TX_RD gaussian))",
       1, {}},
      {sub("DSP") + butter + "(AMI_DSP_SMOOTH true)(AMI_DSP_FTFORM flt_form_transp2))", 1, {}},
      {sub("DSP") + butter + "(AMI_DSP_SMOOTH No))", 1, {}},
      {sub("PTH") + "(PTH_PARM_GAIN 2)(PTH_INV_CLAMP False))", 1, {}},
  };
  for (const Case& c : cases) expectLines(c.params, c.ret, c.lines);
}

// Keys a stage reads but no response of it uses: the front end's jitter keys, which no response
// applies, and a filter key the design does not take (40 dB or 60 dB of AMI_DSP_STOP make the
// same elliptic filter). Each is named; what asks for nothing (a jitter of 0) is not.
TEST(KeyReading, KeysNoResponseUses) {
  struct Case {
    std::string params;
    std::vector<std::string> lines;
  };
  const std::string rx = "(AMI_AFE_MTYPE AFE_TYPE_RX)(AMI_AFE_IMPED 50)(AMI_AFE_CCOMP 1e-13)";
  const std::string ellipt = "(AMI_DSP_FTNAME FLT_NAME_ELLIPT)(AMI_DSP_ORDER 4)(AMI_DSP_FC 2e10)"
                             "(AMI_DSP_RIPPLE 0.5)(AMI_DSP_W 0.2)";
  const std::string jitter = " is ignored: no response of the stage adds jitter: the transmitter "
                             "runs without duty-cycle distortion and random jitter";
  const std::vector<Case> cases = {
      {sub("AFE") + rx + "(AMI_AFE_TX_RJ 2e-12)(AMI_AFE_TX_RD GAUSSIAN))",
       {"W[000]: AFE: AMI_AFE_TX_RJ" + jitter, "W[000]: AFE: AMI_AFE_TX_RD" + jitter}},
      {sub("AFE2") + "(AMI_AFE2_MTYPE AFE_TYPE_PX)(AMI_AFE2_VOLTH 1)(AMI_AFE2_VOLTL 0)"
                     "(AMI_AFE2_EDGET 4e-12)(AMI_AFE2_TXDCD 0.05))",
       {"W[000]: AFE2: AMI_AFE2_TXDCD" + jitter}},
      {sub("DSP") + ellipt + "(AMI_DSP_STOP 60))",
       {"W[000]: DSP: AMI_DSP_STOP is ignored: the Elliptic Low Pass takes AMI_DSP_ORDER, "
        "AMI_DSP_FC, AMI_DSP_RIPPLE and AMI_DSP_W"}},
      // Nothing asked that does not run: not a word.
      {sub("AFE") + rx + "(AMI_AFE_TXDCD 0)(AMI_AFE_TX_RJ 0.0)(AMI_AFE_TX_RD UNIFORM))", {}},
      {sub("DSP") + ellipt + ")", {}},
  };
  for (const Case& c : cases) expectLines(c.params, 1, c.lines);
  // The stop band given or not, 40 dB or 60 dB: the same filter.
  Outcome w = init(sub("DSP") + ellipt + ")");
  const std::vector<double> without = w.column;
  close(w);
  EXPECT_NE(without[kAt + 1], 0.0);  // filtered
  for (const char* stop : {"40", "60"}) {
    Outcome r = init(sub("DSP") + ellipt + "(AMI_DSP_STOP " + stop + "))");
    EXPECT_EQ(r.column, without) << stop;
    close(r);
  }
}

// The values the enumerations select are the ones that run: a square wave of the VCO, the
// RC network of the AFE.
TEST(KeyReading, EnumeratedValuesRun) {
  Outcome vco =
      init(sub("VCO") + "(VCO_PARM_WAVE vco_wave_sqr)(VCO_PARM_KVAL 0)(VCO_PARM_FREQ 1e9))");
  ASSERT_EQ(vco.ret, 1) << vco.msg;
  long ret = 0;
  const std::vector<double> square = wave(vco.handle, std::vector<double>(640, 0.0), &ret);
  EXPECT_EQ(ret, 1);
  // 1 GHz at 3.125 ps: 320 samples a period, -1 for the first half and +1 for the second.
  // (The samples on the half periods' edges may fall either side.)
  for (size_t k = 0; k < square.size(); ++k)
    if (k % 160 != 0) {
      EXPECT_EQ(square[k], (k % 320) < 160 ? -1.0 : 1.0) << k;
    }
  close(vco);

  // The network alone, R C = 5 ps: y(k) = (a y(k-1) + x(k)) / (a + 1) with a = 1.6, settled at
  // the first sample.
  Outcome afe = init(sub("AFE") + "(AMI_AFE_MTYPE afe_type_rx)(AMI_AFE_IMPED 50)"
                                  "(AMI_AFE_CCOMP 1e-13)(AMI_AFE_TX_RD gaussian))");
  ASSERT_EQ(afe.ret, 1) << afe.msg;
  const std::vector<double> y = wave(afe.handle, {0.0, 1.0, 1.0}, &ret);
  EXPECT_EQ(ret, 1);
  EXPECT_DOUBLE_EQ(y[1], 1.0 / 2.6);
  EXPECT_DOUBLE_EQ(y[2], (1.6 / 2.6 + 1.0) / 2.6);
  close(afe);
}

// A key given an empty value counts as not given: a warning says what is used instead, and
// that is what runs. A key the stage cannot do without is refused, saying it was empty.
TEST(KeyReading, EmptyValues) {
  struct Case {
    std::string params;
    long ret;
    std::vector<std::string> lines;
    std::vector<double> taps;  // checked when ret is 1
  };
  const std::vector<Case> cases = {
      {sub("FFE") + "(FFE_PARM_PRE1 \"\"))", 1,
       {"W[000]: FFE: FFE_PARM_PRE1 is given an empty value; 0.0 is used, as when the key is "
        "not given"},
       {1.0}},
      {sub("FFE") + "(FFE_PARM_PRE1 )(FFE_PARM_POS1 -0.25))", 1,
       {"W[000]: FFE: FFE_PARM_PRE1 is given an empty value; 0.0 is used, as when the key is "
        "not given"},
       {0.75, -0.25}},
      {sub("FFE") + "(FFE_PARM_MAIN \"\")(FFE_PARM_POS1 -0.2))", 1,
       {"W[000]: FFE: FFE_PARM_MAIN is given an empty value; the main tap derived from the "
        "others (X) is used, as when the key is not given"},
       {0.8, -0.2}},
      {sub("FFE") + "(FFE_PARM_TAPS \" , \"))", 1,
       {"W[000]: FFE: FFE_PARM_TAPS holds no tap: the stage passes impulse responses and waves "
        "through unchanged"},
       {1.0}},
      {sub("PTH") + "(PTH_PARM_GAIN \"\")(PTH_PARM_OFST 0.1))", 1,
       {"W[000]: PTH: PTH_PARM_GAIN is given an empty value; no gain is used, as when the key is "
        "not given",
        "W[000]: PTH: PTH_PARM_OFST is ignored: the offset applies with PTH_PARM_GAIN, which is "
        "not given"},
       {1.0}},
      {sub("PTH") + "(PTH_PARM_GAIN 3)(PTH_PARM_OFST \",\"))", 1,
       {"W[000]: PTH: PTH_PARM_OFST is given an empty value; an offset of 0 is used, as when the "
        "key is not given"},
       {3.0}},
      {sub("DSP") + "(AMI_DSP_FTNAME FLT_NAME_BUTTER)(AMI_DSP_ORDER 2)(AMI_DSP_FC 1e10)"
                    "(AMI_DSP_RIPPLE \"\"))",
       1,
       {"W[000]: DSP: AMI_DSP_RIPPLE is given an empty value; 0 is used, as when the key is not "
        "given"},
       {}},
      {sub("VCO") + "(VCO_PARM_FREQ \"\"))", 1,
       {"W[000]: VCO: VCO_PARM_FREQ is given an empty value; 1e+10 is used, as when the key is "
        "not given"},
       {}},
      {sub("AGC") + "(AGC_PARM_GAIN \"\"))", 1,
       {"W[000]: AGC: AGC_PARM_GAIN is given an empty value; 1 is used, as when the key is not "
        "given"},
       {}},
      // A key without a default is refused, and the refusal says it was given empty.
      {sub("FFEOPT") + "(AMI_FFEOPT_NPRE \"\")(AMI_FFEOPT_NPOS 1))", 0,
       {"E[000]: FFEOPT: AMI_FFEOPT_NPRE is given an empty value; it takes a whole number",
        "E[021]: Required Config setting AMI_FFEOPT_NPRE is not set or invalid."},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    Outcome r = init(c.params);
    EXPECT_EQ(r.ret, c.ret) << r.msg;
    EXPECT_EQ(complaints(r.msg), c.lines) << r.msg;
    if (c.ret == 1 && !c.taps.empty()) {
      const std::vector<double> taps = tapsOf(r.column);
      ASSERT_EQ(taps.size(), c.taps.size()) << r.msg;
      for (size_t j = 0; j < taps.size(); ++j) EXPECT_NEAR(taps[j], c.taps[j], 1e-15) << j;
    }
    close(r);
  }
  // The AGC runs on the gain it says: the first output is the input times 1.
  Outcome agc = init(sub("AGC") + "(AGC_PARM_GAIN \"\"))");
  long ret = 0;
  EXPECT_EQ(wave(agc.handle, {0.25, 0.25}, &ret)[0], 0.25);
  close(agc);
  agc = init(sub("AGC") + "(AGC_PARM_GAIN 0.5))");
  EXPECT_EQ(wave(agc.handle, {0.25, 0.25}, &ret)[0], 0.125);
  close(agc);
}

// A key that takes a whole number reads a float-typed value as the number it writes: 4.0,
// 4., 4e0, 40e-1 and 4.000 all give four taps without a word; 4.5 gives four with a warning;
// one beyond the int range is refused.
TEST(KeyReading, WholeNumbersWrittenAsFloats) {
  const std::string dfe = sub("DFE") + kCdr;
  for (const char* text : {"4", "4.0", "4.", "4e0", "40e-1", "4.000", "0.4e1", "0.04e2", "4.5"}) {
    SCOPED_TRACE(text);
    Outcome r = init(dfe + "(DFE_PARM_NTAP " + text + "))");
    ASSERT_EQ(r.ret, 1) << r.msg;
    const std::vector<std::string> lines = complaints(r.msg);
    if (std::string(text) == "4.5") {
      EXPECT_EQ(lines, std::vector<std::string>({"W[000]: DFE: DFE_PARM_NTAP value \"4.5\" "
                                                 "reads as 4: the key takes a whole number, and "
                                                 "the fraction is dropped"}));
    } else {
      EXPECT_EQ(lines, std::vector<std::string>()) << r.msg;
    }
    const TAMIModel* model = dynamic_cast<const TAMIModel*>(openObject(r.handle));
    ASSERT_NE(model, nullptr);
    const TDFE* stage = dynamic_cast<const TDFE*>(model->getStages().at(0));
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(stage->getDecHist().size(), 4u);
    close(r);
  }
  // The optimiser's tap counts alike: 1.0 and 2e0 pre- and post-cursor taps make four; 1.5 makes
  // one pre-cursor tap, said to be. Its switch read as false is said to be.
  const std::string chan =
      std::string("(AMI_FFEOPT_CHAN ") + STAGES_TEST_DATA + "/ffeopt_pulse.csv)";
  struct Opt {
    const char* keys;
    size_t taps;
    std::vector<std::string> lines;
  };
  const std::vector<Opt> opts = {
      {"(AMI_FFEOPT_NPRE 1.0)(AMI_FFEOPT_NPOS 2e0)", 4, {}},
      {"(AMI_FFEOPT_NPRE 1.5)(AMI_FFEOPT_NPOS 2)(AMI_FFEOPT_NORM On)", 4,
       {"W[000]: FFEOPT: AMI_FFEOPT_NPRE value \"1.5\" reads as 1: the key takes a whole number, "
        "and the fraction is dropped",
        "W[000]: FFEOPT: AMI_FFEOPT_NORM value \"On\" is neither true nor false (T, Y or 1 for "
        "true; F, N or 0 for false); it is read as false"}},
  };
  for (const Opt& o : opts) {
    SCOPED_TRACE(o.keys);
    Outcome r = init(sub("FFEOPT") + chan + o.keys + ")");
    ASSERT_EQ(r.ret, 1) << r.msg;
    EXPECT_EQ(complaints(r.msg), o.lines) << r.msg;
    EXPECT_EQ(tapsOf(r.column).size(), o.taps);
    close(r);
  }

  Outcome r = init(dfe + "(DFE_PARM_NTAP 3e9))");
  EXPECT_EQ(r.ret, 0);
  EXPECT_EQ(complaints(r.msg),
            std::vector<std::string>({"E[021]: Required Config setting DFE_PARM_NTAP is not set "
                                      "or invalid.",
                                      "E[000]: AMI_Init failed: DFE: DFE_PARM_NTAP value \"3e9\" "
                                      "does not read as a whole number"}))
      << r.msg;
  close(r);
}

// A list given to a key of one number is refused, naming the key and the value, however the
// stage reads it (at once or in its set-up, its own keys or those of a sub-stage, the model's
// own) and however the list is parted: by commas (a decimal comma makes one) or by blanks. A
// key of one word or switch runs on the last item of a list, with a warning naming it.
TEST(KeyReading, ListsForKeysOfOneValue) {
  struct Case {
    std::string params;
    long ret;
    std::vector<std::string> lines;  // the first lines of a refused AMI_Init
  };
  const std::string butter = "(AMI_DSP_FTNAME FLT_NAME_BUTTER)(AMI_DSP_ORDER 2)";
  const std::string rx = "(AMI_AFE_MTYPE AFE_TYPE_RX)(AMI_AFE_IMPED 50)";
  const char* const comma = " (a comma separates items; a decimal comma is not read)";
  const auto refusal = [](const std::string& key, const std::string& line) {
    return std::vector<std::string>{
        "E[021]: Required Config setting " + key + " is not set or invalid.", line};
  };
  const std::vector<Case> cases = {
      {sub("FFE") + "(FFE_PARM_PRE1 -0,05)(FFE_PARM_POS1 -0.2))", 0,
       refusal("FFE_PARM_PRE1", "E[000]: Building model demo_rx failed: FFE: FFE_PARM_PRE1 value "
                                "\"-0,05\" is a list, but the key takes one number" +
                                    std::string(comma))},
      {sub("FFE") + "(FFE_PARM_POS1 -0.2 -0.1))", 0,
       refusal("FFE_PARM_POS1", "E[000]: Building model demo_rx failed: FFE: FFE_PARM_POS1 value "
                                "\"-0.2 -0.1\" is a list, but the key takes one number")},
      {sub("PTH") + "(PTH_PARM_GAIN 0,5))", 0,
       refusal("PTH_PARM_GAIN", "E[000]: AMI_Init failed: PTH: PTH_PARM_GAIN value "
                                "\"0,5\" is a list, but the key takes one number" +
                                    std::string(comma))},
      {sub("AFE") + rx + "(AMI_AFE_CCOMP 1,5e-13))", 0,
       refusal("AMI_AFE_CCOMP", "E[000]: AMI_Init failed: AFE: AMI_AFE_CCOMP value \"1,5E-13\" "
                                "is a list, but the key takes one number" + std::string(comma))},
      {sub("DSP") + butter + "(AMI_DSP_FC 1,5e10))", 0,
       {"E[021]: Required Config setting AMI_DSP_FC is not set or invalid.",
        "E[000]: DSP: AMI_DSP_FC value 1,5E10 is not a number",
        "E[000]: AMI_Init failed: DSP: AMI_DSP_FC value \"1,5E10\" is a list, but the key takes "
        "one number" + std::string(comma)}},
      {sub("VCO") + "(VCO_PARM_FREQ 1e9 2e9))", 0,
       refusal("VCO_PARM_FREQ", "E[000]: AMI_Init failed: VCO: VCO_PARM_FREQ value \"1e9 2e9\" "
                                "is a list, but the key takes one number")},
      {sub("DFE") + kCdr + "(DFE_PARM_NTAP 4,5))", 0,
       refusal("DFE_PARM_NTAP", "E[000]: AMI_Init failed: DFE: DFE_PARM_NTAP value \"4,5\" is a "
                                "list, but the key takes one whole number" + std::string(comma))},
      {sub("DFE") + "(CDR_PARM_DELTA 0,2)(CDR_PARM_ALPHA 0.02)(CDR_PARM_LOCK 64)"
                    "(CDR_PARM_LOCTOL 0.5)(CDR_PARM_LOCLEN 16)(DFE_PARM_MODU MOD_TYPE_NRZ))",
       0,
       refusal("CDR_PARM_DELTA", "E[000]: AMI_Init failed: CDR: CDR_PARM_DELTA value \"0,2\" is "
                                 "a list, but the key takes one number" + std::string(comma))},
      {sub("FFE") + "(MDL_SAMP_INT 3,125e-12))", 0,
       refusal("MDL_SAMP_INT", "E[000]: Reading the parameters failed: Model demo_rx: "
                               "MDL_SAMP_INT value \"3,125e-12\" is a list, but the key takes "
                               "one number" + std::string(comma))},
      // Words and switches: the last item, said.
      {sub("AFE") + "(AMI_AFE_MTYPE \"AFE_TYPE_TX, AFE_TYPE_RX\")(AMI_AFE_IMPED 50)"
                    "(AMI_AFE_CCOMP 1e-13))",
       1,
       {"W[000]: AFE: AMI_AFE_MTYPE takes one value, but \"AFE_TYPE_TX, AFE_TYPE_RX\" is a list; "
        "its last item \"AFE_TYPE_RX\" is used"}},
      {sub("PTH") + "(PTH_PARM_GAIN 2)(PTH_INV_CLAMP \"1,0\"))", 1,
       {"W[000]: PTH: PTH_INV_CLAMP takes one value, but \"1,0\" is a list; its last item \"0\" "
        "is used"}},
      // Text after one number is no list.
      {sub("PTH") + "(PTH_PARM_GAIN \"2 V\"))", 1,
       {"W[000]: PTH: PTH_PARM_GAIN value \"2 V\" reads as 2; the \"V\" after the number is "
        "ignored"}},
      {sub("FFE") + "(FFE_PARM_PRE1 -0.05)(FFE_PARM_POS1 -0.2))", 1, {}},
      {sub("DSP") + butter + "(AMI_DSP_FC 1.5e10))", 1, {}},
  };
  for (const Case& c : cases) expectLines(c.params, c.ret, c.lines);
}

// A number below the smallest denormal reads as 0, and is neither refused nor warned of: a
// gain of 1e-400 makes the impulse response exactly 0, a tap of 1e-400 is a zero tap.
TEST(KeyReading, UnderflowReadsAsZero) {
  Outcome r = init(sub("PTH") + "(PTH_PARM_GAIN 1e-400))");
  EXPECT_EQ(r.ret, 1) << r.msg;
  EXPECT_EQ(complaints(r.msg), std::vector<std::string>()) << r.msg;
  for (double v : r.column) EXPECT_EQ(v, 0.0);
  close(r);
  r = init(sub("FFE") + "(FFE_PARM_TAPS \"0.5 1e-400 0.5\"))");
  EXPECT_EQ(r.ret, 1) << r.msg;
  EXPECT_EQ(complaints(r.msg), std::vector<std::string>()) << r.msg;
  EXPECT_EQ(tapsOf(r.column), std::vector<double>({0.5, 0.0, 0.5}));
  close(r);
  r = init(sub("PTH") + "(PTH_PARM_GAIN -1e-400))");
  EXPECT_EQ(r.ret, 1) << r.msg;
  EXPECT_TRUE(std::signbit(r.column[kAt]));
  close(r);
}

// The bound on a coefficient is where the double overflows: a gain g is refused exactly when
// g times a sample as large as g would be infinite (g * g beyond the largest double), the
// closed form of the bound sqrt(DBL_MAX). The FFE is bounded by the sum of its taps'
// magnitudes, its worst-case gain.
TEST(KeyReading, MagnitudesThatCouldOverflowAreRefused) {
  ::testing::internal::CaptureStderr();  // fatal lines go there too
  const double root = std::sqrt(DBL_MAX);
  const double above = std::nextafter(root, std::numeric_limits<double>::infinity());
  for (double g : {1e100, 1e154, root, above, 1e155, 1e300, -1e300, DBL_MAX}) {
    SCOPED_TRACE(g);
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", g);
    const bool overflows = !std::isfinite(g * g);
    Outcome r = init(sub("PTH") + "(PTH_PARM_GAIN " + text + "))");
    EXPECT_EQ(r.ret, overflows ? 0 : 1) << r.msg;
    if (overflows) {
      const std::vector<std::string> lines = complaints(r.msg);
      ASSERT_GE(lines.size(), 2u) << r.msg;
      EXPECT_EQ(lines[0].find("E[000]: PTH: PTH_PARM_GAIN value \"" + std::string(text) +
                              "\" cannot be used: the gain of "),
                0u)
          << lines[0];
      EXPECT_NE(lines[0].find(" is not below 2^512 (1.34078e+154), the square root of the "
                              "largest double: a sample through the stage could overflow"),
                std::string::npos)
          << lines[0];
      EXPECT_EQ(lines[1], "E[021]: Required Config setting PTH_PARM_GAIN is not set or invalid.");
    } else {
      EXPECT_EQ(complaints(r.msg), std::vector<std::string>()) << r.msg;
      EXPECT_EQ(r.column[kAt], g);  // the gain that runs, on a unit sample
    }
    close(r);
    // Two taps of half the gain each: the same bound on their magnitudes summed.
    std::snprintf(text, sizeof text, "%.17g", g / 2);
    r = init(sub("FFE") + "(FFE_PARM_TAPS \"" + text + " " + text + "\"))");
    EXPECT_EQ(r.ret, overflows ? 0 : 1) << r.msg;
    if (overflows) {
      EXPECT_NE(r.msg.find("E[021]: Required Config setting FFE_PARM_TAPS is not set or "
                           "invalid."),
                std::string::npos)
          << r.msg;
    }
    close(r);
  }
  // Each stage names the key whose number is too large.
  struct Case {
    std::string params;
    const char* key;
  };
  const std::vector<Case> cases = {
      {sub("FFE") + "(FFE_PARM_PRE1 -1e300))", "FFE_PARM_PRE1"},
      {sub("FFE") + "(FFE_PARM_PRE1 -0.1)(FFE_PARM_POS1 1e300))", "FFE_PARM_POS1"},
      {sub("PTH") + "(PTH_PARM_GAIN 1e100)(PTH_PARM_OFST 1e100))", "PTH_PARM_OFST"},
      {sub("PTH") + "(PTH_AUTO_VOLH 1e200)(PTH_AUTO_VOLL 0))", "PTH_AUTO_VOLH"},
      {sub("PTH") + "(PTH_AUTO_VOLH 1e153)(PTH_AUTO_VOLL -1e153)(PTH_INPT_VOLH 0.01)"
                    "(PTH_INPT_VOLL 0))",
       "PTH_AUTO_VOLH"},
      {sub("PTH") + "(PTH_PARM_GAIN 1)(PTH_COMP_VOLH 1e300))", "PTH_COMP_VOLH"},
      {sub("AGC") + "(AGC_PARM_MAXG 1e300))", "AGC_PARM_MAXG"},
      {sub("AGC") + "(AGC_PARM_REFV -1e300))", "AGC_PARM_REFV"},
      {sub("VCO") + "(VCO_PARM_KVAL 1e300))", "VCO_PARM_KVAL"},
      {sub("AFE") + "(AMI_AFE_VOLTH 1e300)(AMI_AFE_VOLTL 0)(AMI_AFE_EDGET 4e-12))",
       "AMI_AFE_VOLTH"},
      {sub("AFE") + "(AMI_AFE_VOLTH 1)(AMI_AFE_VOLTL 0)(AMI_AFE_EDGET 4e-12)"
                    "(AMI_AFE_INPTH 1e-160)(AMI_AFE_INPTL 0))",
       "AMI_AFE_INPTH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    Outcome r = init(c.params);
    EXPECT_EQ(r.ret, 0) << r.msg;
    // (Fatal where the stage is being built: a derived main tap has nothing to be made of.)
    EXPECT_NE(r.msg.find("[021]: Required Config setting " + std::string(c.key) +
                         " is not set or invalid."),
              std::string::npos)
        << r.msg;
    EXPECT_NE(r.msg.find("is not below 2^512"), std::string::npos) << r.msg;
    close(r);
  }
  ::testing::internal::GetCapturedStderr();
}

namespace {

// A stage that hands back clock times that are not finite, for the model's net to catch.
class TBadClock : public TSubStage {
public:
  TBadClock() : TSubStage("SPICE", "SPICE", 0, nullptr) {}
  TBadClock(const std::string& name, TAMIModel* owner) : TSubStage("SPICE", name, 0, owner) {}
  bool setup() override { return true; }
  bool reset() override { return true; }
  bool calcTDResp(double*, int, double* clocks) override {
    if (clocks) {
      clocks[0] = 1e-10;
      clocks[1] = std::nan("");
      clocks[2] = -1.0;
    }
    return true;
  }
  bool isNLTV() const override { return true; }
  TSubStage* clone(const std::string& name, const TAMIParam*, TAMIModel* owner) const override {
    return new TBadClock(name, owner);
  }
};

}  // namespace

// Samples that are not finite never come back with 1: each stage's output is checked, and the
// first stage that made a sample or clock time infinite or NaN is named with the keys it was
// given; a block handed in so is refused unprocessed.
TEST(KeyReading, NonFiniteSamplesNeverSucceed) {
  // Each gain alone is within the bound; their product on the impulse overflows at PTH2.
  Outcome r = init(sub("PTH PTH2") + "(PTH_PARM_GAIN 1e150)(PTH2_PARM_GAIN 1e150))",
                   [] {
                     std::vector<double> h(kRows, 0.0);
                     h[kAt] = 1e11;
                     return h;
                   }());
  EXPECT_EQ(r.ret, 0);
  EXPECT_NE(r.msg.find("E[000]: Model demo_rx: stage PTH2 made the impulse response of column 0 "
                       "not finite (+inf at index 64); the keys it was given: PTH2_PARM_GAIN\n"),
            std::string::npos)
      << r.msg;
  close(r);

  // Handed in with a NaN: refused, the column left as it was.
  std::vector<double> h(kRows, 0.0);
  h[kAt] = 1.0;
  h[3] = std::nan("");
  r = init(sub("FFE") + "(FFE_PARM_POS1 -0.2))", h);
  EXPECT_EQ(r.ret, 0);
  EXPECT_NE(r.msg.find("E[000]: Model demo_rx: the impulse response of column 0 handed in holds "
                       "a sample that is not finite (NaN at index 3); it is not processed\n"),
            std::string::npos)
      << r.msg;
  EXPECT_EQ(r.column[kAt], 1.0);
  EXPECT_EQ(r.column[kAt + kSpb], 0.0);
  close(r);

  // In AMI_GetWave of a chain the AGC makes non-linear: AMI_Init leaves the impulse alone, the
  // block overflows in the second path stage after the FFE.
  r = init(sub("FFE PTH PTH2 AGC") +
           "(FFE_PARM_TAPS 1e150)(PTH_PARM_GAIN 1e150)(PTH2_PARM_GAIN 1e150))");
  ASSERT_EQ(r.ret, 1) << r.msg;
  long ret = -1;
  std::string console;
  wave(r.handle, std::vector<double>(100, 0.5), &ret, &console);
  EXPECT_EQ(ret, 0);
  EXPECT_NE(console.find("E[000]: Model demo_rx: stage PTH2 made the waveform block not finite "
                         "(+inf at index 0); the keys it was given: PTH2_PARM_GAIN\n"),
            std::string::npos)
      << console;
  std::vector<double> in(100, 0.5);
  in[7] = -std::numeric_limits<double>::infinity();
  const std::vector<double> out = wave(r.handle, in, &ret, &console);
  EXPECT_EQ(ret, 0);
  EXPECT_EQ(out, in);
  EXPECT_NE(console.find("E[000]: Model demo_rx: the waveform block handed in holds a sample "
                         "that is not finite (-inf at index 7); it is not processed\n"),
            std::string::npos)
      << console;
  close(r);

  // Wherever it stands in a long block, and whatever its sign; large finite samples whose sum
  // would overflow are no alarm.
  Outcome pass = init(sub("PTH AGC") + "(PTH_PARM_GAIN 1)(AGC_PARM_MAXG 1)(AGC_PARM_ATKR 0)"
                                       "(AGC_PARM_DECR 0))");
  ASSERT_EQ(pass.ret, 1) << pass.msg;
  std::vector<double> big(3000, 1e306);
  EXPECT_EQ(wave(pass.handle, big, &ret), big);
  EXPECT_EQ(ret, 1);
  for (long at : {0L, 511L, 512L, 1700L, 2047L, 2048L, 2999L}) {
    for (double v : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
      SCOPED_TRACE(at);
      std::vector<double> block(3000, 0.25);
      block[at] = v;
      wave(pass.handle, block, &ret, &console);
      EXPECT_EQ(ret, 0);
      EXPECT_NE(console.find("not finite (" +
                             std::string(std::isnan(v) ? "NaN" : v > 0 ? "+inf" : "-inf") +
                             " at index " + std::to_string(at) + ")"),
                std::string::npos)
          << console;
    }
  }
  close(pass);

  // Clock times: the stage that wrote one that is not finite is named.
  ASSERT_TRUE(TAMIModel::addStageType("SPICE", []() -> TSubStage* { return new TBadClock(); }));
  r = init(sub("SPICE") + ")");
  ASSERT_EQ(r.ret, 1) << r.msg;
  wave(r.handle, std::vector<double>(64, 0.1), &ret, &console);
  EXPECT_EQ(ret, 0);
  EXPECT_NE(console.find("E[000]: Model demo_rx: stage SPICE made the clock times not finite "
                         "(NaN at index 1); it was given no key\n"),
            std::string::npos)
      << console;
  close(r);
  ASSERT_TRUE(TAMIModel::addStageType("SPICE", []() -> TSubStage* { return new TSpice(); }));
}

// A host that does not look at AMI_Init's return code goes on with the impulse matrix: one that
// returns 0 hands it back as the host gave it, every column bit for bit, whatever refused the
// call (a stage that made the columns infinite after the FFE had run, a design that does not
// exist, a record that cannot be written, a value that does not read, a circuit that includes a
// FIFO), and writes nothing past it; a first AMI_Init and one again on the open model alike.
TEST(KeyReading, RefusedInitLeavesTheHostsMatrixAsGiven) {
  linkStages();
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("pipe.inc").c_str(), 0600), 0);
  writeText(dir.file("rc.cir"), ".subckt RCAMI inp inn outp outn\nR1 inp outp 1k\n"
                                "C1 outp outn 10f\nVtie inn outn 0\n.ends\n.include pipe.inc\n");
  const std::string ffe = "(FFE_PARM_PRE1 -0.1)";
  const struct {
    const char* what;
    std::string params;
    long ret;
  } cases[] = {
      {"the gains of 1e300", sub("FFE PTH") + ffe + "(PTH_PARM_GAIN 1e300))", 0},
      {"two gains that overflow together", sub("FFE PTH PTH2") + ffe +
                                                "(PTH_PARM_GAIN 1e150)(PTH2_PARM_GAIN 1e150))",
       0},
      {"a design that does not exist", sub("FFE DSP") + ffe +
                                          "(AMI_DSP_FTNAME FLT_NAME_ELLIPT)"
                                          "(AMI_DSP_FTTYPE FLT_TYPE_HS))",
       0},
      {"a record folder that is not there",
       sub("FFE") + ffe + "(MDL_INP_SAVE " + dir.file("none/rec") + "))", 0},
      {"a decimal comma", sub("FFE PTH") + "(FFE_PARM_PRE1 -0,05))", 0},
      {"a circuit that includes a FIFO",
       sub("FFE SPICE") + ffe + "(SPICE_SUB_NAME RCAMI)(SPICE_EXE_FILE /bin/sh)(SPICE_CKT_FILE " +
           dir.file("rc.cir") + "))",
       0},
      {"a chain that runs", sub("FFE PTH") + ffe + "(PTH_PARM_GAIN 2))", 1},
  };
  const long rows = 256, aggressors = 2, size = rows * (aggressors + 1), guards = 128;
  const double guard = 4242.0;
  std::vector<double> given(static_cast<size_t>(size + guards), guard);
  for (long i = 0; i < size; ++i)
    given[static_cast<size_t>(i)] = 1e11 * std::exp(-std::fabs(i % rows - 40.0 - i / rows) / 6.0);
  const auto run = [&](const std::string& params, std::vector<double>& matrix, void*& handle) {
    std::vector<char> text(params.begin(), params.end());
    text.push_back('\0');
    char* out = nullptr;
    char* msg = nullptr;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const long ret = AMI_Init(matrix.data(), rows, aggressors, kStep, kBit, text.data(), &out,
                              &handle, &msg);
    ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    return std::make_pair(ret, std::string(msg ? msg : ""));
  };
  const auto sameBytes = [&](const std::vector<double>& a) {
    return std::memcmp(a.data(), given.data(), a.size() * sizeof(double)) == 0;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> matrix = given;
    void* handle = nullptr;
    const auto r = run(c.params, matrix, handle);
    EXPECT_EQ(r.first, c.ret) << r.second;
    if (c.ret == 0) {
      EXPECT_TRUE(sameBytes(matrix)) << r.second;
      EXPECT_NE(r.second.find("E["), std::string::npos) << r.second;
    } else {
      EXPECT_FALSE(sameBytes(matrix));
      for (long i = 0; i < size; ++i) ASSERT_TRUE(std::isfinite(matrix[static_cast<size_t>(i)]));
    }
    for (long i = size; i < size + guards; ++i) ASSERT_EQ(matrix[static_cast<size_t>(i)], guard);
    if (handle) AMI_Close(handle);
  }

  // Once more on the open model, whose record folder went away after its first AMI_Init.
  fs::create_directories(dir.file("rec"));
  const std::string params = sub("FFE PTH") + ffe + "(PTH_PARM_GAIN 2)(MDL_INP_SAVE " +
                             dir.file("rec") + "))";
  std::vector<double> matrix = given;
  void* handle = nullptr;
  ASSERT_EQ(run(params, matrix, handle).first, 1);
  fs::remove_all(dir.file("rec"));
  matrix = given;
  void* again = handle;
  const auto r = run(params, matrix, again);
  EXPECT_EQ(r.first, 0) << r.second;
  EXPECT_EQ(again, handle);
  EXPECT_TRUE(sameBytes(matrix));
  AMI_Close(handle);
}
