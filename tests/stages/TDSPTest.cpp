/*
 * Tests the DSP filter stage (TDSP) with GoogleTest: each test builds stages from AMI parameter
 * text through Setting, calls setup(), and then checks which filter object was made, how its
 * parameters were fed, what was logged, which report and response files were written, and the
 * samples calcTDResp produced. Most tests are driven by selectionTable(), which lists every
 * family, type and custom section. rowItems() turns a row into parameter text, and
 * kits()/kitNamed() check the filter object's exact dynamic type. Expected output comes from the
 * library's filter object run directly (freshRun), from closed forms, from reference files, and
 * from PlainSections, which writes out the stage's single-precision arithmetic. The last tests go
 * through AMI_Init, AMI_GetWave and AMI_Close.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "StageTestSupport.h"
#include "../support/ScratchFiles.h"
#include "Dsp.h"
#include "KRVAMIEntry.h"
#include "TAMIInterface.h"
#include "TAMIModel.h"
#include "TAMIParam.h"
#include "TDSP.h"
#include "TDouble.h"
#include "TLogger.h"
#include "TRawReader.h"

using namespace KRV;
namespace fs = std::filesystem;

namespace {

// Sample period shared by the tests, so fs is 1e12 Hz and fs/2 is 5e11 Hz; an AMI_DSP_FC of 1e11
// is therefore fs/10.
const double kTs = 1e-12;  // fs = 1 THz
// Default tb handed to every Setting; it equals 32 sample periods.
const double kTb = 32e-12;
const double kPi = 3.14159265358979323846;

// Wraps ModelSetting, which reads the item text with the given ts and tb. stage() makes a TDSP
// under an instance name, and that name picks the key prefix: "DSP" reads AMI_DSP_ keys and "DSP2"
// reads AMI_DSP2_ keys, as KeysDescriptionsAndValues checks.
struct Setting : ModelSetting {
  explicit Setting(const std::string& items, double ts = kTs, double tb = kTb)
      : ModelSetting(items, ts, tb) {}
  // Each call makes a new stage owned by the caller, so tests can build a second one from the same
  // keys without sharing filter state.
  std::unique_ptr<TDSP> stage(const std::string& name = "DSP") const {
    return make<TDSP>(name);
  }
};

using scratch::readLines;

// The library's filter object types, one kit per design of its catalogue, to tell which
// object the stage made.
struct Kit {
  // The name the design's filter object reports through getName(); kitNamed matches rows against
  // it.
  std::string name;
  // Tells whether a filter object is exactly this design for a form index 0 to 3 (the order of
  // kFormWords) and a smoothing flag.
  bool (*is)(const Dsp::Filter* filter, int form, bool smooth);
};

// Exact typeid equality: the dynamic type must be the one-channel FilterDesign or
// SmoothedFilterDesign of design D with state class S, so a derived or differently smoothed object
// does not match. f must not be null.
template <class D, class S>
bool isOne(const Dsp::Filter* f, bool smooth) {
  if (smooth) return typeid(*f) == typeid(Dsp::SmoothedFilterDesign<D, 1, S>);
  return typeid(*f) == typeid(Dsp::FilterDesign<D, 1, S>);
}

// Maps the form index to the state class in the same order as kFormWords and the stage's
// DSP_FTFORM value; a form outside 0 to 3 gives false.
template <class D>
bool isKit(const Dsp::Filter* f, int form, bool smooth) {
  switch (form) {
    case 0: return isOne<D, Dsp::DirectFormI>(f, smooth);
    case 1: return isOne<D, Dsp::DirectFormII>(f, smooth);
    case 2: return isOne<D, Dsp::TransposedDirectFormI>(f, smooth);
    case 3: return isOne<D, Dsp::TransposedDirectFormII>(f, smooth);
  }
  return false;
}

// Expands to one Kit per design that DSP_FOR_EACH_DESIGN lists, ignoring the family and design
// arguments; D names the design class, whose static getName() becomes the kit's name.
#define DSPTEST_KIT(family, design, D) Kit{Dsp::D::getName(), &isKit<Dsp::D>},
const std::vector<Kit>& kits() {
  // A function-local static, built on the first call, so every later call returns the same vector
  // and Kit pointers from kitNamed stay valid.
  static const std::vector<Kit> all = {DSP_FOR_EACH_DESIGN(DSPTEST_KIT)};
  return all;
}
#undef DSPTEST_KIT

// Linear search that returns the first kit with that name, or nullptr when no design has it; the
// tests assert non-null, which ties every row name of selectionTable to a real design.
const Kit* kitNamed(const std::string& name) {
  for (const Kit& k : kits())
    if (k.name == name) return &k;
  return nullptr;
}

// Puts height at index 0 and zeros elsewhere; n must be at least 1.
std::vector<double> impulse(size_t n, double height = 1.0) {
  std::vector<double> x(n, 0.0);
  x[0] = height;
  return x;
}

// Uniform samples in [-0.5, 0.5). Each seed gives a fixed sequence, so a test's input repeats from
// run to run on one standard library.
std::vector<double> noise(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> d(-0.5, 0.5);
  std::vector<double> x(n);
  for (double& v : x) v = d(gen);
  return x;
}

// A filter object that has processed nothing yet (that of a stage just set up from the same
// keys), driven directly in single precision, block after block.
std::vector<float> freshRun(const std::string& items,
                            const std::vector<std::vector<double> >& blocks,
                            const std::string& name = "DSP") {
  // Built from the same items as the stage under test, so its filter object has the same design,
  // form, smoothing and parameters, and has processed nothing.
  Setting s(items);
  std::unique_ptr<TDSP> dsp = s.stage(name);
  EXPECT_TRUE(dsp->setup());
  // process() is not const, but the stage hands out a const pointer.
  Dsp::Filter* f = const_cast<Dsp::Filter*>(dsp->getFilter());
  std::vector<float> out;
  // A setup that made no filter gives an empty result; the setup expectation above has already
  // reported the failure.
  if (!f) return out;
  EXPECT_TRUE(f->isSetUp());
  for (const std::vector<double>& block : blocks) {
    // Rounds each double to float, which is the precision the stage filters in, so outputs can be
    // compared bit for bit.
    std::vector<float> buf(block.begin(), block.end());
    float* ch[1] = {buf.data()};
    // Filters in place and keeps the object's state across blocks, so the blocks continue one
    // another as one signal.
    f->process(static_cast<int>(buf.size()), ch);
    out.insert(out.end(), buf.begin(), buf.end());
  }
  return out;
}

// Values every design of the table accepts at fs = 1 THz.
const std::map<std::string, std::string> kValues = {
    {"ORDER", "3"},    {"FC", "1e11"}, {"Q", "0.8"},  {"GAIN", "6"}, {"SLOPE", "1"},
    {"RIPPLE", "0.5"}, {"STOP", "3"},  {"W", "0.25"}, {"PD", "0.9"}, {"PA", "0.3"},
    {"ZD", "0.5"},     {"ZA", "1.2"},  {"A1", "0.6"}, {"B1", "-0.2"}};

// Builds one "(AMI_DSP_<key> value)" item per kValues entry, in the map's alphabetical key order,
// then adds AMI_DSP_BW. Band designs get FC 2e11 in place of 1e11. BW is 5e10 Hz for families
// whose band is given in Hz and 1.5 octaves otherwise. Example with Hz: edges of 2e11 ± 2.5e10 are
// 1.75e11 and 2.25e11, both inside (0, 5e11).
std::string valueItems(bool bandHz, bool band) {
  std::string items;
  for (const auto& kv : kValues) {
    std::string v = kv.second;
    // A centre of 1e11 with a 5e10 band would also lie inside (0, fs/2); 2e11 leaves more room on
    // both sides.
    if (kv.first == "FC" && band) v = "2e11";
    items += "(AMI_DSP_" + kv.first + " " + v + ") ";
  }
  items += std::string("(AMI_DSP_BW ") + (bandHz ? "5e10" : "1.5") + ") ";
  return items;
}

// The stage's selection table and the design table's parameter labels: one row per family
// and type (or custom section). An empty name marks a combination that makes no filter.
struct Row {
  // family and type are the words after FLT_NAME_ and FLT_TYPE_; cust holds the whole FLT_CUST_
  // word, or is empty when no AMI_DSP_FTCUST is given.
  std::string family, type, cust;
  // The getName() the stage's filter must report; empty when the combination is expected to fail
  // setup.
  std::string name;
  std::vector<std::string> keys;    // the keys feeding parameters 1, 2, ...
  std::vector<std::string> labels;  // their descriptors' labels
};

// Yields 7 RBJ rows, 6 families times 7 types (42 rows, 34 of them named: 7 + 7 + 7 + 4 + 5 + 4)
// and 3 custom rows. That is 52 rows, of which 44 are named. They cover 43 designs, because the
// two-pole section appears twice, and the tests' 44 * 15 and 44 * 8 counts come from this.
std::vector<Row> selectionTable() {
  std::vector<Row> rows;
  const std::vector<std::string> types = {"LP", "HP", "BP", "BG", "LS", "HS", "BS"};
  const std::vector<std::string> kinds = {"Low Pass",  "High Pass",  "Band Pass", "Band Stop",
                                          "Low Shelf", "High Shelf", "Band Shelf"};
  // RBJ biquads.
  const std::vector<std::vector<std::string> > rbjKeys = {{"FC", "Q"},
                                                          {"FC", "Q"},
                                                          {"FC", "BW"},
                                                          {"FC", "BW"},
                                                          {"FC", "GAIN", "SLOPE"},
                                                          {"FC", "GAIN", "SLOPE"},
                                                          {"FC", "GAIN", "BW"}};
  // Octave bandwidth for the RBJ band designs, unlike the Hz bandwidth of the pole families.
  const std::vector<std::vector<std::string> > rbjLabels = {
      {"Cutoff Frequency", "Resonance"},
      {"Cutoff Frequency", "Resonance"},
      {"Center Frequency", "Bandwidth (Octaves)"},
      {"Center Frequency", "Bandwidth (Octaves)"},
      {"Cutoff Frequency", "Gain", "Slope"},
      {"Cutoff Frequency", "Gain", "Slope"},
      {"Center Frequency", "Gain", "Bandwidth (Octaves)"}};
  // The RBJ band pass is "RBJ Band Pass 1", and the BG type is the band stop; BS is the band shelf
  // throughout this table.
  for (size_t t = 0; t < types.size(); ++t)
    rows.push_back({"BIQUAD", types[t], "",
                    "RBJ " + (t == 2 ? std::string("Band Pass 1") : kinds[t]), rbjKeys[t],
                    rbjLabels[t]});

  // Pole families: Butterworth's lists, then the family's own values.
  const std::vector<std::vector<std::string> > poleKeys = {{"ORDER", "FC"},
                                                           {"ORDER", "FC"},
                                                           {"ORDER", "FC", "BW"},
                                                           {"ORDER", "FC", "BW"},
                                                           {"ORDER", "FC", "GAIN"},
                                                           {"ORDER", "FC", "GAIN"},
                                                           {"ORDER", "FC", "BW", "GAIN"}};
  // Labels in the same order as poleKeys, so label i describes filter parameter i + 1.
  const std::vector<std::vector<std::string> > poleLabels = {
      {"Order", "Cutoff Frequency"},
      {"Order", "Cutoff Frequency"},
      {"Order", "Center Frequency", "Bandwidth (Hz)"},
      {"Order", "Center Frequency", "Bandwidth (Hz)"},
      {"Order", "Cutoff Frequency", "Gain"},
      {"Order", "Cutoff Frequency", "Gain"},
      {"Order", "Center Frequency", "Bandwidth (Hz)", "Gain"}};
  // available lists the type codes the family builds; extraKeys and extraLabels follow the shared
  // ones.
  struct Family {
    std::string keyword, name, available;
    std::vector<std::string> extraKeys, extraLabels;
  };
  // Elliptic and Legendre have no shelves; Bessel has only the low shelf.
  const std::vector<Family> families = {
      {"BUTTER", "Butterworth", "LP HP BP BG LS HS BS", {}, {}},
      {"CHEBY1", "Chebyshev I", "LP HP BP BG LS HS BS", {"RIPPLE"}, {"Ripple dB"}},
      {"CHEBY2", "Chebyshev II", "LP HP BP BG LS HS BS", {"STOP"}, {"Stopband dB"}},
      {"ELLIPT", "Elliptic", "LP HP BP BG", {"RIPPLE", "W"}, {"Ripple dB", "Transition Width"}},
      {"BESSEL", "Bessel", "LP HP BP BG LS", {}, {}},
      {"LEGEND", "Legendre", "LP HP BP BG", {}, {}}};
  // Every family gets a row for every type, so the unavailable ones are tested for refusal too.
  for (const Family& f : families) {
    for (size_t t = 0; t < types.size(); ++t) {
      // Starts with an empty name and no keys, which marks a combination that must fail setup.
      Row row{f.keyword, types[t], "", "", {}, {}};
      // A substring search over space-separated two-letter codes; it finds only whole codes here,
      // because no code spans the spaces.
      if (f.available.find(types[t]) != std::string::npos) {
        row.name = f.name + " " + kinds[t];
        row.keys = poleKeys[t];
        row.labels = poleLabels[t];
        // Appended after the shared keys, so an elliptic low pass takes ORDER, FC, RIPPLE and W as
        // parameters 1 to 4.
        row.keys.insert(row.keys.end(), f.extraKeys.begin(), f.extraKeys.end());
        row.labels.insert(row.labels.end(), f.extraLabels.begin(), f.extraLabels.end());
      }
      rows.push_back(row);
    }
  }

  // Custom sections: the custom keyword decides, the type does not matter.
  const std::vector<std::string> two = {"GAIN", "PD", "PA", "ZD", "ZA"};
  const std::vector<std::string> twoLabels = {"Gain", "Pole Distance", "Pole Angle",
                                              "Zero Distance", "Zero Angle"};
  // No FTCUST word is given, so the test expects the stage to choose the two-pole section by
  // default, whatever the type.
  rows.push_back({"CUSTOM", "LP", "", "Custom Two-Pole", two, twoLabels});
  // The same design reached by naming it; the HS type is irrelevant and is reported as ignored.
  rows.push_back({"CUSTOM", "HS", "FLT_CUST_2POLE", "Custom Two-Pole", two, twoLabels});
  // The one-pole section takes only gain, pole and zero; its BS type is ignored like any custom
  // type.
  rows.push_back({"CUSTOM",
                  "BS",
                  "FLT_CUST_1POLE",
                  "Custom One-Pole",
                  {"GAIN", "A1", "B1"},
                  {"Gain", "Pole Real", "Zero Real"}});
  return rows;
}

// std::map::at throws std::out_of_range for a key not listed, so a typo in a row's keys fails the
// test loudly.
int slotOf(const std::string& key) {
  static const std::map<std::string, int> slots = {
      {"ORDER", TDSP::DSP_ORDER},   {"FC", TDSP::DSP_FC},     {"Q", TDSP::DSP_Q},
      {"BW", TDSP::DSP_BW},         {"GAIN", TDSP::DSP_GAIN}, {"SLOPE", TDSP::DSP_SLOPE},
      {"RIPPLE", TDSP::DSP_RIPPLE}, {"STOP", TDSP::DSP_STOP}, {"W", TDSP::DSP_W},
      {"PD", TDSP::DSP_PD},         {"PA", TDSP::DSP_PA},     {"ZD", TDSP::DSP_ZD},
      {"ZA", TDSP::DSP_ZA},         {"A1", TDSP::DSP_A1},     {"B1", TDSP::DSP_B1}};
  return slots.at(key);
}

// Indexed by the form number that isKit, rowItems and the stage's DSP_FTFORM value share.
const char* const kFormWords[4] = {"FLT_FORM_DIRECT1", "FLT_FORM_DIRECT2", "FLT_FORM_TRANSP1",
                                   "FLT_FORM_TRANSP2"};

// The warning for a key the row's design does not take, naming the keys it takes.
std::string ignoredLine(const Row& row, const std::string& key) {
  // Joins the keys as "A", "A and B" or "A, B and C". For example, {ORDER, FC, BW} gives
  // "AMI_DSP_ORDER, AMI_DSP_FC and AMI_DSP_BW".
  std::string takes;
  for (size_t i = 0; i < row.keys.size(); ++i)
    takes += (i == 0 ? "" : i + 1 == row.keys.size() ? " and " : ", ") + ("AMI_DSP_" + row.keys[i]);
  // The exact warning text the tests compare against the log, newline included.
  return "W[000]: DSP: AMI_DSP_" + key + " is ignored: the " + row.name + " takes " + takes + "\n";
}

// The numeric keys in their slot order.
const std::vector<std::string> kNumberKeys = {"ORDER", "FC",   "Q", "BW", "GAIN",
                                              "SLOPE", "RIPPLE", "STOP", "W", "PD",
                                              "PA",    "ZD",   "ZA", "A1", "B1"};

// Gives every numeric key a value, through valueItems, so each key the design does not take
// produces a warning. It then adds the name, type and form words, the custom word when the row has
// one, and smoothing when asked.
std::string rowItems(const Row& row, int form, bool smooth) {
  // Every band design, shelf included, is placed at 2e11, so its band edges stay clear of 0 and
  // fs/2.
  const bool band = row.type == "BP" || row.type == "BG" || row.type == "BS";
  // Only the RBJ biquads take the bandwidth in octaves; every other family, custom included, gets
  // it in Hz.
  std::string items = valueItems(row.family != "BIQUAD", band);
  items += "(AMI_DSP_FTNAME FLT_NAME_" + row.family + ") (AMI_DSP_FTTYPE FLT_TYPE_" + row.type +
           ") (AMI_DSP_FTFORM " + kFormWords[form] + ")";
  if (!row.cust.empty()) items += " (AMI_DSP_FTCUST " + row.cust + ")";
  if (smooth) items += " (AMI_DSP_SMOOTH T)";
  return items;
}

}  // namespace

// A default-constructed stage is the prototype that the model registers under "DSP"; it has no
// owner and no filter.
TEST(TDSP, PrototypeAndRegistration) {
  TDSP proto;
  EXPECT_EQ(proto.getTypeTag(), "DSP");
  EXPECT_EQ(proto.getInstName(), "DSP");
  EXPECT_EQ(proto.getOwner(), nullptr);
  EXPECT_FALSE(proto.isNLTV());
  EXPECT_EQ(proto.getFilter(), nullptr);
  // 22 slots: six text keys, the sample-rate slot and fifteen numbers.
  ASSERT_EQ(proto.getCfgVals().size(), 22u);
  for (const std::string& v : proto.getCfgVals()) EXPECT_EQ(v, "");
  EXPECT_TRUE(TAMIModel::hasStageType("DSP"));
  // reset() succeeds even before any filter exists.
  EXPECT_TRUE(proto.reset());
  double x[3] = {1, 2, 3};
  // With no filter, calcTDResp reports failure and leaves the samples as they were.
  EXPECT_FALSE(proto.calcTDResp(x, 3, nullptr));  // no filter yet
  EXPECT_EQ(x[2], 3.0);
}

// Values are unquoted and upper-cased, and only the last comma-separated item is kept. A value
// made only of commas becomes empty, and AMI_DSP_FILE keeps its case.
TEST(TDSP, KeysDescriptionsAndValues) {
  Setting s(
      "(AMI_DSP_FTNAME \"flt_name_butter\") (AMI_DSP2_FTNAME FLT_NAME_CHEBY1) "
      "(AMI_DSP_FTTYPE \"FLT_TYPE_LP, flt_type_hp\") (AMI_DSP_Q \",,\") "
      "(AMI_DSP_FILE \"Out/Rep.txt\") (AMI_DSP_SMOOTH true)");
  std::unique_ptr<TDSP> dsp = s.stage();
  // The empty key at index 6 is the sample-rate slot (DSP_SRATE), which has no key of its own.
  const std::vector<std::string> keys = {"AMI_DSP_FTNAME",
                                         "AMI_DSP_FTTYPE",
                                         "AMI_DSP_FTFORM",
                                         "AMI_DSP_FTCUST",
                                         "AMI_DSP_SMOOTH",
                                         "AMI_DSP_FILE",
                                         "",
                                         "AMI_DSP_ORDER",
                                         "AMI_DSP_FC",
                                         "AMI_DSP_Q",
                                         "AMI_DSP_BW",
                                         "AMI_DSP_GAIN",
                                         "AMI_DSP_SLOPE",
                                         "AMI_DSP_RIPPLE",
                                         "AMI_DSP_STOP",
                                         "AMI_DSP_W",
                                         "AMI_DSP_PD",
                                         "AMI_DSP_PA",
                                         "AMI_DSP_ZD",
                                         "AMI_DSP_ZA",
                                         "AMI_DSP_A1",
                                         "AMI_DSP_B1"};
  const std::vector<std::string> descs = {"Digital filter name",
                                          "Digital filter type",
                                          "Digital filter form",
                                          "Digital filter customizaed type",
                                          "Perform data smoothing",
                                          "Output file for constructed filter info.",
                                          "",
                                          "Filter order",
                                          "CutoffFrequency, CenterFrequency",
                                          "Q",
                                          "Bandwidth,BandwidthHz",
                                          "Gain",
                                          "Slope",
                                          "RippleDb",
                                          "stopDb",
                                          "Rolloff",
                                          "PoleRho, ZeroRho",
                                          "PoleTheta, ZeroTheta",
                                          "ZeroRho",
                                          "ZeroTheta",
                                          "PoleReal",
                                          "ZeroReal"};
  EXPECT_EQ(dsp->getCfgKeys(), keys);
  EXPECT_EQ(dsp->getCfgDesc(), descs);
  EXPECT_EQ(dsp->getCfgVals()[TDSP::DSP_FTNAME], "FLT_NAME_BUTTER");
  // "FLT_TYPE_LP, flt_type_hp" keeps only its last item, upper-cased.
  EXPECT_EQ(dsp->getCfgVals()[TDSP::DSP_FTTYPE], "FLT_TYPE_HP");  // the last item
  EXPECT_EQ(dsp->getCfgVals()[TDSP::DSP_Q], "");                  // commas only
  EXPECT_EQ(dsp->getCfgVals()[TDSP::DSP_SMOOTH], "TRUE");
  EXPECT_EQ(dsp->getCfgVals()[TDSP::DSP_FILE], "Out/Rep.txt");  // a file name keeps its case

  // A preset table's value takes the same form when the stage reads its keys again; the
  // string's own keys win.
  ASSERT_TRUE(dsp->setCfgVal("AMI_DSP_FTCUST", "flt_cust_2pole,flt_cust_1pole"));
  ASSERT_TRUE(dsp->setCfgVal("AMI_DSP_FTNAME", "flt_name_bessel"));
  dsp->initialize(&s.tree);
  EXPECT_EQ(dsp->getCfgVals()[TDSP::DSP_FTCUST], "FLT_CUST_1POLE");
  EXPECT_EQ(dsp->getCfgVals()[TDSP::DSP_FTNAME], "FLT_NAME_BUTTER");

  // A second instance reads only AMI_DSP2_ keys, so AMI_DSP_FTTYPE in the same text leaves its
  // type empty.
  std::unique_ptr<TDSP> second = s.stage("DSP2");
  EXPECT_EQ(second->getCfgKeys()[TDSP::DSP_FTNAME], "AMI_DSP2_FTNAME");
  EXPECT_EQ(second->getCfgKeys()[TDSP::DSP_SRATE], "");
  EXPECT_EQ(second->getCfgVals()[TDSP::DSP_FTNAME], "FLT_NAME_CHEBY1");
  EXPECT_EQ(second->getCfgVals()[TDSP::DSP_FTTYPE], "");
}

// Every family and type of the selection table: the design made, its parameters fed from the
// right keys (by position and by descriptor label), and the unsupported combinations refused.
TEST(TDSP, SelectionTable) {
  // The filter's parameter 0 is the sample rate, 1 / kTs.
  const double fs = 1.0 / kTs;
  for (const Row& row : selectionTable()) {
    SCOPED_TRACE(row.family + " " + row.type + " " + row.cust);
    // Form 0 without smoothing; EveryFormAndSmoothingAgainstTheFilterObject covers the others.
    Setting s(rowItems(row, 0, false));
    std::unique_ptr<TDSP> dsp = s.stage();
    // Collects what the stage logs while it sets up, so the exact text can be compared.
    LogCapture log;
    // An unavailable family and type must fail with the family's message, make no filter, and
    // leave later samples untouched.
    if (row.name.empty()) {
      EXPECT_FALSE(dsp->setup());
      EXPECT_EQ(dsp->getFilter(), nullptr);
      EXPECT_TRUE(log.has("E[000]: DSP: the filter family FLT_NAME_" + row.family +
                          " has no FLT_TYPE_" + row.type + " design"))
          << log.text.str();
      std::vector<double> x = impulse(8);
      EXPECT_FALSE(dsp->calcTDResp(x.data(), 8, nullptr));
      EXPECT_EQ(x, impulse(8));
      continue;
    }
    ASSERT_TRUE(dsp->setup()) << log.text.str();
    // Every key is given: those the design does not take are said to be ignored.
    std::string ignored;
    if (row.family == "CUSTOM")
      ignored += "W[000]: DSP: AMI_DSP_FTTYPE is ignored: AMI_DSP_FTNAME FLT_NAME_CUSTOM does not "
                 "use the type; AMI_DSP_FTCUST chooses its section\n";
    for (const std::string& key : kNumberKeys)
      if (std::find(row.keys.begin(), row.keys.end(), key) == row.keys.end())
        ignored += ignoredLine(row, key);
    EXPECT_EQ(log.text.str(), ignored);
    const Dsp::Filter* f = dsp->getFilter();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->getName(), row.name);
    // One more parameter than keys, because slot 0 is the sample rate.
    ASSERT_EQ(f->getNumParams(), static_cast<int>(row.keys.size()) + 1);
    EXPECT_NEAR(f->getParam(0), fs, 1e-3);
    EXPECT_EQ(f->getParam(0), dsp->getParamVal(TDSP::DSP_SRATE));
    EXPECT_STREQ(f->getParamInfo(0).getLabel(), "Sample Rate");
    for (size_t i = 0; i < row.keys.size(); ++i) {
      const int p = static_cast<int>(i) + 1;
      // Parameter p must come from the slot of the row's i-th key, both as the stage parsed it and
      // as TDouble reads the stored text, so a key fed to the wrong position fails here.
      EXPECT_EQ(f->getParam(p), dsp->getParamVal(slotOf(row.keys[i]))) << row.keys[i];
      EXPECT_EQ(f->getParam(p), TDouble::valueOf(dsp->getCfgVals()[slotOf(row.keys[i])]));
      EXPECT_EQ(f->getParamInfo(p).getLabel(), row.labels[i]);
    }
    // The parameter slots above those the design uses must stay zero.
    for (int p = f->getNumParams(); p < Dsp::Params::maxParameters; ++p)
      EXPECT_EQ(f->getParams()[p], 0.0);
  }
}

// For every design of the table, each key it takes changes the filter without a word, and each
// key it does not take is said to be ignored, naming it and the keys the design takes, and
// leaves the filter as it was: an elliptic design's AMI_DSP_STOP, a custom section's type, a
// pole design's AMI_DSP_FTCUST.
TEST(TDSP, KeysTheDesignDoesNotTakeAreNamed) {
  // The response at frequencies across the band, as fractions of the sampling rate.
  const auto responseOf = [](const std::string& items, std::string& said) {
    // Logs setup's messages into said. If setup fails it returns no response, which the size
    // checks catch.
    Setting s(items);
    std::unique_ptr<TDSP> dsp = s.stage();
    LogCapture log;
    std::vector<std::complex<double> > h;
    if (dsp->setup())
      for (double f : {0.001, 0.01, 0.03, 0.07, 0.1, 0.15, 0.2, 0.3, 0.45})
        h.push_back(dsp->getFilter()->response(f));
    said = log.text.str();
    return h;
  };
  // Values the designs take, and others a little off them.
  const std::map<std::string, std::string> other = {
      {"ORDER", "4"},    {"FC", "8e10"},  {"Q", "0.64"}, {"GAIN", "4.8"}, {"SLOPE", "0.8"},
      {"RIPPLE", "0.4"}, {"STOP", "2.4"}, {"W", "0.2"},  {"PD", "0.72"},  {"PA", "0.24"},
      {"ZD", "0.4"},     {"ZA", "0.96"},  {"A1", "0.48"}, {"B1", "-0.16"}};
  int checked = 0;
  for (const Row& row : selectionTable()) {
    if (row.name.empty()) continue;
    SCOPED_TRACE(row.name + (row.cust.empty() ? "" : " " + row.cust));
    const bool band = row.type == "BP" || row.type == "BG" || row.type == "BS";
    // Picks the base or changed value of a key. BW is in octaves for RBJ and in Hz otherwise, and
    // a band design's FC moves from 2e11 to 1.6e11. Each changed value is 0.8 times the base,
    // except ORDER, which goes from 3 to 4.
    const auto valueOf = [&](const std::string& key, bool changed) {
      if (key == "BW")
        return std::string(row.family == "BIQUAD" ? (changed ? "1.2" : "1.5")
                                                  : (changed ? "4e10" : "5e10"));
      if (key == "FC" && band) return std::string(changed ? "1.6e11" : "2e11");
      return changed ? other.at(key) : kValues.at(key);
    };
    // A custom row gets no type word, so no warning about it can appear in the baseline.
    std::string base = "(AMI_DSP_FTNAME FLT_NAME_" + row.family + ")";
    if (row.family != "CUSTOM") base += " (AMI_DSP_FTTYPE FLT_TYPE_" + row.type + ")";
    if (!row.cust.empty()) base += " (AMI_DSP_FTCUST " + row.cust + ")";
    const auto given = [&](const std::string& key, bool changed) {
      return " (AMI_DSP_" + key + " " + valueOf(key, changed) + ")";
    };
    // Only the keys the design takes, at base values, so the baseline must build silently.
    std::string used = base;
    for (const std::string& key : row.keys) used += given(key, false);
    std::string said;
    const std::vector<std::complex<double> > h = responseOf(used, said);
    ASSERT_FALSE(h.empty()) << said;
    EXPECT_EQ(said, "");
    for (const std::string& key : kNumberKeys) {
      SCOPED_TRACE(key);
      const bool takes = std::find(row.keys.begin(), row.keys.end(), key) != row.keys.end();
      std::string items = base;
      // When the key is taken, only that key gets its changed value. When it is not taken, every
      // taken key stays at base and the key is added at its base value; the response must then
      // equal the baseline exactly and the log must hold only its ignored line.
      for (const std::string& k : row.keys) items += given(k, takes && k == key);
      if (!takes) items += given(key, false);
      const std::vector<std::complex<double> > g = responseOf(items, said);
      ASSERT_EQ(g.size(), h.size()) << said;
      if (takes) {
        EXPECT_EQ(said, "");
        double moved = 0.0;
        for (size_t i = 0; i < h.size(); ++i) moved = std::max(moved, std::abs(g[i] - h[i]));
        // A taken key must move the response by more than 1e-6 at one or more of the nine
        // frequencies.
        EXPECT_GT(moved, 1e-6);
      } else {
        EXPECT_EQ(said, ignoredLine(row, key));
        EXPECT_EQ(g, h);
      }
      // Counts one check per numeric key for every named row: 44 rows times 15 keys.
      ++checked;
    }
    // The words of the other kind of design.
    const std::string word = row.family == "CUSTOM" ? " (AMI_DSP_FTTYPE FLT_TYPE_HP)"
                                                     : " (AMI_DSP_FTCUST FLT_CUST_1POLE)";
    EXPECT_EQ(responseOf(used + word, said), h);
    EXPECT_EQ(said, row.family == "CUSTOM"
                        ? "W[000]: DSP: AMI_DSP_FTTYPE is ignored: AMI_DSP_FTNAME FLT_NAME_CUSTOM "
                          "does not use the type; AMI_DSP_FTCUST chooses its section\n"
                        : "W[000]: DSP: AMI_DSP_FTCUST is ignored: AMI_DSP_FTNAME FLT_NAME_" +
                              row.family + " does not use it; FLT_NAME_CUSTOM does\n");
  }
  EXPECT_EQ(checked, 44 * 15);  // 43 designs, the two-pole section reached twice
}

// AMI_DSP_FC of a Bessel design is the frequency of the delay normalisation (scipy's
// norm='delay'), not a -3 dB point: the low and high passes there, and the band pass and stop
// at the band's edges, have the prototype's level at 1 rad/s (data/bessel_fc_ref.txt, from
// ref/make_bessel_fc_reference.py; -0.63 dB at order 4); the low pass's group delay at DC is
// the prototype's 1 s through the bilinear map, Ts / (2 tan(pi FC Ts)), about 1 / (2 pi FC).
TEST(TDSP, BesselCutoffIsTheDelayNormalisation) {
  // Each data line holds an order, the level in dB at the normalising frequency, and the
  // prototype's delay at DC; empty lines and lines starting with '#' are skipped.
  std::ifstream in(std::string(STAGES_TEST_DATA) + "/bessel_fc_ref.txt");
  ASSERT_TRUE(in.good());
  const double fs = 1.0 / kTs;
  // fc = 2e10 is fs/50. The band designs are centred at 2e11 with a 5e10 Hz width, so their edges
  // are 1.75e11 and 2.25e11.
  const double fc = 2e10, centre = 2e11, width = 5e10;
  std::string line;
  int lineNo = 0, orders = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int order = 0;
    double dB = 0.0, delay = 0.0;
    ASSERT_TRUE(static_cast<bool>(fields >> order >> dB >> delay)) << "line " << lineNo;
    SCOPED_TRACE("bessel_fc_ref.txt line " + std::to_string(lineNo));
    ++orders;
    const std::string ord = " (AMI_DSP_FTNAME FLT_NAME_BESSEL) (AMI_DSP_ORDER " +
                            std::to_string(order) + ")";
    struct Design {
      const char* type;
      double fc, bw;
      std::vector<double> at;  // where the level is the prototype's at 1 rad/s
    };
    const std::vector<double> edges = {centre - width / 2, centre + width / 2};
    // LP and HP are checked at their FC, and BP and BG at both band edges, since the edges are
    // where the band transform puts the prototype's 1 rad/s.
    for (const Design& d :
         {Design{"LP", fc, 0.0, {fc}}, Design{"HP", centre, 0.0, {centre}},
          Design{"BP", centre, width, edges}, Design{"BG", centre, width, edges}}) {
      SCOPED_TRACE(d.type);
      char items[200];
      // %.17g writes FC with enough digits to read back the same double. Each case's text fits the
      // 200-character buffer.
      std::snprintf(items, sizeof items, "(AMI_DSP_FTTYPE FLT_TYPE_%s) (AMI_DSP_FC %.17g)%s",
                    d.type, d.fc, ord.c_str());
      std::string text = items;
      // Only the band designs get a bandwidth; std::to_string(5e10) gives "50000000000.000000".
      if (d.bw > 0) text += " (AMI_DSP_BW " + std::to_string(d.bw) + ")";
      Setting s(text);
      std::unique_ptr<TDSP> dsp = s.stage();
      ASSERT_TRUE(dsp->setup());
      for (double f : d.at)
        EXPECT_NEAR(20 * std::log10(std::abs(dsp->getFilter()->response(f / fs))), dB, 1e-6) << f;
      if (std::string(d.type) != "LP") continue;
      // The phase's slope near DC, in samples, against the delay mapped from the prototype's.
      const double f1 = 1e-7, f2 = 2e-7;
      const double slope = -(std::arg(dsp->getFilter()->response(f2)) -
                             std::arg(dsp->getFilter()->response(f1))) /
                           (2 * kPi * (f2 - f1));
      // The bilinear map scales the prototype's delay to delay·Ts / (2 tan(π fc Ts)). With fc·Ts =
      // 0.02, tan(0.0628) ≈ 0.062915, which gives about 7.947 samples per second of prototype
      // delay.
      EXPECT_NEAR(slope * kTs, delay * kTs / (2 * std::tan(kPi * fc * kTs)), 1e-6 * slope * kTs);
      // 1 / (2π fc) is 7.958 samples. The exact value differs by the factor tan(x)/x ≈ 1.0013 at x
      // = 0.0628, which lies within the 2e-3 tolerance.
      EXPECT_NEAR(slope * kTs, 1 / (2 * kPi * fc), 2e-3 / (2 * kPi * fc));  // FC = fs / 50
    }
  }
  EXPECT_GT(orders, 0);
}

// Each design in each of the four forms, plain and smoothed: the object is the library's filter
// object of exactly that design, form and smoothing, and the stage's output on an impulse is
// that object's own single-precision processing of it, bit for bit.
TEST(TDSP, EveryFormAndSmoothingAgainstTheFilterObject) {
  int made = 0;
  for (const Row& row : selectionTable()) {
    if (row.name.empty()) continue;
    // Every named row must match a design's getName(), or no kit can check its type.
    const Kit* kit = kitNamed(row.name);
    ASSERT_NE(kit, nullptr) << row.name;
    for (int form = 0; form < 4; ++form) {
      for (bool smooth : {false, true}) {
        SCOPED_TRACE(row.name + " form " + std::to_string(form) + (smooth ? " smoothed" : ""));
        Setting s(rowItems(row, form, smooth));
        std::unique_ptr<TDSP> dsp = s.stage();
        ASSERT_TRUE(dsp->setup());
        // The stage's DSP_FTFORM value is the index into kFormWords.
        EXPECT_EQ(dsp->getParamVal(TDSP::DSP_FTFORM), form);
        EXPECT_EQ(dsp->getParamVal(TDSP::DSP_SMOOTH), smooth ? 1.0 : 0.0);
        const Dsp::Filter* f = dsp->getFilter();
        EXPECT_TRUE(kit->is(f, form, smooth));
        // getNumChannels() is not const, hence the cast.
        EXPECT_EQ(const_cast<Dsp::Filter*>(f)->getNumChannels(), 1);

        // 0.75 is exact in float, so only the filter's own rounding can make the outputs differ.
        std::vector<double> x = impulse(300, 0.75);
        // The reference comes from a second stage's object, run directly in float; the stage's
        // output must equal it after widening to double.
        const std::vector<float> want = freshRun(rowItems(row, form, smooth), {x});
        ASSERT_TRUE(dsp->calcTDResp(x.data(), static_cast<int>(x.size()), nullptr));
        for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(x[i], static_cast<double>(want[i])) << i;
        ++made;
      }
    }
  }
  // 44 named rows times 4 forms times 2 smoothing settings.
  EXPECT_EQ(made, 44 * 8);  // 43 designs, the two-pole section reached twice
}

// The Butterworth cases at fs = 1 kHz of the library's scipy reference (scipy.signal.butter,
// sosfilt): the stage's impulse response within single precision.
TEST(TDSP, ButterworthImpulseAgainstScipy) {
  // A "case" line sets the kind, order, fs and two frequencies; each following "imp" line holds
  // the impulse response for the latest case. Only the 1 kHz cases are used.
  std::ifstream in(std::string(STAGES_TEST_DATA) + "/../../dsp/ref/butterworth.txt");
  ASSERT_TRUE(in.good());
  std::string line, kind;
  int order = 0, checked = 0;
  double fs = 0, f1 = 0, f2 = 0;
  const std::map<std::string, std::string> types = {
      {"lp", "FLT_TYPE_LP"}, {"hp", "FLT_TYPE_HP"}, {"bp", "FLT_TYPE_BP"}, {"bs", "FLT_TYPE_BG"}};
  while (std::getline(in, line)) {
    std::istringstream is(line);
    std::string tag;
    is >> tag;
    if (tag == "case") is >> kind >> order >> fs >> f1 >> f2;
    // The case line itself, lines of other tags, and cases at other rates are skipped; kind and
    // order carry over to the imp line that follows.
    if (tag != "imp" || fs != 1000) continue;
    std::vector<double> ref;
    double v;
    while (is >> v) ref.push_back(v);
    SCOPED_TRACE(kind + " order " + std::to_string(order));
    std::ostringstream items;
    // f1 goes to FC and f2 to BW. The low and high passes ignore BW with a warning, and "bs" maps
    // to FLT_TYPE_BG because BS is the band shelf here.
    items << "(AMI_DSP_FTNAME FLT_NAME_BUTTER) (AMI_DSP_FTTYPE " << types.at(kind)
          << ") (AMI_DSP_ORDER " << order << ") (AMI_DSP_FC " << f1 << ") (AMI_DSP_BW " << f2
          << ")";
    // ts = 1e-3 makes the sample rate 1000 Hz, which is the rate of the reference data.
    Setting s(items.str(), 1e-3, 1e-2);
    std::unique_ptr<TDSP> dsp = s.stage();
    ASSERT_TRUE(dsp->setup());
    ASSERT_EQ(dsp->getParamVal(TDSP::DSP_SRATE), 1000.0);
    std::vector<double> x = impulse(ref.size());
    ASSERT_TRUE(dsp->calcTDResp(x.data(), static_cast<int>(x.size()), nullptr));
    double peak = 0;
    for (double r : ref) peak = std::max(peak, std::fabs(r));
    for (size_t i = 0; i < ref.size(); ++i)
      EXPECT_NEAR(x[i], ref[i], 1e-6 * std::fabs(ref[i]) + 1e-7 * peak + 3e-8) << i;
    ++checked;
  }
  // Exactly four cases at 1 kHz must have been compared.
  EXPECT_EQ(checked, 4);
}

// RBJ low pass and the custom one-pole section against their closed forms: the cookbook
// coefficients run as a difference equation, and the report's coefficient lines.
TEST(TDSP, BiquadAndOnePoleAgainstClosedForms) {
  TempDir dir;
  // w0 = 2π·7e10 / 1e12 ≈ 0.44 rad, and alpha = sin(w0) / (2Q), as in the RBJ cookbook low pass.
  const double fs = 1e12, f0 = 7e10, q = 0.9;
  const double w0 = 2 * kPi * f0 / fs, alpha = std::sin(w0) / (2 * q), c = std::cos(w0);
  const double b[3] = {(1 - c) / 2, 1 - c, (1 - c) / 2};
  const double a[3] = {1 + alpha, -2 * c, 1 - alpha};

  const std::string report = dir.file("rbj.txt");
  // Without AMI_DSP_FTNAME or AMI_DSP_FTTYPE the stage is expected to build the RBJ low pass, as
  // the name check below confirms.
  Setting s("(AMI_DSP_FC 7e10) (AMI_DSP_Q 0.9) (AMI_DSP_FILE \"" + report + "\")");
  std::unique_ptr<TDSP> dsp = s.stage();
  ASSERT_TRUE(dsp->setup());
  EXPECT_EQ(dsp->getFilter()->getName(), "RBJ Low Pass");

  const std::vector<double> in = noise(400, 5);
  std::vector<double> y = in;
  ASSERT_TRUE(dsp->calcTDResp(y.data(), static_cast<int>(y.size()), nullptr));
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (size_t n = 0; n < in.size(); ++n) {
    // The input is rounded to float as the stage rounds it, then the recursion runs in double with
    // a0 dividing; 1e-6 absorbs the stage's float output.
    const double x0 = static_cast<float>(in[n]);
    const double y0 = (b[0] * x0 + b[1] * x1 + b[2] * x2 - a[1] * y1 - a[2] * y2) / a[0];
    EXPECT_NEAR(y[n], y0, 1e-6) << n;
    x2 = x1, x1 = x0, y2 = y1, y1 = y0;
  }

  std::map<std::string, double> lines;
  // Keeps only report lines of the form "A0: value" or "B2: value": a letter A or B, a digit, ':'
  // at index 2, and the number from index 4 on.
  for (const std::string& l : readLines(report))
    if (l.size() > 4 && (l[0] == 'A' || l[0] == 'B') && l[2] == ':')
      lines[l.substr(0, 2)] = std::stod(l.substr(4));
  // Five coefficient lines, A0 to A2, B1 and B2, compared with the cookbook values before division
  // by a0. B0 is not reported.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_NEAR(lines["A0"], a[0], 1e-5 * std::fabs(a[0]));
  EXPECT_NEAR(lines["A1"], a[1], 1e-5 * std::fabs(a[1]));
  EXPECT_NEAR(lines["A2"], a[2], 1e-5 * std::fabs(a[2]));
  EXPECT_NEAR(lines["B1"], b[1], 1e-5 * std::fabs(b[1]));
  EXPECT_NEAR(lines["B2"], b[2], 1e-5 * std::fabs(b[2]));

  // g (1 - z0 z^-1) / (1 - p z^-1): h[0] = g, h[n] = g (p - z0) p^(n-1).
  Setting one(
      "(AMI_DSP_FTNAME FLT_NAME_CUSTOM) (AMI_DSP_FTCUST FLT_CUST_1POLE) "
      "(AMI_DSP_GAIN -6) (AMI_DSP_A1 0.8) (AMI_DSP_B1 -0.5)");
  std::unique_ptr<TDSP> pole = one.stage();
  ASSERT_TRUE(pole->setup());
  std::vector<double> h = impulse(60);
  ASSERT_TRUE(pole->calcTDResp(h.data(), 60, nullptr));
  // g = 10^(-6/20) ≈ 0.5012, the pole is p = 0.8 and the zero is z0 = -0.5, so p - z0 = 1.3. For
  // example, h[1] = 1.3g and h[2] = 1.04g.
  const double g = std::pow(10.0, -6.0 / 20);
  EXPECT_NEAR(h[0], g, 1e-7);
  for (int n = 1; n < 60; ++n) EXPECT_NEAR(h[n], g * 1.3 * std::pow(0.8, n - 1), 1e-7) << n;
}

// The report's text and the magnitude response file of a Butterworth low pass, the response
// against the closed form |H|^2 = 1 / (1 + (tan(pi f/fs) / tan(pi fc/fs))^(2N)).
TEST(TDSP, ReportAndResponseFile) {
  TempDir dir;
  const std::string report = dir.file("Filter.Info.txt");
  const std::string resp = dir.file("Filter.Info.raw");
  // Lower-case words and "t" appear normalised in the report (FLT_TYPE_LP, T).
  Setting s(
      "(AMI_DSP_FTNAME FLT_NAME_BUTTER) (AMI_DSP_FTTYPE flt_type_lp) "
      "(AMI_DSP_FTFORM FLT_FORM_TRANSP2) (AMI_DSP_SMOOTH t) (AMI_DSP_ORDER 2) "
      "(AMI_DSP_FC 1e11) (AMI_DSP_FILE \"" +
      report + "\")");
  std::unique_ptr<TDSP> dsp = s.stage();
  ASSERT_TRUE(dsp->setup());

  const std::vector<std::string> lines = readLines(report);
  // Sixteen lines for an order-2 design: the header, four settings, the name, three parameters,
  // one pole line, one zero line, a blank line, the response pointer and the end marker.
  ASSERT_EQ(lines.size(), 16u);
  const std::vector<std::string> head = {"******** DSP FILTER INFO: [By: Korvel] ********",
                                         "",
                                         "AMI_DSP_FTNAME: FLT_NAME_BUTTER",
                                         "AMI_DSP_FTTYPE: FLT_TYPE_LP",
                                         "AMI_DSP_FTFORM: FLT_FORM_TRANSP2",
                                         "AMI_DSP_SMOOTH: T",
                                         "",
                                         "Butterworth Low Pass: ",
                                         "Sample Rate: 1e+12",
                                         "Order: 2",
                                         "Cutoff Frequency: 1e+11"};
  for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(lines[i], head[i]) << i;
  // Bilinear image of the analog poles 2 tan(pi fc/fs) e^(+-j 3pi/4), zeros at -1.
  const double k = std::tan(kPi * 0.1);
  // The order-2 Butterworth poles at ±3π/4 with radius 2k, mapped by z = (2 + s) / (2 - s).
  const std::complex<double> sp = 2 * k * std::polar(1.0, 3 * kPi / 4);
  const std::complex<double> zp = (2.0 + sp) / (2.0 - sp);
  std::complex<double> p1, p2, z1, z2;
  {
    // The pair is written as two std::complex values, "(re,im)", separated by a comma.
    ASSERT_EQ(lines[11].substr(0, 6), "P[0]: ");
    std::istringstream is(lines[11].substr(6));
    char comma;
    is >> p1 >> comma >> p2;
    ASSERT_FALSE(is.fail());
    ASSERT_EQ(lines[12].substr(0, 6), "Z[0]: ");
    std::istringstream iz(lines[12].substr(6));
    iz >> z1 >> comma >> z2;
    ASSERT_FALSE(iz.fail());
  }
  EXPECT_NEAR(p1.real(), zp.real(), 1e-5);
  // The order of the conjugate pair is not fixed, so only the imaginary part's magnitude is
  // compared, and the second pole must be the conjugate of the first.
  EXPECT_NEAR(std::fabs(p1.imag()), zp.imag(), 1e-5);
  EXPECT_NEAR(p2.real(), zp.real(), 1e-5);
  EXPECT_NEAR(p2.imag(), -p1.imag(), 1e-5);
  EXPECT_NEAR(z1.real(), -1, 1e-5);
  EXPECT_NEAR(z2.real(), -1, 1e-5);
  EXPECT_EQ(lines[13], "");
  // The response file's name is the report's with its extension replaced by .raw.
  EXPECT_EQ(lines[14], "Freq. Resp: Please see " + resp);
  EXPECT_EQ(lines[15], "******** END OF DATA ********");

  TRawReader reader;
  ASSERT_TRUE(reader.parseData(resp));
  // 100000 points spaced 1 MHz apart, from 0 to 9.9999e10 Hz, which is just below the cutoff of
  // 1e11.
  ASSERT_EQ(reader.mNumPnts, 100000);
  ASSERT_EQ(reader.mSigNames.size(), 1u);
  EXPECT_EQ(reader.mSigNames[0], "Mag_dB");
  int compared = 0;
  for (int i = 0; i < reader.mNumPnts; ++i) {
    const double f = reader.mXData[i];
    ASSERT_EQ(f, i * 1e6);
    const double r = std::tan(kPi * f / 1e12) / k;
    // N = 2, so the closed form's exponent is 2N = 4. At r = 1, which is the cutoff, this gives
    // -3.01 dB.
    const double want = -10 * std::log10(1 + std::pow(r, 4));
    ASSERT_NEAR(reader.mYData[0][i], want, 1e-6 * (1 + std::fabs(want))) << f;
    ++compared;
  }
  EXPECT_EQ(compared, 100000);
}

TEST(TDSP, ReportBodiesOfBiquadAndCustomSections) {
  TempDir dir;
  struct Case {
    std::string items;
    std::vector<std::string> mustHave, mustNot;
  };
  // An RBJ shelf reports coefficients; a custom section reports its own parameters and the custom
  // line instead; a pole design reports pole and zero lines.
  const std::vector<Case> cases = {
      {"(AMI_DSP_FTTYPE FLT_TYPE_HS) (AMI_DSP_FC 5e10) (AMI_DSP_GAIN 3) (AMI_DSP_SLOPE 1)",
       {"RBJ High Shelf: ", "Gain: 3", "Slope: 1", "A0: ", "A1: ", "A2: ", "B1: ", "B2: "},
       {"B0: ", "Based on customized parameters!"}},
      {"(AMI_DSP_FTNAME FLT_NAME_CUSTOM) (AMI_DSP_PD 0.9) (AMI_DSP_PA 0.3) (AMI_DSP_ZD 0.5) "
       "(AMI_DSP_ZA 1.2)",
       {"Custom Two-Pole: ", "Pole Distance: 0.9", "Zero Angle: 1.2",
        "Based on customized parameters!"},
       {"A0: "}},
      {"(AMI_DSP_FTNAME FLT_NAME_LEGEND) (AMI_DSP_FTTYPE FLT_TYPE_BP) (AMI_DSP_ORDER 5) "
       "(AMI_DSP_FC 2e11) (AMI_DSP_BW 4e10)",
       {"Legendre Band Pass: ", "P[4]: ", "Z[4]: ", "Bandwidth (Hz): 4e+10"},
       {"P[5]: ", "A0: ", "Based on customized parameters!"}}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    const std::string report = dir.file("r" + std::to_string(n++) + ".txt");
    Setting s(c.items + " (AMI_DSP_FILE \"" + report + "\")");
    std::unique_ptr<TDSP> dsp = s.stage();
    ASSERT_TRUE(dsp->setup());
    const std::vector<std::string> lines = readLines(report);
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    for (const std::string& part : c.mustHave)
      EXPECT_NE(all.find(part), std::string::npos) << part << "\n" << all;
    for (const std::string& part : c.mustNot) EXPECT_EQ(all.find(part), std::string::npos) << part;
    EXPECT_EQ(lines.back(), "******** END OF DATA ********");
    // The response file is written next to each report as well.
    EXPECT_TRUE(fs::exists(TDSP::respFileName(report)));
  }
  // The poles of the two-pole section as placed.
  Setting s(
      "(AMI_DSP_FTNAME FLT_NAME_CUSTOM) (AMI_DSP_PD 0.9) (AMI_DSP_PA 0.3) (AMI_DSP_ZD 0.5) "
      "(AMI_DSP_ZA 1.2)");
  std::unique_ptr<TDSP> dsp = s.stage();
  ASSERT_TRUE(dsp->setup());
  // A two-pole section is one pole-zero pair: the pole has radius PD and angle ±PA, and the zero
  // has radius ZD.
  const std::vector<Dsp::PoleZeroPair> pz = dsp->getFilter()->getPoleZeros();
  ASSERT_EQ(pz.size(), 1u);
  EXPECT_NEAR(std::abs(pz[0].poles.first), 0.9, 1e-12);
  EXPECT_NEAR(std::fabs(std::arg(pz[0].poles.first)), 0.3, 1e-12);
  EXPECT_NEAR(std::abs(pz[0].zeros.first), 0.5, 1e-12);
}

TEST(TDSP, ReportFileNames) {
  // Only an extension after the last '/' or '\\' is replaced by .raw; a name without one gets .raw
  // appended, so it never names the report itself.
  EXPECT_EQ(TDSP::respFileName("out/dsp.txt"), "out/dsp.raw");
  EXPECT_EQ(TDSP::respFileName("a.b.c"), "a.b.raw");
  EXPECT_EQ(TDSP::respFileName("./rep"), "./rep.raw");  // the '.' of a folder is no extension
  EXPECT_EQ(TDSP::respFileName("dir.d/rep"), "dir.d/rep.raw");
  EXPECT_EQ(TDSP::respFileName("dir.d\\rep.log"), "dir.d\\rep.raw");
  EXPECT_EQ(TDSP::respFileName("rep"), "rep.raw");  // never the report itself

  TempDir dir;
  {
    // No extension: the report and its response file are two files.
    const std::string report = dir.file("plain");
    Setting s("(AMI_DSP_FC 1e10) (AMI_DSP_Q 0.7) (AMI_DSP_FILE \"" + report + "\")");
    std::unique_ptr<TDSP> dsp = s.stage();
    ASSERT_TRUE(dsp->setup());
    EXPECT_EQ(readLines(report).front(), "******** DSP FILTER INFO: [By: Korvel] ********");
    // 100000 response points make the file larger than 16 bytes per point.
    EXPECT_GT(fs::file_size(report + ".raw"), 100000u * 16u);
  }
  {
    // A folder that does not exist: the filter still stands; both losses are reported.
    const std::string report = dir.file("missing/rep.txt");
    Setting s("(AMI_DSP_FC 1e10) (AMI_DSP_Q 0.7) (AMI_DSP_FILE \"" + report + "\")");
    std::unique_ptr<TDSP> dsp = s.stage();
    LogCapture log;
    ASSERT_TRUE(dsp->setup());
    EXPECT_TRUE(log.has("W[000]: DSP: the filter report " + report + " could not be written"));
    EXPECT_TRUE(log.has("W[000]: DSP: the filter response " + dir.file("missing/rep.raw")));
  }
  {
    // A combination that makes no filter writes no report.
    const std::string report = dir.file("none.txt");
    // Elliptic has no high shelf, so setup fails before any file is opened.
    Setting s(
        "(AMI_DSP_FTNAME FLT_NAME_ELLIPT) (AMI_DSP_FTTYPE FLT_TYPE_HS) (AMI_DSP_ORDER 3) "
        "(AMI_DSP_FC 1e10) (AMI_DSP_FILE \"" +
        report + "\")");
    std::unique_ptr<TDSP> dsp = s.stage();
    EXPECT_FALSE(dsp->setup());
    EXPECT_FALSE(fs::exists(report));
    EXPECT_FALSE(fs::exists(dir.file("none.raw")));
  }
}

// Smoothing is on only for a value beginning with T or t; with parameters set once the
// smoothed object filters exactly like the plain one.
TEST(TDSP, SmoothingSwitch) {
  const std::string base =
      "(AMI_DSP_FTNAME FLT_NAME_CHEBY2) (AMI_DSP_FTTYPE FLT_TYPE_BP) "
      "(AMI_DSP_ORDER 4) (AMI_DSP_FC 1e11) (AMI_DSP_BW 3e10) (AMI_DSP_STOP 30)";
  const Kit* kit = kitNamed("Chebyshev II Band Pass");
  ASSERT_NE(kit, nullptr);
  const std::vector<double> x = noise(3000, 9);
  std::vector<double> plainOut;
  // Smoothing is on only when the last comma item starts with T or t: "yes", "1" and "Y" leave it
  // off, and "F, t" turns it on.
  const std::vector<std::pair<std::string, bool> > values = {
      {"", false},        {"yes", false}, {"1", false}, {"Y", false},
      {"false", false},   {"true", true}, {"T", true},  {"t", true},
      {"TRUE, F", false}, {"F, t", true}};  // the last item counts
  for (const auto& [value, on] : values) {
    SCOPED_TRACE(value);
    Setting s(base + (value.empty() ? std::string() : " (AMI_DSP_SMOOTH \"" + value + "\")"));
    std::unique_ptr<TDSP> dsp = s.stage();
    ASSERT_TRUE(dsp->setup());
    EXPECT_EQ(dsp->getParamVal(TDSP::DSP_SMOOTH), on ? 1.0 : 0.0);
    // Form 0 is the default form, since no AMI_DSP_FTFORM is given.
    EXPECT_TRUE(kit->is(dsp->getFilter(), 0, on));
    std::vector<double> y = x;
    ASSERT_TRUE(dsp->calcTDResp(y.data(), static_cast<int>(y.size()), nullptr));
    // The first case, with no smoothing word, gives the plain output that every later case must
    // equal exactly.
    if (plainOut.empty()) plainOut = y;
    EXPECT_EQ(y, plainOut);
  }
}

// Order values: truncated toward zero, trailing text ignored.
TEST(TDSP, OrderValues) {
  // Each value reads as 4: "4.9" and " 4.2e0" are truncated, and "4abc" stops at the text.
  for (const char* order : {"4", "4.9", "4abc", " 4.2e0"}) {
    SCOPED_TRACE(order);
    Setting s(std::string("(AMI_DSP_FTNAME FLT_NAME_BESSEL) (AMI_DSP_FTTYPE FLT_TYPE_HP) "
                          "(AMI_DSP_FC 1e11) (AMI_DSP_ORDER \"") +
              order + "\")");
    std::unique_ptr<TDSP> dsp = s.stage();
    ASSERT_TRUE(dsp->setup());
    // A Bessel high pass of order 4 has two pole-zero pairs.
    EXPECT_EQ(dsp->getFilter()->getPoleZeros().size(), 2u);
  }
}

// Waveform blocks continue one another: any cut gives the samples of one whole-wave call.
TEST(TDSP, BlockSizeIndependence) {
  const std::vector<std::string> designs = {
      "(AMI_DSP_FTNAME FLT_NAME_BUTTER) (AMI_DSP_FTTYPE FLT_TYPE_BP) (AMI_DSP_FTFORM "
      "FLT_FORM_DIRECT2) "
      "(AMI_DSP_ORDER 4) (AMI_DSP_FC 1e11) (AMI_DSP_BW 4e10)",
      "(AMI_DSP_FTTYPE FLT_TYPE_LS) (AMI_DSP_FTFORM FLT_FORM_TRANSP1) (AMI_DSP_SMOOTH T) "
      "(AMI_DSP_FC 5e10) (AMI_DSP_GAIN -4) (AMI_DSP_SLOPE 0.8)",
      "(AMI_DSP_FTNAME FLT_NAME_ELLIPT) (AMI_DSP_FTTYPE FLT_TYPE_LP) (AMI_DSP_FTFORM "
      "FLT_FORM_TRANSP2) "
      "(AMI_DSP_ORDER 5) (AMI_DSP_FC 6e10) (AMI_DSP_RIPPLE 0.3) (AMI_DSP_W 0.5)",
      "(AMI_DSP_FTNAME FLT_NAME_CUSTOM) (AMI_DSP_FTCUST FLT_CUST_1POLE) (AMI_DSP_A1 0.95) "
      "(AMI_DSP_B1 0.2)"};
  const std::vector<double> x = noise(9000, 3);
  for (const std::string& items : designs) {
    SCOPED_TRACE(items);
    std::vector<double> whole;
    // The first entry is the whole signal in one call, and its output is the reference for every
    // other cut.
    for (size_t block :
         {x.size(), size_t(1), size_t(7), size_t(64), size_t(511), size_t(513), size_t(4096)}) {
      SCOPED_TRACE(block);
      Setting s(items);
      // In the GETWAVE phase the filter keeps its state across calls.
      s.model->setCallPhase(TAMIInterface::PHASE_GETWAVE);
      std::unique_ptr<TDSP> dsp = s.stage();
      ASSERT_TRUE(dsp->setup());
      std::vector<double> y = x;
      for (size_t at = 0; at < y.size(); at += block) {
        const size_t n = std::min(block, y.size() - at);
        ASSERT_TRUE(dsp->calcTDResp(y.data() + at, static_cast<int>(n), nullptr));
        // reset() between waveform blocks must not clear the state, or the cut outputs would
        // differ from the whole one.
        ASSERT_TRUE(dsp->reset());
      }
      if (whole.empty()) {
        whole = y;
        // Checks that the design actually changes the noise, so the equality checks below mean
        // something.
        EXPECT_NE(whole, x);
      } else {
        EXPECT_EQ(y, whole);
      }
    }
  }
}

// The stage's single precision written out: each sample rounded to float, run through the
// sections in double with the recursion of its form in its order of operations, the offset
// alternating from -1e-8 in the first section, the output rounded to float.
struct PlainSections {
  // The section's coefficients with a0 taken as 1, and up to four delay words whose meaning
  // depends on the form.
  struct Word {
    double b0, b1, b2, a1, a2;
    double u1 = 0, u2 = 0, u3 = 0, u4 = 0;  // the form's delay words
  };
  std::vector<Word> sections;
  int form;
  // run() negates the offset before each sample, so the first sample gets -1e-8, the second +1e-8,
  // and so on.
  double offset = 1e-8;

  // The parentheses fix the order of the double additions, because a different order can change
  // the last bit. ac is added only in forms 0, 1 and 3.
  double step(Word& w, double x, double ac) const {
    switch (form) {
      case 0: {  // x1, x2, y1, y2
        // Direct form I: u1 and u2 hold past inputs, and u3 and u4 hold past outputs.
        const double y = ((((w.b0 * x + w.b1 * w.u1) + w.b2 * w.u2) - w.a1 * w.u3) - w.a2 * w.u4) + ac;
        w.u2 = w.u1;
        w.u1 = x;
        w.u4 = w.u3;
        w.u3 = y;
        return y;
      }
      case 1: {  // w1, w2
        // Direct form II: the offset enters the feedback sum v, and v shifts into the delay words.
        const double v = ((x - w.a1 * w.u1) - w.a2 * w.u2) + ac;
        const double y = (w.b1 * w.u1 + w.b0 * v) + w.b2 * w.u2;
        w.u2 = w.u1;
        w.u1 = v;
        return y;
      }
      case 2: {  // held s1 .. s4; no offset
        // Transposed direct form I: u1 and u2 carry the feedback path and u3 and u4 the
        // feedforward path, each updated from the same v.
        const double v = x + w.u1;
        const double y = w.b0 * v + w.u3;
        w.u1 = w.u2 - w.a1 * v;
        w.u2 = (-w.a2) * v;
        w.u3 = w.b1 * v + w.u4;
        w.u4 = w.b2 * v;
        return y;
      }
      default: {  // held s1, s2
        // Transposed direct form II: two words hold the partial sums, and each is updated from x
        // and the new y.
        const double y = (w.b0 * x + w.u1) + ac;
        w.u1 = (w.b1 * x + w.u2) - w.a1 * y;
        w.u2 = w.b2 * x - w.a2 * y;
        return y;
      }
    }
  }

  // Rounds each sample to float, runs it through every section in order with the offset fed only
  // to the first, and rounds the result to float.
  void run(double* x, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      offset = -offset;
      double v = static_cast<float>(x[i]);
      for (size_t k = 0; k < sections.size(); ++k) v = step(sections[k], v, k == 0 ? offset : 0.0);
      x[i] = static_cast<float>(v);
    }
  }
};

// Copies the coefficients of the first count sections of a designed cascade. Design must index its
// sections and expose m_b0 to m_a2.
template <class Design>
PlainSections plainOf(const Design& d, int count, int form) {
  PlainSections p;
  p.form = form;
  for (int k = 0; k < count; ++k)
    p.sections.push_back({d[k].m_b0, d[k].m_b1, d[k].m_b2, d[k].m_a1, d[k].m_a2});
  return p;
}

// The stage against those recursions, bit for bit: Butterworth low passes of 1 to 12 sections
// and an RBJ band pass in every form, plain and smoothed, over waveform blocks of any cut.
TEST(TDSP, SinglePrecisionAgainstThePlainRecursions) {
  const std::vector<double> x = noise(6000, 21);
  const double fs = 1.0 / kTs;
  for (int form = 0; form < 4; ++form) {
    // An order of n takes (n + 1) / 2 sections, so orders 1 to 23 cover 1 to 12 sections, odd and
    // even.
    for (int order : {1, 2, 4, 7, 8, 16, 17, 23}) {
      for (bool smooth : {false, true}) {
        SCOPED_TRACE("form " + std::to_string(form) + " order " + std::to_string(order) +
                     (smooth ? " smoothed" : ""));
        // LowPass<50> holds up to order 50; setup returns nullptr on success, as the assertion
        // expects.
        Dsp::Butterworth::LowPass<50> design;
        ASSERT_EQ(design.setup(order, fs, 6e10), nullptr);
        PlainSections want = plainOf(design, (order + 1) / 2, form);
        Setting s("(AMI_DSP_FTNAME FLT_NAME_BUTTER) (AMI_DSP_FC 6e10) (AMI_DSP_ORDER " +
                  std::to_string(order) + ") (AMI_DSP_FTFORM " + kFormWords[form] + ")" +
                  (smooth ? " (AMI_DSP_SMOOTH T)" : ""));
        s.model->setCallPhase(TAMIInterface::PHASE_GETWAVE);
        std::unique_ptr<TDSP> dsp = s.stage();
        ASSERT_TRUE(dsp->setup());
        std::vector<double> y = x, z = x;
        size_t at = 0;
        for (size_t c = 0; at < y.size(); ++c) {
          // Blocks of 1, 257 and 1024 samples in turn, until the 6000 samples are used up.
          const size_t n = std::min<size_t>(c % 3 == 0 ? 1 : c % 3 == 1 ? 257 : 1024, y.size() - at);
          ASSERT_TRUE(dsp->calcTDResp(y.data() + at, static_cast<int>(n), nullptr));
          at += n;
        }
        // The reference runs in one pass, so any state the stage lost between blocks would show
        // up.
        want.run(z.data(), z.size());
        for (size_t i = 0; i < y.size(); ++i) ASSERT_EQ(y[i], z[i]) << i;
      }
    }
    SCOPED_TRACE("RBJ band pass, form " + std::to_string(form));
    // The same centre and 1.5-octave bandwidth the stage reads from its items.
    Dsp::RBJ::BandPass1 section;
    section.setup(fs, 1e11, 1.5);
    PlainSections want;
    want.form = form;
    want.sections.push_back({section.m_b0, section.m_b1, section.m_b2, section.m_a1, section.m_a2});
    Setting s(std::string("(AMI_DSP_FTTYPE FLT_TYPE_BP) (AMI_DSP_FC 1e11) (AMI_DSP_BW 1.5) "
                          "(AMI_DSP_FTFORM ") + kFormWords[form] + ")");
    s.model->setCallPhase(TAMIInterface::PHASE_GETWAVE);
    std::unique_ptr<TDSP> dsp = s.stage();
    ASSERT_TRUE(dsp->setup());
    std::vector<double> y = x, z = x;
    // The samples are split into 1000 and 5000, so the second block continues the first.
    ASSERT_TRUE(dsp->calcTDResp(y.data(), 1000, nullptr));
    ASSERT_TRUE(dsp->calcTDResp(y.data() + 1000, 5000, nullptr));
    want.run(z.data(), z.size());
    for (size_t i = 0; i < y.size(); ++i) ASSERT_EQ(y[i], z[i]) << i;
  }
}

// Each impulse column starts from rest, and so does the waveform after them: no column's
// tail reaches the next column or the first block.
TEST(TDSP, ColumnsAndWaveformStartFromRest) {
  const std::string items = "(AMI_DSP_FTNAME FLT_NAME_BUTTER) (AMI_DSP_ORDER 3) (AMI_DSP_FC 2e10)";
  Setting s(items);
  std::unique_ptr<TDSP> dsp = s.stage();
  ASSERT_TRUE(dsp->setup());

  // In the INIT phase each call is an impulse column that starts from rest.
  s.model->setCallPhase(TAMIInterface::PHASE_INIT);
  // A third-order low pass at fs/50 still rings after 64 samples, so any state carried over would
  // change the second column.
  std::vector<double> first = impulse(64), second = impulse(64, 0.5);  // both cut mid-tail
  ASSERT_TRUE(dsp->calcTDResp(first.data(), 64, nullptr));
  ASSERT_TRUE(dsp->calcTDResp(second.data(), 64, nullptr));
  const std::vector<float> one = freshRun(items, {impulse(64)});
  const std::vector<float> half = freshRun(items, {impulse(64, 0.5)});
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(first[i], one[i]) << i;
    ASSERT_EQ(second[i], half[i]) << i;
  }

  // The first waveform block must start from rest despite the columns, and the second must
  // continue the first.
  s.model->setCallPhase(TAMIInterface::PHASE_GETWAVE);
  const std::vector<double> a = noise(200, 1), b = noise(300, 2);
  std::vector<double> ya = a, yb = b;
  ASSERT_TRUE(dsp->calcTDResp(ya.data(), 200, nullptr));
  ASSERT_TRUE(dsp->calcTDResp(yb.data(), 300, nullptr));
  // A fresh filter run over both blocks in sequence gives the expected continuous output.
  const std::vector<float> want = freshRun(items, {a, b});
  for (int i = 0; i < 200; ++i) ASSERT_EQ(ya[i], want[i]) << i;
  for (int i = 0; i < 300; ++i) ASSERT_EQ(yb[i], want[200 + i]) << i;
  // A block of no samples changes nothing.
  EXPECT_TRUE(dsp->calcTDResp(ya.data(), 0, nullptr));
}

// Bad input fails the set-up with a message and leaves every later block untouched.
TEST(TDSP, BadInputFailsTheSetup) {
  struct Case {
    std::string items, message;
  };
  // Each case fails in setup. The names are misspelled or unknown, FC is missing or above fs/2 =
  // 5e11, Q is zero, or the order is outside 1 to 50 (0.5 truncates to 0). The low shelf's gain is
  // left at 0 dB, a band edge falls below zero (1e10 - 4e10/2), the coefficients overflow, or the
  // family lacks the type.
  const std::vector<Case> cases = {
      {"(AMI_DSP_FTNAME FLT_NAME_BUTTR) (AMI_DSP_ORDER 2) (AMI_DSP_FC 1e10)",
       "E[000]: DSP: AMI_DSP_FTNAME value \"FLT_NAME_BUTTR\" is not one of FLT_NAME_BIQUAD, "
       "FLT_NAME_BUTTER,"},
      {"(AMI_DSP_FTNAME FLT_NAME_BUTTER) (AMI_DSP_FTTYPE LOWPASS) (AMI_DSP_ORDER 2) (AMI_DSP_FC "
       "1e10)",
       "E[000]: DSP: AMI_DSP_FTTYPE value \"LOWPASS\" is not one of FLT_TYPE_LP,"},
      {"(AMI_DSP_FTFORM FLT_FORM_DIRECT3) (AMI_DSP_FC 1e10) (AMI_DSP_Q 1)",
       "E[000]: DSP: AMI_DSP_FTFORM value \"FLT_FORM_DIRECT3\" is not one of FLT_FORM_DIRECT1,"},
      {"(AMI_DSP_FTNAME FLT_NAME_CUSTOM) (AMI_DSP_FTCUST FLT_CUST_3POLE)",
       "E[000]: DSP: AMI_DSP_FTCUST value \"FLT_CUST_3POLE\" is not one of FLT_CUST_2POLE, "
       "FLT_CUST_1POLE"},
      {"",
       "E[000]: DSP: the RBJ Low Pass refuses its parameters: filter frequency outside (0, fs/2)"},
      {"(AMI_DSP_FC 6e11) (AMI_DSP_Q 1)", "filter frequency outside (0, fs/2)"},
      {"(AMI_DSP_FC 1e10) (AMI_DSP_Q 0)",
       "E[000]: DSP: the RBJ Low Pass refuses its parameters: filter Q or bandwidth is not a "
       "positive number"},
      {"(AMI_DSP_FTNAME FLT_NAME_BUTTER) (AMI_DSP_ORDER 51) (AMI_DSP_FC 1e10)",
       "E[000]: DSP: the Butterworth Low Pass refuses its parameters: filter order outside 1 to "
       "50"},
      {"(AMI_DSP_FTNAME FLT_NAME_BUTTER) (AMI_DSP_ORDER 0.5) (AMI_DSP_FC 1e10)",
       "filter order outside 1 to 50"},
      {"(AMI_DSP_FTNAME FLT_NAME_BUTTER) (AMI_DSP_ORDER 1e300) (AMI_DSP_FC 1e10)",
       "filter order outside 1 to 50"},
      {"(AMI_DSP_FTNAME FLT_NAME_CHEBY2) (AMI_DSP_FTTYPE FLT_TYPE_LS) (AMI_DSP_ORDER 3) "
       "(AMI_DSP_FC 1e10) (AMI_DSP_STOP 40)",
       "E[000]: DSP: the Chebyshev II Low Shelf refuses its parameters: shelf gain is 0 dB"},
      {"(AMI_DSP_FTNAME FLT_NAME_BUTTER) (AMI_DSP_FTTYPE FLT_TYPE_BP) (AMI_DSP_ORDER 3) "
       "(AMI_DSP_FC 1e10) (AMI_DSP_BW 4e10)",
       "E[000]: DSP: the Butterworth Band Pass refuses its parameters: filter band edge outside "
       "(0, fs/2)"},
      {"(AMI_DSP_FTNAME FLT_NAME_CUSTOM) (AMI_DSP_PD 1e308) (AMI_DSP_PA 0)",
       "E[000]: DSP: the Custom Two-Pole refuses its parameters: filter parameters give non-finite "
       "coefficients"},
      {"(AMI_DSP_FTNAME FLT_NAME_BESSEL) (AMI_DSP_FTTYPE FLT_TYPE_BS) (AMI_DSP_ORDER 3) "
       "(AMI_DSP_FC 1e10)",
       "E[000]: DSP: the filter family FLT_NAME_BESSEL has no FLT_TYPE_BS design"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    Setting s(c.items);
    std::unique_ptr<TDSP> dsp = s.stage();
    LogCapture log;
    EXPECT_FALSE(dsp->setup());
    EXPECT_TRUE(log.has(c.message)) << log.text.str();
    EXPECT_EQ(dsp->getFilter(), nullptr);
    std::vector<double> x = impulse(16);
    // After a failed setup calcTDResp reports failure and leaves the samples unchanged.
    EXPECT_FALSE(dsp->calcTDResp(x.data(), 16, nullptr));
    EXPECT_EQ(x, impulse(16));
  }

  // A number that does not read names its key and raises the stored text.
  struct Unread {
    const char *key, *value, *raised;
  };
  for (const Unread& u :
       {Unread{"ORDER", "abc", "ABC"}, Unread{"FC", "1e", "1E"}, Unread{"B1", "-x", "-X"},
        Unread{"RIPPLE", "nan", "NAN"}, Unread{"GAIN", "inf", "INF"}}) {
    SCOPED_TRACE(u.key);
    std::string items =
        std::string("(AMI_DSP_FTNAME FLT_NAME_BUTTER) (AMI_DSP_") + u.key + " " + u.value + ")";
    // ORDER and FC get valid values unless they are the key under test, so the unreadable value is
    // the only fault.
    if (std::string(u.key) != "ORDER") items += " (AMI_DSP_ORDER 2)";
    if (std::string(u.key) != "FC") items += " (AMI_DSP_FC 1e10)";
    Setting s(items);
    std::unique_ptr<TDSP> dsp = s.stage();
    LogCapture log;
    try {
      dsp->setup();
      ADD_FAILURE() << "no error raised";
    } catch (const std::string& text) {
      EXPECT_EQ(text, u.raised);
    }
    EXPECT_TRUE(log.has(std::string("E[000]: DSP: AMI_DSP_") + u.key + " value " + u.raised +
                        " is not a number"));
    EXPECT_EQ(dsp->getFilter(), nullptr);
  }
}

// The stage through the library's entry points: two impulse columns filtered from rest, the
// waveform in blocks through a chain of two filter stages, and failures returning 0.
// A Chebyshev shelf whose ripple or stop band is at or above the gain's magnitude is built,
// the filter stage's default pair (stop band 48 dB, gain 6 dB) among them, with one info line
// that tells the level the shelf has there. Hand values of the analog prototype at 0 rad/s,
// which DC and fs/2 map to; at the band's centre, the prototype at the frequency the band-pass
// transform maps it to (tests/dspfamilies/ref/make_reference.py, analog_freq).
TEST(TDSP, LimitedChebyshevShelfBuildsAndSaysSo) {
  struct Case {
    const char* items;
    const char* line;  // empty: no such line
  };
  // The first four cases must build with one info line that gives the shelf's level. In the last,
  // a stop band of 5.9 dB lies below the 6 dB gain, so no such line appears.
  const Case cases[] = {
      {"(AMI_DSP_FTNAME FLT_NAME_CHEBY2) (AMI_DSP_FTTYPE FLT_TYPE_LS) (AMI_DSP_GAIN 6) "
       "(AMI_DSP_STOP 48) (AMI_DSP_ORDER 4)",
       "I[000]: DSP: the Chebyshev II Low Shelf cannot reach the full gain of 6 dB: its stop band "
       "of 48 dB is at or above the gain's magnitude; the shelf's level is 6.81334 dB at DC"},
      {"(AMI_DSP_FTNAME FLT_NAME_CHEBY2) (AMI_DSP_FTTYPE FLT_TYPE_LS) (AMI_DSP_GAIN -6) "
       "(AMI_DSP_STOP 48) (AMI_DSP_ORDER 3)",
       "the shelf's level is -3.84944 dB at DC"},
      {"(AMI_DSP_FTNAME FLT_NAME_CHEBY2) (AMI_DSP_FTTYPE FLT_TYPE_BS) (AMI_DSP_BW 2e10) "
       "(AMI_DSP_GAIN -6) (AMI_DSP_STOP 6) (AMI_DSP_ORDER 3)",
       "Chebyshev II Band Shelf cannot reach the full gain of -6 dB: its stop band of 6 dB is at "
       "or above the gain's magnitude; the shelf's level is -3.80756 dB at the centre "
       "frequency"},
      {"(AMI_DSP_FTNAME FLT_NAME_CHEBY1) (AMI_DSP_FTTYPE FLT_TYPE_HS) (AMI_DSP_GAIN 3) "
       "(AMI_DSP_RIPPLE 5) (AMI_DSP_ORDER 1)",
       "I[000]: DSP: the Chebyshev I High Shelf cannot reach the full gain of 3 dB: its ripple of "
       "5 dB is at or above the gain's magnitude; the shelf's level is 28.1428 dB at half the "
       "sample rate"},
      {"(AMI_DSP_FTNAME FLT_NAME_CHEBY2) (AMI_DSP_FTTYPE FLT_TYPE_LS) (AMI_DSP_GAIN -6) "
       "(AMI_DSP_STOP 5.9) (AMI_DSP_ORDER 3)",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    std::vector<double> column = impulse(64);
    // FC 1e11 comes before the case's items and serves as their cutoff, since no case gives its
    // own.
    const InitCall r = initModel("(rx (MDL_SUB_MODS DSP) (AMI_DSP_FC 1e11) " +
                                     std::string(c.items) + ")",
                                 column, kTs, kTb);
    // A return code of 1 means the model built despite the shelf's limit.
    ASSERT_EQ(r.rc, 1) << r.msg;
    const std::string& log = r.msg;
    const size_t at = log.find("cannot reach the full gain");
    if (*c.line) {
      EXPECT_NE(log.find(c.line), std::string::npos) << log;
      // No second "cannot reach" after the first, so the line appears exactly once.
      EXPECT_EQ(log.find("cannot reach", at + 1), std::string::npos) << log;  // one line
    } else {
      EXPECT_EQ(at, std::string::npos) << log;
    }
    // The impulse column must have been filtered.
    EXPECT_NE(column, impulse(64));
    AMI_Close(r.handle);
  }
}

TEST(TDSP, ThroughTheEntryPoints) {
  const double ts = kTs, tb = kTb;
  // Two stages in series: a fourth-order Butterworth low pass, then an RBJ high shelf in
  // transposed direct form II.
  const std::string items =
      "(MDL_SUB_MODS \"DSP DSP2\") (AMI_DSP_FTNAME FLT_NAME_BUTTER) (AMI_DSP_ORDER 4) "
      "(AMI_DSP_FC 3e10) (AMI_DSP2_FTTYPE FLT_TYPE_HS) (AMI_DSP2_FC 8e10) (AMI_DSP2_GAIN 5) "
      "(AMI_DSP2_SLOPE 1) (AMI_DSP2_FTFORM FLT_FORM_TRANSP2)";
  const std::string params = "(rx " + items + ")";
  // The expected output is the first stage's float output fed through a fresh second stage.
  auto chain = [&](const std::vector<double>& x) {
    const std::vector<float> mid = freshRun(items, {x}, "DSP");
    return freshRun(items, {std::vector<double>(mid.begin(), mid.end())}, "DSP2");
  };

  // Two columns of 1000 rows, one after the other: an impulse at row 0 of the first and -0.5 at
  // row 10 of the second.
  const long rows = 1000;
  std::vector<double> matrix(2 * rows, 0.0);
  matrix[0] = 1.0;
  matrix[rows + 10] = -0.5;
  const std::vector<double> victim(matrix.begin(), matrix.begin() + rows);
  const std::vector<double> aggressor(matrix.begin() + rows, matrix.end());
  // AMI_Init takes a mutable, null-terminated char buffer.
  std::vector<char> text(params.begin(), params.end());
  text.push_back('\0');
  char* out = nullptr;
  char* msg = nullptr;
  void* handle = nullptr;
  // Per the IBIS AMI call, the third argument counts aggressor columns, so 1 means two columns are
  // filtered in place.
  ASSERT_EQ(AMI_Init(matrix.data(), rows, 1, ts, tb, text.data(), &out, &handle, &msg), 1)
      << (msg ? msg : "");
  EXPECT_NE(std::string(msg).find("Status after CalTD: OK"), std::string::npos);
  // Each column is filtered from rest, independently of the other.
  const std::vector<float> v = chain(victim), g = chain(aggressor);
  for (long i = 0; i < rows; ++i) {
    ASSERT_EQ(matrix[i], v[i]) << i;
    ASSERT_EQ(matrix[rows + i], g[i]) << i;
  }

  const std::vector<double> x = noise(5000, 11);
  std::vector<double> y = x;
  // The clock-time buffer for AMI_GetWave, sized for a 1024-sample block plus one.
  std::vector<double> clock(1025);
  for (size_t at = 0; at < y.size(); at += 1024) {
    const long n = static_cast<long>(std::min<size_t>(1024, y.size() - at));
    // Blocks of up to 1024 samples; the last one is shorter, and the chain's state carries across
    // calls.
    ASSERT_EQ(AMI_GetWave(y.data() + at, n, clock.data(), nullptr, handle), 1);
  }
  const std::vector<float> w = chain(x);
  for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(y[i], w[i]) << i;
  EXPECT_EQ(AMI_Close(handle), 1);

  // Failures: AMI_Init returns 0 with the reason in msg; GetWave leaves the wave alone.
  const std::vector<std::pair<std::string, std::string> > bad = {
      {"(MDL_SUB_MODS DSP) (AMI_DSP_FTNAME FLT_NAME_BUTTER) (AMI_DSP_ORDER 60) (AMI_DSP_FC 1e10)",
       "filter order outside 1 to 50"},
      {"(MDL_SUB_MODS DSP) (AMI_DSP_FTNAME FLT_NAME_LEGEND) (AMI_DSP_FTTYPE FLT_TYPE_LS)",
       "has no FLT_TYPE_LS design"},
      {"(MDL_SUB_MODS DSP) (AMI_DSP_FTNAME FLT_NAME_BUTTER) (AMI_DSP_ORDER two) (AMI_DSP_FC 1e10)",
       "AMI_DSP_ORDER value TWO is not a number"},
      {"(MDL_SUB_MODS DSP) (AMI_DSP_FTNAME FLT_NAME_BUTTRWORTH)", "is not one of"},
      {"(MDL_SUB_MODS DSP)", "filter frequency outside (0, fs/2)"}};
  for (const auto& c : bad) {
    SCOPED_TRACE(c.first);
    const std::string p = "(rx " + c.first + ")";
    std::vector<char> t(p.begin(), p.end());
    t.push_back('\0');
    std::vector<double> column = impulse(64);
    char* o = nullptr;
    char* m = nullptr;
    void* h = nullptr;
    // With no aggressors only the single column is passed, and init must return 0 with the reason
    // in msg.
    EXPECT_EQ(AMI_Init(column.data(), 64, 0, ts, tb, t.data(), &o, &h, &m), 0);
    ASSERT_NE(m, nullptr);
    EXPECT_NE(std::string(m).find(c.second), std::string::npos) << m;
    // A failed init leaves the column unchanged.
    EXPECT_EQ(column, impulse(64));
    // When no handle came back there is nothing to call or close.
    if (!h) continue;
    std::vector<double> wave = noise(100, 4);
    const std::vector<double> before = wave;
    // With a handle from a failed init, GetWave returns 0 and leaves the samples unchanged, and
    // Close still returns 1.
    EXPECT_EQ(AMI_GetWave(wave.data(), 100, clock.data(), nullptr, h), 0);
    EXPECT_EQ(wave, before);
    EXPECT_EQ(AMI_Close(h), 1);
  }
}
