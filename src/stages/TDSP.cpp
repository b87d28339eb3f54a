#include "TDSP.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <locale>
#include <type_traits>
#include <vector>

#include "Dsp.h"
#include "TAMIMessage.h"
#include "TAMIModel.h"
#include "TAMIParam.h"
#include "TAtomicFile.h"
#include "TLogger.h"
#include "TMath.h"
#include "TRawWriter.h"
#include "TTextUtil.h"
#include "TWfmMemory.h"
#include "topdefine.h"

namespace KRV {

KRV_REGISTER_STAGE(TDSP, "DSP");

namespace {

constexpr const char* kNames[TDSP::NUM_FLT_NAMES] = {
    "FLT_NAME_BIQUAD", "FLT_NAME_BUTTER", "FLT_NAME_CHEBY1", "FLT_NAME_CHEBY2",
    "FLT_NAME_ELLIPT", "FLT_NAME_BESSEL", "FLT_NAME_LEGEND", "FLT_NAME_CUSTOM"};
constexpr const char* kNameMeanings[TDSP::NUM_FLT_NAMES] = {
    "an RBJ biquad section", "Butterworth", "Chebyshev type I", "Chebyshev type II",
    "elliptic", "Bessel, normalised for delay", "Legendre",
    "a custom one- or two-pole section (AMI_DSP_FTCUST)"};
constexpr const char* kTypes[TDSP::NUM_FLT_TYPES] = {"FLT_TYPE_LP", "FLT_TYPE_HP", "FLT_TYPE_BP",
                                                     "FLT_TYPE_BG", "FLT_TYPE_LS", "FLT_TYPE_HS",
                                                     "FLT_TYPE_BS"};
constexpr const char* kTypeMeanings[TDSP::NUM_FLT_TYPES] = {
    "low pass", "high pass", "band pass", "band stop", "low shelf", "high shelf", "band shelf"};
constexpr const char* kForms[TDSP::NUM_FLT_FORMS] = {"FLT_FORM_DIRECT1", "FLT_FORM_DIRECT2",
                                                     "FLT_FORM_TRANSP1", "FLT_FORM_TRANSP2"};
constexpr const char* kFormMeanings[TDSP::NUM_FLT_FORMS] = {
    "direct form I", "direct form II", "transposed direct form I", "transposed direct form II"};
constexpr const char* kCusts[TDSP::NUM_FLT_CUSTS] = {"FLT_CUST_2POLE", "FLT_CUST_1POLE"};
constexpr const char* kCustMeanings[TDSP::NUM_FLT_CUSTS] = {
    "two poles and two zeros (AMI_DSP_PD, AMI_DSP_PA, AMI_DSP_ZD, AMI_DSP_ZA)",
    "one real pole and zero (AMI_DSP_A1, AMI_DSP_B1)"};

constexpr char kNumber[] = "a number";
constexpr char kFrequency[] = "above 0 and below half the sampling rate";

constexpr TKeyTable::Key kKeys[] = {
    TKeyTable::word("AMI_DSP_FTNAME", "Digital filter name", kNames, kNameMeanings,
                    "FLT_NAME_BIQUAD")
        .about("the filter family; a value outside the list is refused"),
    TKeyTable::word("AMI_DSP_FTTYPE", "Digital filter type", kTypes, kTypeMeanings, "FLT_TYPE_LP")
        .about("the response; refused outside the list, warned of beside FLT_NAME_CUSTOM, which "
               "does not use it; not every family has every type (an elliptic, Bessel or "
               "Legendre shelf is refused)"),
    TKeyTable::word("AMI_DSP_FTFORM", "Digital filter form", kForms, kFormMeanings,
                    "FLT_FORM_DIRECT1")
        .about("the state form of the biquad sections; a value outside the list is refused"),
    TKeyTable::word("AMI_DSP_FTCUST", "Digital filter customizaed type", kCusts, kCustMeanings,
                    "FLT_CUST_2POLE")
        .about("the section of FLT_NAME_CUSTOM; refused outside the list there, warned of beside "
               "another family"),
    TKeyTable::flag("AMI_DSP_SMOOTH", "Perform data smoothing", "F")
        .values("T switches smoothing on; F, N, 0 and an empty value leave it off; any other "
                "value leaves it off with a warning")
        .about("the smoothed form of the design, which glides over 1024 samples when its "
               "parameters change"),
    TKeyTable::text("AMI_DSP_FILE", "Output file for constructed filter info.", "a file")
        .when("no report")
        .about("the filter's report; its magnitude response goes beside it, the extension "
               "replaced by .raw (a SPICE raw file of 100000 points 1 MHz apart from 0 Hz)"),
    TKeyTable::none(),
    TKeyTable::number("AMI_DSP_ORDER", "Filter order", "", "0", "1 to 50; a fraction is dropped")
        .about("the order of a pole design (not of FLT_NAME_BIQUAD or FLT_NAME_CUSTOM)"),
    TKeyTable::number("AMI_DSP_FC", "CutoffFrequency, CenterFrequency", "Hz", "0", kFrequency)
        .about("the cutoff, or the centre of a band"),
    TKeyTable::number("AMI_DSP_Q", "Q", "", "0", "above 0")
        .about("of the biquad low and high passes"),
    TKeyTable::number("AMI_DSP_BW", "Bandwidth,BandwidthHz", "Hz or octaves", "0", "above 0")
        .about("the band's width: octaves for FLT_NAME_BIQUAD, hertz for the pole designs, "
               "whose band's edges lie above 0 and below half the sampling rate"),
    TKeyTable::number("AMI_DSP_GAIN", "Gain", "dB", "0", kNumber)
        .about("of the shelves and the custom sections"),
    TKeyTable::number("AMI_DSP_SLOPE", "Slope", "", "0", kNumber)
        .about("the shelf slope of the biquad low and high shelves"),
    TKeyTable::number("AMI_DSP_RIPPLE", "RippleDb", "dB", "0", "above 0")
        .about("the pass band's ripple of the Chebyshev type I and elliptic designs"),
    TKeyTable::number("AMI_DSP_STOP", "stopDb", "dB", "0", "above 0")
        .about("the stop band's attenuation of the Chebyshev type II designs"),
    TKeyTable::number("AMI_DSP_W", "Rolloff", "", "0", "-16 to 4")
        .about("the transition width of the elliptic designs"),
    TKeyTable::number("AMI_DSP_PD", "PoleRho, ZeroRho", "", "0", "-1 to 1")
        .about("the pole pair's radius of FLT_CUST_2POLE"),
    TKeyTable::number("AMI_DSP_PA", "PoleTheta, ZeroTheta", "rad", "0", kNumber)
        .about("the pole pair's angle of FLT_CUST_2POLE"),
    TKeyTable::number("AMI_DSP_ZD", "ZeroRho", "", "0", kNumber)
        .about("the zero pair's radius of FLT_CUST_2POLE"),
    TKeyTable::number("AMI_DSP_ZA", "ZeroTheta", "rad", "0", kNumber)
        .about("the zero pair's angle of FLT_CUST_2POLE"),
    TKeyTable::number("AMI_DSP_A1", "PoleReal", "", "0", "-1 to 1")
        .about("the pole of FLT_CUST_1POLE"),
    TKeyTable::number("AMI_DSP_B1", "ZeroReal", "", "0", kNumber)
        .about("the zero of FLT_CUST_1POLE"),
};
constexpr TKeyTable kTable("DSP", kKeys);
static_assert(sizeof(kKeys) / sizeof(kKeys[0]) == TDSP::NUM_PARAMS, "one entry a slot");

// The library's family and design names (its catalogue) by stage family and type.
const char* const kFamilies[TDSP::NUM_FLT_NAMES] = {
    "RBJ", "Butterworth", "ChebyshevI", "ChebyshevII", "Elliptic", "Bessel", "Legendre", "Custom"};
const char* const kDesigns[TDSP::NUM_FLT_TYPES] = {"LowPass",  "HighPass",  "BandPass", "BandStop",
                                                   "LowShelf", "HighShelf", "BandShelf"};

// Smoothed filters glide over this many samples when their parameters change.
const int kTransitionSamples = 1024;

// The report's magnitude response: this many points, this far apart in Hz.
const int kRespPoints = 100000;
const double kRespStep = 1e6;

// One line of the model's catalogue text, E[000]: ... or W[000]: ...
void logLine(TLogger::MsgLevel level, const std::string& text) {
  TLogger::getInstance()->logMsg(level, TAMIMessage::getMsg(TAMIMessage::MSG_TEXT), text.c_str());
}

// A design's filter object keeps its section to itself; a section set up from the same
// parameters has the same coefficients.
template <class DesignType>
bool sectionOf(const Dsp::Params& params, double* coeffs) {
  if constexpr (std::is_base_of<Dsp::BiquadBase, DesignType>::value) {
    DesignType section;
    if (section.setParams(params)) return false;
    coeffs[0] = section.getA0();
    coeffs[1] = section.getA1();
    coeffs[2] = section.getA2();
    coeffs[3] = section.getB1();
    coeffs[4] = section.getB2();
    return true;
  } else {
    (void)params;
    (void)coeffs;
    return false;
  }
}

}  // namespace

struct TDSP::DesignEntry {
  const char* family;
  const char* design;
  void (TDSP::*create)(Dsp::Filter** out);
  bool (*section)(const Dsp::Params& params, double* coeffs);
};

TDSP::TDSP()
    : TSubStage("DSP", "DSP", NUM_PARAMS, nullptr), mHasSection(false), mWaveStarted(false) {
  for (double& v : mParmVals) v = 0.0;
  for (double& v : mSection) v = 0.0;
  for (bool& known : mKnownWord) known = false;
}

TDSP::TDSP(const std::string& instName, const TAMIParam* tree, TAMIModel* owner)
    : TSubStage("DSP", instName, NUM_PARAMS, owner), mHasSection(false), mWaveStarted(false) {
  for (double& v : mParmVals) v = 0.0;
  for (double& v : mSection) v = 0.0;
  for (bool& known : mKnownWord) known = false;
  initialize(tree);
}

TDSP::~TDSP() {}

TSubStage* TDSP::clone(const std::string& instName, const TAMIParam* tree, TAMIModel* owner) const {
  return new TDSP(instName, tree, owner);
}

const TKeyTable& TDSP::keyTable() { return kTable; }

bool TDSP::initialize(const TAMIParam* tree) {
  nameKeys(kTable);
  for (int i = 0; i < NUM_PARAMS; ++i) {
    if (mCfgKeys[i].empty()) continue;
    // The report's file name keeps its case: file systems here tell the cases apart.
    const int rules = i == DSP_FILE ? LAST_ITEM : LAST_ITEM | UPPER_CASE;
    // A value a preset table gave is brought into the same form as one from the string.
    readValue(tree, i, rules);
  }
  return true;
}

bool TDSP::reset() { return true; }

const TDSP::DesignEntry* TDSP::findDesign(int family, int type, int custom) {
#define KRV_DSP_DESIGN_ENTRY(family, design, D) \
  {#family, #design, &TDSP::createFilterState<Dsp::D>, &sectionOf<Dsp::D>},
  static const DesignEntry catalogue[] = {DSP_FOR_EACH_DESIGN(KRV_DSP_DESIGN_ENTRY)};
#undef KRV_DSP_DESIGN_ENTRY

  if (family < 0 || family >= NUM_FLT_NAMES || type < 0 || type >= NUM_FLT_TYPES) return nullptr;
  const char* design = kDesigns[type];
  if (family == FLT_NAME_BIQUAD && type == FLT_TYPE_BP) design = "BandPass1";
  if (family == FLT_NAME_CUSTOM) design = custom == FLT_CUST_1POLE ? "OnePole" : "TwoPole";
  for (const DesignEntry& entry : catalogue)
    if (std::strcmp(entry.family, kFamilies[family]) == 0 && std::strcmp(entry.design, design) == 0)
      return &entry;
  return nullptr;
}

template <class DesignType>
void TDSP::createFilterState(Dsp::Filter** out) {
  const double form = mParmVals[DSP_FTFORM];
  if (form == FLT_FORM_DIRECT1)
    createFilterDesign<DesignType, Dsp::DirectFormI>(out);
  else if (form == FLT_FORM_DIRECT2)
    createFilterDesign<DesignType, Dsp::DirectFormII>(out);
  else if (form == FLT_FORM_TRANSP1)
    createFilterDesign<DesignType, Dsp::TransposedDirectFormI>(out);
  else if (form == FLT_FORM_TRANSP2)
    createFilterDesign<DesignType, Dsp::TransposedDirectFormII>(out);
}

template <class DesignType, class StateType>
void TDSP::createFilterDesign(Dsp::Filter** out) {
  if (mParmVals[DSP_SMOOTH] > 0.5)
    *out = new Dsp::SmoothedFilterDesign<DesignType, 1, StateType>(kTransitionSamples);
  else
    *out = new Dsp::FilterDesign<DesignType, 1, StateType>();
}

// The slot takes the keyword's index, the default's for an empty value.
bool TDSP::readKeyword(int key, bool check, const std::string& unused) {
  const int index = enumOf(key, check ? REFUSE : WARN, unused, &mKnownWord[key]);
  mParmVals[key] = index < 0 ? kTable.defaultWord(key) : index;
  return index != -2;
}

bool TDSP::readNumber(int key) {
  const std::string& value = mCfgVals[key];
  if (value.empty()) return true;
  try {
    mParmVals[key] = numberOf(key);
  } catch (const std::string&) {
    logLine(TLogger::ERROR, mInstName + ": " + mCfgKeys[key] + " value " + value +
                                " is not a number");
    throw;
  }
  return true;
}

bool TDSP::setup() {
  mFilter.reset();
  mHasSection = false;
  mWaveStarted = false;
  for (double& v : mParmVals) v = 0.0;
  if (!readSettings()) return false;

  const int family = static_cast<int>(mParmVals[DSP_FTNAME]);
  const int type = static_cast<int>(mParmVals[DSP_FTTYPE]);
  const DesignEntry* entry = findDesign(family, type, static_cast<int>(mParmVals[DSP_FTCUST]));
  if (!entry) {
    logLine(TLogger::ERROR, mInstName + ": the filter family " + kNames[family] + " has no " +
                                kTypes[type] + " design");
    return false;
  }
  Dsp::Params params;
  designParams(family, type, params);
  if (!makeFilter(*entry, params)) return false;
  if (family == FLT_NAME_BIQUAD) mHasSection = entry->section(params, mSection);
  noteUnusedKeys(family, type);
  noteLimitedShelf(family, type);
  dumpFilterInfo();
  return true;
}

bool TDSP::readSettings() {
  bool known = readKeyword(DSP_FTNAME, true, std::string());
  const bool custom = mParmVals[DSP_FTNAME] == FLT_NAME_CUSTOM;
  const std::string family = std::string(" (") + mCfgKeys[DSP_FTNAME] + " " +
                             kNames[static_cast<int>(mParmVals[DSP_FTNAME])];
  known = readKeyword(DSP_FTTYPE, !custom, family + " does not use the type)") && known;
  known = readKeyword(DSP_FTFORM, true, std::string()) && known;
  known = readKeyword(DSP_FTCUST, custom,
                      family + " does not use it; " + kNames[FLT_NAME_CUSTOM] + " does)") &&
          known;
  // Only a value that begins with T switches smoothing on; one that other switches read as
  // true does not, and is said not to.
  const std::string smooth = textOf(DSP_SMOOTH);
  const char first = smooth.empty() ? 'F' : smooth[0];
  mParmVals[DSP_SMOOTH] = first == 'T' || first == 't' ? 1.0 : 0.0;
  if (mParmVals[DSP_SMOOTH] == 0.0 && !(first == 'F' || first == 'f' || first == 'N' ||
                                         first == 'n' || first == '0'))
    noteValue(valueLabel(DSP_SMOOTH) + " value \"" + smooth +
              "\" does not switch smoothing on (only a value that begins with T does); "
              "smoothing is off");
  if (!known) return false;

  for (int i = DSP_ORDER; i < NUM_PARAMS; ++i) readNumber(i);
  mParmVals[DSP_SRATE] = 1.0 / getSampInt();
  return true;
}

void TDSP::designParams(int family, int type, Dsp::Params& params) const {
  const std::vector<int> slots = designSlots(family, type);
  params[0] = mParmVals[DSP_SRATE];
  for (size_t i = 0; i < slots.size(); ++i) params[static_cast<int>(i) + 1] = mParmVals[slots[i]];
}

std::vector<int> TDSP::designSlots(int family, int type) const {
  // The slots that feed the design's parameters after the sample rate, in its order.
  std::vector<int> slots;
  if (family == FLT_NAME_BIQUAD) {
    slots.push_back(DSP_FC);
    if (type == FLT_TYPE_LP || type == FLT_TYPE_HP) slots.push_back(DSP_Q);
    if (type == FLT_TYPE_BP || type == FLT_TYPE_BG) slots.push_back(DSP_BW);
    if (type == FLT_TYPE_LS || type == FLT_TYPE_HS)
      slots.insert(slots.end(), {DSP_GAIN, DSP_SLOPE});
    if (type == FLT_TYPE_BS) slots.insert(slots.end(), {DSP_GAIN, DSP_BW});
  } else if (family == FLT_NAME_CUSTOM) {
    if (mParmVals[DSP_FTCUST] == FLT_CUST_1POLE)
      slots = {DSP_GAIN, DSP_A1, DSP_B1};
    else
      slots = {DSP_GAIN, DSP_PD, DSP_PA, DSP_ZD, DSP_ZA};
  } else {
    slots = {DSP_ORDER, DSP_FC};
    if (type == FLT_TYPE_BP || type == FLT_TYPE_BG || type == FLT_TYPE_BS) slots.push_back(DSP_BW);
    if (type == FLT_TYPE_LS || type == FLT_TYPE_HS || type == FLT_TYPE_BS)
      slots.push_back(DSP_GAIN);
    if (family == FLT_NAME_CHEBY1 || family == FLT_NAME_ELLIPT) slots.push_back(DSP_RIPPLE);
    if (family == FLT_NAME_CHEBY2) slots.push_back(DSP_STOP);
    if (family == FLT_NAME_ELLIPT) slots.push_back(DSP_W);
  }
  return slots;
}

// Keys the design does not take, given all the same: each is said to be ignored, with the keys
// the design takes. (A word outside its list has been said to already.)
void TDSP::noteUnusedKeys(int family, int type) const {
  const std::string familyWord = mCfgKeys[DSP_FTNAME] + " " + kNames[family];
  const bool custom = family == FLT_NAME_CUSTOM;
  if (custom && mKnownWord[DSP_FTTYPE])
    noteIgnored(DSP_FTTYPE, familyWord + " does not use the type; " + mCfgKeys[DSP_FTCUST] +
                                " chooses its section");
  if (!custom && mKnownWord[DSP_FTCUST])
    noteIgnored(DSP_FTCUST, familyWord + " does not use it; " + kNames[FLT_NAME_CUSTOM] + " does");
  const std::vector<int> slots = designSlots(family, type);
  std::string takes;
  for (size_t i = 0; i < slots.size(); ++i)
    takes += (i == 0 ? "" : i + 1 == slots.size() ? " and " : ", ") + mCfgKeys[slots[i]];
  for (int key = DSP_ORDER; key < NUM_PARAMS; ++key)
    if (!mCfgVals[key].empty() && std::find(slots.begin(), slots.end(), key) == slots.end())
      noteIgnored(key, "the " + mFilter->getName() + " takes " + takes);
}

bool TDSP::makeFilter(const DesignEntry& entry, const Dsp::Params& params) {
  Dsp::Filter* made = nullptr;
  (this->*entry.create)(&made);
  mFilter.reset(made);
  if (!mFilter) return false;

  mFilter->setParams(params);
  if (!mFilter->isSetUp()) {
    logLine(TLogger::ERROR, mInstName + ": the " + mFilter->getName() +
                                " refuses its parameters: " + mFilter->getSetupError());
    mFilter.reset();
    return false;
  }
  return true;
}

// A Chebyshev shelf whose ripple (stop band) is at or above the gain's magnitude is built, but
// its level no longer follows the gain: the user hears of it with the level it has.
void TDSP::noteLimitedShelf(int family, int type) const {
  if (family != FLT_NAME_CHEBY1 && family != FLT_NAME_CHEBY2) return;
  if (type != FLT_TYPE_LS && type != FLT_TYPE_HS && type != FLT_TYPE_BS) return;
  const int limit = family == FLT_NAME_CHEBY1 ? DSP_RIPPLE : DSP_STOP;
  const double gain = mParmVals[DSP_GAIN];
  if (!Dsp::ChebyshevI::shelfIsLimited(gain, mParmVals[limit])) return;
  const double end = type == FLT_TYPE_LS ? 0.0
                     : type == FLT_TYPE_HS ? 0.5
                                           : mParmVals[DSP_FC] / mParmVals[DSP_SRATE];
  const char* where = type == FLT_TYPE_LS   ? " at DC"
                      : type == FLT_TYPE_HS ? " at half the sample rate"
                                            : " at the centre frequency";
  const double level = 20.0 * TMath::log10(TMath::abs(mFilter->response(end)));
  logLine(TLogger::INFO, mInstName + ": the " + mFilter->getName() +
                             " cannot reach the full gain of " + stringify<double>(gain) +
                             " dB: its " + (limit == DSP_RIPPLE ? "ripple" : "stop band") + " of " +
                             stringify<double>(mParmVals[limit]) +
                             " dB is at or above the gain's magnitude; the shelf's level is " +
                             stringify<double>(level) + " dB" + where);
}

std::string TDSP::respFileName(const std::string& report) {
  const std::string::size_type slash = report.find_last_of("/\\");
  const std::string::size_type dot = report.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return report + ".raw";
  return report.substr(0, dot) + ".raw";
}

void TDSP::dumpFilterInfo() const {
  const std::string report = textOf(DSP_FILE);
  if (report.empty() || !mFilter) return;
  const std::string respName = respFileName(report);
  // Both show the filter that the stage's values make.
  if (holdsBackFile(mCfgKeys[DSP_FILE],
                    "the filter report " + report + " and its response " + respName, true))
    return;

  // Written whole beside its name and moved over it: never through a planted link, never into
  // a FIFO or a device.
  TAtomicFile file(report);
  if (file.open()) {
    std::ostream& out = file.stream();
    out.imbue(std::locale::classic());
    out << "******** DSP FILTER INFO: [By: Korvel] ********\n\n";
    for (int key : {DSP_FTNAME, DSP_FTTYPE, DSP_FTFORM, DSP_SMOOTH})
      out << mCfgKeys[key] << ": " << mCfgVals[key] << "\n";
    out << "\n" << mFilter->getName() << ": \n";
    for (int i = 0; i < mFilter->getNumParams(); ++i)
      out << mFilter->getParamInfo(i).getLabel() << ": " << mFilter->getParam(i) << "\n";
    const std::vector<Dsp::PoleZeroPair> pairs = mFilter->getPoleZeros();
    for (size_t k = 0; k < pairs.size(); ++k) {
      out << "P[" << k << "]: " << pairs[k].poles.first << ", " << pairs[k].poles.second << "\n";
      out << "Z[" << k << "]: " << pairs[k].zeros.first << ", " << pairs[k].zeros.second << "\n";
    }
    out << "\n";
    const int family = static_cast<int>(mParmVals[DSP_FTNAME]);
    if (family == FLT_NAME_BIQUAD && mHasSection) {
      const char* const names[5] = {"A0: ", "A1: ", "A2: ", "B1: ", "B2: "};
      for (int i = 0; i < 5; ++i) out << names[i] << mSection[i] << "\n";
      out << "\n";
    } else if (family == FLT_NAME_CUSTOM) {
      out << "Based on customized parameters!\n";
    }
    out << "Freq. Resp: Please see " << respName << "\n";
    out << "******** END OF DATA ********\n";
  }
  if (!file.commit())
    logLine(TLogger::WARNING, mInstName + ": the filter report " + report +
                                  " could not be written (" + mCfgKeys[DSP_FILE] +
                                  "): " + file.error());

  std::vector<double> freq(kRespPoints), mag(kRespPoints);
  const double rate = mParmVals[DSP_SRATE];
  for (int i = 0; i < kRespPoints; ++i) {
    freq[i] = i * kRespStep;
    mag[i] = 20.0 * TMath::log10(TMath::abs(mFilter->response(freq[i] / rate)) + 1e-20);
  }
  TWfmMemory<double*> wave(nullptr);
  wave.mNumPnts = kRespPoints;
  wave.mXData = freq.data();
  wave.addWvmData(mag.data(), "Mag_dB");
  TRawWriter writer;
  if (!writer.writeData(&wave, respName))
    logLine(TLogger::WARNING, mInstName + ": the filter response " + respName +
                                  " could not be written (" + mCfgKeys[DSP_FILE] +
                                  "): " + writer.lastError());
}

bool TDSP::calcTDResp(double* samples, int count, double*) {
  if (!mFilter) return false;
  if (count <= 0 || !samples) return true;
  // Each impulse column starts from rest; the waveform starts from rest once and then runs
  // on from block to block.
  if (!inGetWave()) {
    mFilter->reset();
  } else if (!mWaveStarted) {
    mFilter->reset();
    mWaveStarted = true;
  }
  // Single precision as ever, without a float copy of the block.
  double* channels[1] = {samples};
  mFilter->processAsFloat(count, channels);
  return true;
}

}  // namespace KRV
