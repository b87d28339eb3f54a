#include "TDFE.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "TAMIMessage.h"
#include "TAMIModel.h"
#include "TAMIParam.h"
#include "TCDR.h"
#include "TCsvReader.h"
#include "TFileUtil.h"
#include "TLogger.h"
#include "TMath.h"
#include "TRawReader.h"
#include "TRawWriter.h"
#include "TTextUtil.h"
#include "TTr0Reader.h"
#include "TWfmMemory.h"
#include "TWfmUtil.h"
#include "topdefine.h"

namespace KRV {

KRV_REGISTER_STAGE(TDFE, "DFE");

int TDFE::getDumpCount() const { return getOwner() ? getOwner()->getDumpCount() : mDumpCnt; }

namespace {

const char* const kKeys[TDFE::DFE_NUM_KEYS] = {
    "DFE_PARM_MODE", "DFE_PARM_PULS", "DFE_PARM_TAPS", "DFE_PARM_NTAP",
    "DFE_PARM_GAIN", "DFE_PARM_LEVEL", "DFE_PARM_NAVE", "DFE_PARM_BOPT",
    "DFE_PARM_OUPT", "DFE_PARM_GCLK", "DFE_PARM_MODU"};

const char* const kDescs[TDFE::DFE_NUM_KEYS] = {
    "DFE operation mode",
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

const char* const kModes[] = {"MODE_DFE_ONLY", "MODE_CDR_ONLY", "MODE_DFE_CDR"};
const char* const kModTypes[] = {"MOD_TYPE_NRZ", "MOD_TYPE_DUO_BINARY", "MOD_TYPE_PAM4"};
const char* const kModesText = "MODE_DFE_ONLY, MODE_CDR_ONLY or MODE_DFE_CDR, in any case";
const char* const kModTypesText =
    "MOD_TYPE_NRZ, MOD_TYPE_DUO_BINARY or MOD_TYPE_PAM4, in any case";

// The values the stage stores for a key left empty, which count as not given.
const char* const kGclkDefault = "T";
const char* const kGainDefault = "0.0";
const char* const kNaveDefault = "500";
const char* const kLevelDefault = "0.5";

// The clock recovery's phase detector needs a sample at the edge between two decisions, so
// every bit must span two samples. The texts of MDL_SAMP_INT and MDL_BIT_TIME carry 6 digits:
// a ratio that rounding took just below 2 is 2.
const double kLeastCdrSamples = 2.0;
const double kRatioSlack = 1e-5;

// Below this many samples per bit the clock recovery reads the wave between samples at its
// instants (see waveAt) and decides at the sample nearest the decision instant.
const double kFineBelow = 6.0;
// There the sample a decision is taken at follows the decision instant less the last
// corrections, leaked by this much a decision: the bang-bang steps dither the instant by a few
// of them (a PAM4 wave's data moves it more), which near a sample's midpoint would move the
// decision between two samples, one of them well off the eye's centre. The instant itself, and
// with it the clock time and the detector's readings, stays where the recovery put it.
const double kLeadLeak = 1.0 / 16.0;
// The lead never moves a decision by more than this part of a sample.
const double kMaxLead = 0.5;
const double kPi = 3.141592653589793;

// More feedback taps than this is a mistyped count: each decision costs a pass over them.
const int kMaxTaps = 10000;

// Bounds the whole-sample part of a time step so that an absurd unit interval (from extreme
// loop settings) cannot overflow the sample count.
const double kMaxStep = 1e15;

// Instants one sample can hold: an edge and a decision at 2 or 3 samples per bit, and a few
// more when a bit is shorter than a sample; the bound only keeps a loop from running away.
const int kMaxInstants = 64;

// Empties the waveform reader registry on every way out of the pulse-file read.
struct ReaderRegistration {
  ReaderRegistration(TWfmReader<double*>& a, TWfmReader<double*>& b, TWfmReader<double*>& c) {
    TWfmReader<double*>::regReader(a);
    TWfmReader<double*>::regReader(b);
    TWfmReader<double*>::regReader(c);
  }
  ~ReaderRegistration() { TWfmReader<double*>::sRdrVect.clear(); }
};

}  // namespace

TDFE::TDFE()
    : TSubStage("DFE", "DFE", DFE_NUM_KEYS, nullptr) {
  nameKeys(kKeys, kDescs, DFE_NUM_KEYS);
}

TDFE::TDFE(const std::string& instName, const TAMIParam* tree, TAMIModel* owner)
    : TSubStage("DFE", instName, DFE_NUM_KEYS, owner) {
  try {
    initialize(tree, owner);
  } catch (...) {
    delete mCDR;
    mCDR = nullptr;
    throw;
  }
}

TDFE::~TDFE() { delete mCDR; }

void TDFE::failKey(int key) const {
  TLogger::getInstance()->logMsg(TLogger::FATAL,
                                 TAMIMessage::getMsg(TAMIMessage::MSG_CFG_REQUIRED),
                                 mCfgKeys[key].c_str());
  throw mCfgKeys[key];  // not reached: a fatal line raises
}

bool TDFE::initialize(const TAMIParam* tree, TAMIModel* owner) {
  nameKeys(kKeys, kDescs, DFE_NUM_KEYS);
  mGiven.assign(DFE_NUM_KEYS, false);
  if (tree) {
    for (int i = 0; i < DFE_NUM_KEYS; ++i) {
      const TAMIParam::ParmNode* node = tree->getValue(mCfgKeys[i], TAMIParam::STRING);
      if (node) mCfgVals[i] = node->value.strVal;
      mGiven[i] = !mCfgVals[i].empty();
    }
  }
  if (!mCfgVals[DFE_MODE].empty()) {
    const int idx = getEnumIdx(mCfgVals[DFE_MODE], kModes, 3);
    if (idx < 0) {
      refuseSetting(DFE_MODE, std::string("the mode is ") + kModesText, true);
      throw mCfgKeys[DFE_MODE];  // not reached: a fatal line raises
    }
    mMode = idx;
  }
  takeValues();
  if (mMode != MODE_DFE_ONLY) {
    delete mCDR;
    mCDR = nullptr;
    mCDR = new TCDR("CDR", tree, owner);
  } else if (tree) {
    noteUnusedCDRKeys(*tree);
  }
  mTaps.clear();
  mDecHist.clear();
  mTapCorr.clear();
  writeHistories();
  mAdptHist.clear();
  return true;
}

// The defaults an empty value leaves, and the modulation.
void TDFE::takeValues() {
  if (mCfgVals[DFE_GCLK].empty()) mCfgVals[DFE_GCLK] = kGclkDefault;
  if (mCfgVals[DFE_GAIN].empty()) mCfgVals[DFE_GAIN] = kGainDefault;
  if (mCfgVals[DFE_NAVE].empty()) mCfgVals[DFE_NAVE] = kNaveDefault;
  const int mod = getEnumIdx(mCfgVals[DFE_MODU], kModTypes, 3);
  mModType = mod < 0 ? MOD_TYPE_NONE : mod;
}

// After a preset table set values: the string's own win again, as in every stage, and the
// table's others apply. Only the mode cannot: it decided, when the model was built, whether the
// stage has a clock recovery. Another mode from the table is said not to be used; one outside
// the list is refused, as from the string.
bool TDFE::initialize(const TAMIParam* tree) {
  if (mGiven.size() < DFE_NUM_KEYS) mGiven.resize(DFE_NUM_KEYS, false);
  if (tree)
    for (int i = 0; i < DFE_NUM_KEYS; ++i)
      if (const TAMIParam::ParmNode* node = tree->getValue(mCfgKeys[i], TAMIParam::STRING)) {
        mCfgVals[i] = node->value.strVal;
        mGiven[i] = !mCfgVals[i].empty();
      }
  const std::string mode = mCfgVals[DFE_MODE];
  const int idx = mode.empty() ? mMode : getEnumIdx(mode, kModes, 3);
  if (idx < 0) {
    refuseSetting(DFE_MODE, std::string("the mode is ") + kModesText, true);
    throw mCfgKeys[DFE_MODE];  // not reached: a fatal line raises
  }
  if (idx != mMode) {
    noteValue(valueLabel(DFE_MODE) + " value " +
              (isHiddenText(mode) ? std::string(TLogger::HIDDEN) : "\"" + mode + "\"") +
              " is not used: the mode is fixed when the model is built, by the parameter "
              "string (" + kModes[MODE_DFE_CDR] + " when it gives none); " + kModes[mMode] +
              " runs");
    mCfgVals[DFE_MODE] = kModes[mMode];
  }
  takeValues();
  return true;
}

int TDFE::getSubCfg(std::vector<TCfgObject*>& subCfgs) const {
  subCfgs.clear();
  if (mCDR) subCfgs.push_back(mCDR);
  return static_cast<int>(subCfgs.size());
}

bool TDFE::isTrueVal(int key) const { return isTrue(mCfgVals[key]); }

// A key counts as given when the string or a preset table set it, not when it holds the
// value the stage stores for an empty one.
bool TDFE::isGiven(int key) const {
  const std::string& value = mCfgVals[key];
  if (value.empty()) return false;
  if (key < static_cast<int>(mGiven.size()) && mGiven[key]) return true;
  switch (key) {
    case DFE_GAIN:
      return value != kGainDefault;
    case DFE_NAVE:
      return value != kNaveDefault;
    case DFE_GCLK:
      return value != kGclkDefault;
    case DFE_LEVEL:
      return value != kLevelDefault;
    default:
      return true;
  }
}

// A key whose value another setting makes of no effect: said, naming the value and why.
void TDFE::noteIgnored(int key, const std::string& why) const {
  if (isGiven(key))
    noteValue(valueLabel(key) + " value \"" + mCfgVals[key] + "\" is ignored: " + why);
}

// Without a clock recovery nothing reads the CDR_PARM_ keys: each one given is said to be
// ignored, and why, in place of the plain line about a key that no stage reads.
void TDFE::noteUnusedCDRKeys(const TAMIParam& tree) const {
  const TCDR keys;
  for (const std::string& key : keys.getCfgKeys()) {
    const TAMIParam::ParmNode* node = tree.getValue(key, TAMIParam::STRING);
    if (!node) continue;
    noteValue(mInstName + ": " + key + " value \"" + node->value.strVal +
              "\" is ignored: " + mCfgKeys[DFE_MODE] + " " + kModes[MODE_DFE_ONLY] +
              " runs no clock recovery");
  }
}

// A switch reads as true from a first character T, Y or 1 (in either case) and as false from
// F, N or 0, or when empty; any other text reads as false, which is said.
void TDFE::noteSwitch(int key) const {
  const std::string& value = mCfgVals[key];
  if (value.empty()) return;
  const char c = value[0];
  if (std::string("TtYy1FfNn0").find(c) != std::string::npos) return;
  noteValue(valueLabel(key) + " value \"" + value +
            "\" is neither true (T, Y or 1 first) nor false (F, N or 0 first): it reads as "
            "false");
}

// Keys that the mode, the modulation or the tap source leave without effect.
void TDFE::noteOverridden() const {
  noteSwitch(DFE_BOPT);
  noteSwitch(DFE_GCLK);
  const std::string mode = mCfgKeys[DFE_MODE] + " " + kModes[MODE_CDR_ONLY];
  if (mMode == MODE_CDR_ONLY) {
    const std::string why = mode + " feeds no decision back";
    for (int key : {DFE_PULS, DFE_TAPS, DFE_NTAP, DFE_GAIN, DFE_NAVE}) noteIgnored(key, why);
    if (mModType == MOD_TYPE_NRZ)
      noteIgnored(DFE_LEVEL, mode + " slices NRZ at 0 and feeds no decision back");
    return;
  }
  const bool pulse = !mCfgVals[DFE_PULS].empty();
  const int source = pulse ? DFE_PULS : DFE_TAPS;
  if (pulse)
    noteIgnored(DFE_TAPS, mCfgKeys[DFE_PULS] + " sets the taps, from its pulse response");
  else if (!mCfgVals[DFE_TAPS].empty())
    noteIgnored(DFE_NTAP, mCfgKeys[DFE_TAPS] + " sets the taps, one per item");
  if (pulse || !mCfgVals[DFE_TAPS].empty()) {
    const std::string why = "the taps " + mCfgKeys[source] + " sets are fixed and do not adapt";
    noteIgnored(DFE_GAIN, why);
    noteIgnored(DFE_NAVE, why);
  }
}

int TDFE::readAverages() const {
  const int n = integerOf(DFE_NAVE);
  // The tap update comes every n-th decision and divides by n.
  if (n < 1) failKey(DFE_NAVE);
  return n;
}

bool TDFE::setup() {
  mReady = false;
  if (mCfgVals[DFE_LEVEL].empty()) {
    mCfgVals[DFE_LEVEL] = kLevelDefault;
    TLogger::getInstance()->logMsg(TLogger::INFO, TAMIMessage::getMsg(TAMIMessage::MSG_SET_VALUE),
                                   mCfgKeys[DFE_LEVEL].c_str(), mCfgKeys[DFE_LEVEL].c_str(),
                                   kLevelDefault);
  }
  const double level = numberOf(DFE_LEVEL);
  mLevel = level;
  mSlicerLvls.clear();
  switch (mModType) {
    case MOD_TYPE_NRZ:
      break;
    case MOD_TYPE_DUO_BINARY:
      mSlicerLvls.push_back(-level / 2.0);
      mSlicerLvls.push_back(level / 2.0);
      break;
    case MOD_TYPE_PAM4:
      mSlicerLvls.push_back(-2.0 * level / 3.0);
      mSlicerLvls.push_back(0.0);
      mSlicerLvls.push_back(2.0 * level / 3.0);
      break;
    default:
      if (!mCfgVals[DFE_MODU].empty())
        return refuseSetting(DFE_MODU, std::string("the modulation is ") + kModTypesText, true);
      TLogger::getInstance()->logMsg(
          TLogger::ERROR, TAMIMessage::getMsg(TAMIMessage::MSG_TEXT),
          (valueLabel(DFE_MODU) + " is not given: the modulation is " + kModTypesText).c_str());
      failKey(DFE_MODU);
      return false;
  }
  noteOverridden();
  mUI = getBitTime();

  int numTaps = 0;
  if (!mCfgVals[DFE_PULS].empty()) {
    if (mCfgVals[DFE_NTAP].empty()) {
      failKey(DFE_NTAP);
      return false;
    }
    numTaps = integerOf(DFE_NTAP);
    mAdaptTaps = false;
    if (numTaps < 0 || numTaps > kMaxTaps) {
      failKey(DFE_NTAP);
      return false;
    }
    if (!calcTaps(mCfgVals[DFE_PULS], numTaps)) return false;
  } else if (!mCfgVals[DFE_TAPS].empty()) {
    // Commas and white space separate the taps; an empty field between two commas stays an
    // item, which does not read as a number.
    std::vector<std::string> fields, items;
    TTextUtil::parseTxtLine(mCfgVals[DFE_TAPS], fields, ",", true);
    for (const std::string& field : fields) {
      TTextUtil::StrList words;
      if (TTextUtil::splitWords(field, words) == 0) words.push_back(field);
      items.insert(items.end(), words.begin(), words.end());
    }
    std::vector<double> taps;
    for (const std::string& item : items) taps.push_back(itemOf(DFE_TAPS, item));
    numTaps = static_cast<int>(taps.size());
    mTaps.set_capacity(taps.size());
    mTaps.clear();
    for (double t : taps) mTaps.push_back(t);
    mAdaptTaps = false;
  } else {
    numTaps = mCfgVals[DFE_NTAP].empty() ? 0 : integerOf(DFE_NTAP);
    mAdaptTaps = true;
  }
  if (numTaps < 0 || numTaps > kMaxTaps) {
    failKey(DFE_NTAP);
    return false;
  }
  // The clock recovery, the feedback response and the bit waveform count samples per bit.
  int spb = 0;
  if (!checkNumSamp(spb) ||
      !checkSpan(static_cast<double>(spb) * (numTaps + 1.0),
                 mCfgKeys[mCfgVals[DFE_TAPS].empty() || !mCfgVals[DFE_PULS].empty() ? DFE_NTAP
                                                                                   : DFE_TAPS],
                 "the feedback response") ||
      !checkClockSamples())
    return false;

  mDecHist.set_capacity(static_cast<std::size_t>(numTaps));
  mDecHist.assign(static_cast<std::size_t>(numTaps), 0.0);
  if (mAdaptTaps) {
    mTaps.set_capacity(static_cast<std::size_t>(numTaps));
    mTaps.assign(static_cast<std::size_t>(numTaps), 0.0);
    writeHistories();
    mAdptHist.assign(static_cast<std::size_t>(numTaps), std::vector<double>());
    mTapCorr.set_capacity(static_cast<std::size_t>(numTaps));
    mTapCorr.assign(static_cast<std::size_t>(numTaps), 0.0);
  }
  mAverages = mAdaptTaps && mMode != MODE_CDR_ONLY ? readAverages() : 1;
  // The gain is read at each correction, in AMI_GetWave: refused here, where AMI_Init can still
  // tell the host. A negative one drives the taps away from the cursors they should cancel.
  if (mAdaptTaps && mMode != MODE_CDR_ONLY && numberOf(DFE_GAIN) < 0.0)
    return refuseSetting(DFE_GAIN,
                         "a negative gain drives the taps away from the channel's cursors", true);
  mDt = getSampInt();
  mSpb = getNumSamp();
  mBitOut = isTrueVal(DFE_BOPT);
  mClkOut = isTrueVal(DFE_GCLK);
  mFineEdge = mCDR && getBitTime() / getSampInt() < kFineBelow;
  mHalfRate = kPi * getSampInt() / getBitTime();
  mHalfRateSin = TMath::sin(mHalfRate);
  // Without a clock recovery every decision counts as locked.
  if (!mCDR) mLocked = true;

  const bool ok = mCDR ? mCDR->setup() : true;
  mReady = ok;
  return ok;
}

// A clock recovery at fewer than two samples per bit has no sample between two decisions to
// see an edge at: refused, naming the samples per bit and the least it takes.
bool TDFE::checkClockSamples() const {
  if (!mCDR) return true;
  const double ratio = getBitTime() / getSampInt();
  if (ratio >= kLeastCdrSamples * (1.0 - kRatioSlack)) return true;
  TLogger* logger = TLogger::getInstance();
  const std::string reason =
      mInstName + ": a bit time of " + stringify<double>(getBitTime()) +
      " s at a sample interval of " + stringify<double>(getSampInt()) + " s gives " +
      stringify<double>(ratio) + (ratio == 1.0 ? " sample" : " samples") +
      " per bit; its clock recovery (" + mCfgKeys[DFE_MODE] +
      " " + kModes[mMode] + ") takes at least " + stringify<double>(kLeastCdrSamples) +
      ", a sample at the edge between two decisions (" + kModes[MODE_DFE_ONLY] +
      " decides without one)";
  logger->logMsg(TLogger::ERROR, TAMIMessage::getMsg(TAMIMessage::MSG_TEXT), reason.c_str());
  logger->logMsg(TLogger::ERROR, TAMIMessage::getMsg(TAMIMessage::MSG_CFG_REQUIRED),
                 "MDL_BIT_TIME");
  logger->logMsg(TLogger::ERROR, TAMIMessage::getMsg(TAMIMessage::MSG_CFG_REQUIRED),
                 "MDL_SAMP_INT");
  return false;
}

bool TDFE::calcTaps(const std::string& path, int numTaps) {
  struct Destroy {
    void operator()(TWfmReader<double*>* r) const { TWfmReader<double*>::destroy(r); }
  };
  // A pulse file that is there but no readable regular file is not reported as missing.
  const TInputFile::State state = TFileUtil::inputState(path);
  if (state != TInputFile::READY && state != TInputFile::MISSING) {
    TLogger::getInstance()->logMsg(
        TLogger::FATAL, TAMIMessage::getMsg(TAMIMessage::MSG_TEXT),
        TFileUtil::refusalText(mCfgKeys[DFE_PULS], path, state).c_str());
    return false;
  }
  std::unique_ptr<TWfmReader<double*>, Destroy> reader;
  {
    TRawReader raw(nullptr);
    TTr0Reader tr0(nullptr);
    TCsvReader csv(nullptr);
    ReaderRegistration reg(raw, tr0, csv);
    reader.reset(TWfmReader<double*>::buildReader(path, nullptr, false));
  }
  // A file that is not there is missing; one that is there but gives no pulse is said to be
  // so, naming the key (the reader's line before it says why, when it knows the file's kind).
  const auto unreadable = [&]() {
    if (state == TInputFile::MISSING)
      TLogger::getInstance()->logMsg(
          TLogger::FATAL, TAMIMessage::getMsg(TAMIMessage::MSG_FILE_MISSING), path.c_str());
    TLogger::getInstance()->logMsg(
        TLogger::FATAL, TAMIMessage::getMsg(TAMIMessage::MSG_TEXT),
        (valueLabel(DFE_PULS) + ": no pulse of two points or more could be read from " + path +
         " (a .raw, .tr0, .csv or .txt waveform)")
            .c_str());
    return false;
  };
  if (!reader || reader->mNumPnts < 2 || !reader->mXData || reader->mYData.empty() ||
      !reader->mYData[0])
    return unreadable();
  const int n = reader->mNumPnts;
  const double* xs = reader->mXData;
  TWfmUtil util(xs, reader->mYData[0], n, false, nullptr);
  const double xFirst = xs[0];
  const double xLast = xs[n - 1];
  double yMin = 0.0, xMin = 0.0, yMax = 0.0, xPeak = 0.0;
  if (!util.getMinYAndX(yMin, xMin, xFirst, xLast) ||
      !util.getMaxYAndX(yMax, xPeak, xFirst, xLast))
    return unreadable();
  const double mid = (yMax + yMin) / 2.0;
  double xRise = 0.0, xFall = 0.0;
  // Without a crossing on both sides of the peak the sampling centre is undefined.
  if (util.getLastXDir(mid, xRise, xPeak) == TWfmUtil::NONE ||
      util.getFirstXDir(mid, xFall, xPeak) == TWfmUtil::NONE) {
    failKey(DFE_PULS);
    return false;
  }
  const double centre = (xRise + xFall) / 2.0;
  mTaps.set_capacity(numTaps > 0 ? static_cast<std::size_t>(numTaps) : 0);
  mTaps.clear();
  for (int i = 1; i <= numTaps; ++i) {
    const double x = centre + i * mUI;
    if (!(x < xLast)) break;
    mTaps.push_back(util.getValueAtX(x));
  }
  // The buffer holds the fixed taps: its capacity is their number.
  mTaps.set_capacity(mTaps.size());
  return true;
}

bool TDFE::reset() {
  if (mCDR) mCDR->reset();
  mImpResp.clear();
  mIsSetup = false;
  return true;
}

bool TDFE::isNLTV() const { return true; }

TSubStage* TDFE::clone(const std::string& instName, const TAMIParam* tree,
                       TAMIModel* owner) const {
  return new TDFE(instName, tree, owner);
}

TDFE::Decision TDFE::runSlicer(double y) const {
  Decision d = {0.0, 0, {0, 0}};
  switch (mModType) {
    case MOD_TYPE_NRZ:
      d.level = y > 0.0 ? 1.0 : (y < 0.0 ? -1.0 : 0.0);
      d.numBits = 1;
      d.bits[0] = d.level > 0.0 ? 1 : 0;
      break;
    case MOD_TYPE_DUO_BINARY:
      if (mSlicerLvls.size() >= 2 && mSlicerLvls[0] < y && y < mSlicerLvls[1]) {
        d.level = 0.0;
        d.numBits = 1;
        d.bits[0] = 0;
      } else {
        d.level = y > 0.0 ? 1.0 : (y < 0.0 ? -1.0 : 0.0);
      }
      break;
    case MOD_TYPE_PAM4:
      if (mSlicerLvls.size() < 3) break;
      d.numBits = 2;
      if (y > mSlicerLvls[2]) {
        d.level = 1.0;
        d.bits[0] = 1;
        d.bits[1] = 1;
      } else if (y > mSlicerLvls[1]) {
        d.level = 1.0 / 3.0;
        d.bits[0] = 1;
        d.bits[1] = 0;
      } else if (y > mSlicerLvls[0]) {
        d.level = -1.0 / 3.0;
        d.bits[0] = 0;
        d.bits[1] = 1;
      } else {
        d.level = -1.0;
        d.bits[0] = 0;
        d.bits[1] = 0;
      }
      break;
    default:
      break;
  }
  return d;
}

double TDFE::applyDFE(double decision, double error, bool update) {
  const std::size_t n = mTaps.size() < mDecHist.size() ? mTaps.size() : mDecHist.size();
  if (mAdaptTaps) {
    const std::size_t nc = n < mTapCorr.size() ? n : mTapCorr.size();
    if (std::fabs(error) > 1e-14) {
      const double g = numberOf(DFE_GAIN);
      for (std::size_t i = 0; i < nc; ++i) mTapCorr[i] += g * error * mDecHist[i];
    }
    if (update) {
      const double avg = static_cast<double>(mAverages);
      for (std::size_t i = 0; i < nc; ++i) {
        mTaps[i] += mTapCorr[i] / avg;
        mTapCorr[i] = 0.0;
      }
    }
  }
  mDecHist.push_front(decision);
  double fbk = 0.0;
  for (std::size_t i = 0; i < n; ++i) fbk += mTaps[i] * mDecHist[i];
  return fbk;
}

TDFE::SampTime TDFE::addTime(const SampTime& t, double secs, double dt) {
  double frac = t.frac + secs;
  double whole = std::floor(frac / dt);
  if (!(whole < kMaxStep)) whole = kMaxStep;  // NaN included
  if (whole < -kMaxStep) whole = -kMaxStep;
  frac -= whole * dt;
  long long samp = t.samp + static_cast<long long>(whole);
  // The division rounds: bring the remainder back into [0, dt).
  if (frac < 0.0) {
    frac += dt;
    --samp;
  }
  if (frac >= dt) {
    frac -= dt;
    ++samp;
  }
  if (!(frac >= 0.0 && frac < dt)) frac = 0.0;
  return SampTime{samp, frac};
}

// Starts the block's records for n samples; returns how many taps keep a history in it.
std::size_t TDFE::startBlock(std::size_t n) {
  // Histories of an earlier block not yet written out are lost with the new block.
  const bool adaptHist = mAdaptTaps && mMode != MODE_CDR_ONLY;
  // The taps' history of one block is kept only while it stays within a response's bound.
  const std::size_t numHist =
      adaptHist && static_cast<double>(mTaps.size()) * static_cast<double>(n) <= MAX_SPAN
          ? std::min(mAdptHist.size(), mTaps.size())
          : 0;
  mBlockLen = n;
  mHistTaps = numHist;
  mMarks.clear();
  mMarkTaps.clear();
  mBlockClocks.clear();
  mBlockStart = Mark{0, mUI, mLocked};
  mStartTaps.assign(mTaps.begin(), mTaps.begin() + static_cast<std::ptrdiff_t>(numHist));
  mHistWritten = false;
  mBits.clear();
  if (!mStarted) {
    mDataTime = addTime(SampTime{mNextSamp, 0.0}, mUI / 2.0, mDt);
    mStarted = true;
  }
  return numHist;
}

// Samples k up to end hold no instant: they only have the feedback subtracted. Returns the
// last one's value (y when there is none); the values written are added to `written`, whose
// sum stays finite only while every one is.
double TDFE::passQuiet(double* x, std::size_t k, std::size_t end, double fbk, double y,
                       double& written) const {
  if (mBitOut) {
    if (end > k) y = x[end - 1] - fbk;
    return y;
  }
  std::size_t j = k;
#if defined(__SSE2__)
  // Two at a time: the same subtractions.
  const __m128d f = _mm_set1_pd(fbk);
  __m128d sum = _mm_setzero_pd();
  for (; j + 2 <= end; j += 2) {
    const __m128d v = _mm_sub_pd(_mm_loadu_pd(x + j), f);
    _mm_storeu_pd(x + j, v);
    sum = _mm_add_pd(sum, v);
  }
  written += _mm_cvtsd_f64(_mm_add_sd(sum, _mm_unpackhi_pd(sum, sum)));
#endif
  for (; j < end; ++j) {
    x[j] -= fbk;
    written += x[j];
  }
  return end > k ? x[end - 1] : y;
}

// The per-sample histories of the last block from its decisions: each value holds from the
// sample of the decision that set it up to the next one's.
void TDFE::writeHistories() const {
  if (mHistWritten) return;
  mHistWritten = true;
  const std::size_t n = mBlockLen;
  mTickHist.assign(n, 0);
  mUIHist.assign(n, mBlockStart.ui);
  mLockHist.assign(n, mBlockStart.locked);
  if (mAdaptTaps)
    for (std::vector<double>& h : mAdptHist) h.clear();
  const std::size_t numHist = std::min(mHistTaps, mAdptHist.size());
  for (std::size_t i = 0; i < numHist; ++i) mAdptHist[i].assign(n, mStartTaps[i]);
  for (std::size_t m = 0; m < mMarks.size(); ++m) {
    const Mark& mark = mMarks[m];
    const std::size_t from = mark.at;
    const std::size_t to = m + 1 < mMarks.size() ? mMarks[m + 1].at : n;
    if (from >= n || to > n || to < from) continue;
    mTickHist[from] = 1;
    std::fill(mUIHist.begin() + from, mUIHist.begin() + to, mark.ui);
    std::fill(mLockHist.begin() + from, mLockHist.begin() + to, mark.locked);
    for (std::size_t i = 0; i < numHist; ++i)
      std::fill(mAdptHist[i].begin() + from, mAdptHist[i].begin() + to,
                mMarkTaps[m * mHistTaps + i]);
  }
}

const std::vector<int>& TDFE::getTickHist() const {
  writeHistories();
  return mTickHist;
}

const std::vector<double>& TDFE::getUIHist() const {
  writeHistories();
  return mUIHist;
}

const std::vector<std::vector<double> >& TDFE::getAdptHist() const {
  writeHistories();
  return mAdptHist;
}

// Below kFineBelow samples per bit the sample at or after an instant can lie a good part of a
// bit past it: the phase detector then sees only which sample holds a crossing, never how far
// it lies, and dithers the decisions between two samples (at an even number of samples per
// bit), or its rounding, which changes from bit to bit, walks them off (at any other). There
// the clock recovery reads the wave at its instants, between the samples y0 at p = 0 and y1 at
// p = 1, as a wave at half the bit rate through both: about the level the detector compares
// with (0, or the duobinary threshold on the side of the two samples), so that a transition
// across it is read where it crosses.
double TDFE::waveAt(double y0, double y1, double p) const {
  double ref = 0.0;
  if (mModType == MOD_TYPE_DUO_BINARY && mSlicerLvls.size() >= 2)
    ref = y0 + y1 < 0.0 ? mSlicerLvls[0] : mSlicerLvls[1];
  return ref + ((y0 - ref) * TMath::sin(mHalfRate * (1.0 - p)) +
                (y1 - ref) * TMath::sin(mHalfRate * p)) /
                   mHalfRateSin;
}

// The clock recovery's middle value: the wave at the edge instant, which lies after the sample
// before the edge's (yPrev) and at or before its own (y).
double TDFE::edgeValue(double yPrev, double y) const {
  if (!mFineEdge || !(mEdgeTime.frac > 0.0)) return y;
  return waveAt(yPrev, y, mEdgeTime.frac / mDt);
}

// The clock recovery's value of a decision at sample at: the wave at the decision instant,
// within a sample of that sample, from the sample before it (yPrev, with the same
// feedback) and its own (y), read on past it when the instant lies after it.
double TDFE::decisionValue(double yPrev, double y, long long at) const {
  if (!mFineEdge) return y;
  const double p = static_cast<double>(mDataTime.samp - (at - 1)) + mDataTime.frac / mDt;
  return waveAt(yPrev, y, p);
}

// The sample a decision instant is taken at: the first at or after it, or, where the edge is
// interpolated, the one nearest the instant less the corrections' lead (see kLeadLeak), the
// decision then at the eye's centre within about half a sample.
long long TDFE::decisionSampAt(const SampTime& t) const {
  if (!mFineEdge) return firstSampAt(t);
  const SampTime s = addTime(t, -mLead, mDt);
  return s.frac >= mDt / 2.0 ? s.samp + 1 : s.samp;
}

// The edge value y: the clock recovery's middle value; the feedback of the last decision
// takes over from here.
void TDFE::takeEdge(double y) {
  mEdgeVal = y;
  mEdgeTime = addTime(mEdgeTime, mUI, mDt);
}

// The decision sample y at k (the clock recovery's value pd): a clock time, a clock recovery
// step, the slicer's bits and the feedback (and tap update) for the next unit interval, then
// the next instants.
void TDFE::takeDecision(double y, double pd, std::size_t k, long long at) {
  const double dt = mDt;
  ++mNumDec;
  if (mClkOut) addClock(at, dt);
  const Decision d = runSlicer(y);
  if (mCDR) {
    std::array<double, 3> vals = {mPrevData, mEdgeVal, pd};
    if (mModType == MOD_TYPE_DUO_BINARY && mSlicerLvls.size() >= 2) {
      const double off = (vals[0] + vals[1] + vals[2] < 0.0) ? mSlicerLvls[0] : mSlicerLvls[1];
      for (double& v : vals) v -= off;
    }
    // A PAM4 transition across 0 between an outer and an inner level crosses 0 well before or
    // after the edge instant, by which way it goes: read about the mid-level of its two levels,
    // which it crosses at the edge, it gives the detector no lean that depends on the data.
    if (mModType == MOD_TYPE_PAM4 && d.level * mPrevLevel < 0.0) {
      const double mid = 0.5 * (d.level + mPrevLevel) * mLevel;
      for (double& v : vals) v -= mid;
    }
    const std::pair<bool, double> res = mCDR->adapt(vals);
    mLocked = res.first;
    mUI = res.second;
    if (mFineEdge && !mCDR->getPhaseHist().empty()) {
      // The step's correction: the unit interval beyond the nominal one and the integrated phase.
      const double corr = mUI - mCDR->getUINom() - mCDR->getPhaseHist().back();
      const double cap = kMaxLead * dt;
      mLead = std::max(-cap, std::min(cap, (1.0 - kLeadLeak) * (mLead + corr)));
    }
  } else {
    mLocked = true;
  }
  mPrevLevel = d.level;
  for (int b = 0; b < d.numBits; ++b) mBits.push_back(d.bits[b]);
  if (mMode != MODE_CDR_ONLY) {
    const double level = mLevel;
    const int averages = mAdaptTaps ? mAverages : 1;
    // While the clock recovery is not locked the history takes the bare slicer level.
    if (mLocked)
      mFbkNext = applyDFE(d.level * level, y - d.level * level,
                          mAdaptTaps ? (mNumDec % averages == 0) : true);
    else
      mFbkNext = applyDFE(d.level, 0.0, !mAdaptTaps);
  }
  mPrevData = pd;
  mEdgeTime = addTime(mDataTime, mUI / 2.0, dt);
  mDataTime = addTime(mDataTime, mUI, dt);
  mMarks.push_back(Mark{k, mUI, mLocked});
  for (std::size_t i = 0; i < mHistTaps; ++i) mMarkTaps.push_back(mTaps[i]);
}

// The linear equivalent the chain reads after the block: one, then the negated taps a bit
// apart. Only the tap entries change from block to block.
void TDFE::updateFeedbackResponse() {
  if (mMode == MODE_CDR_ONLY || mSpb <= 0) return;
  const std::size_t spb = static_cast<std::size_t>(mSpb);
  const std::size_t len = spb * (mTaps.size() + 1);
  if (mImpResp.size() != len) {
    mImpResp.assign(len, 0.0);
    mImpResp[0] = 1.0;
  }
  for (std::size_t i = 0; i < mTaps.size(); ++i) mImpResp[(i + 1) * spb] = -mTaps[i];
}

bool TDFE::calcTDResp(double* x, int count, double* clocks) {
  if (!x || count <= 0) return true;
  if (!mReady) return false;
  const std::size_t n = static_cast<std::size_t>(count);
  const std::size_t numHist = startBlock(n);
  const std::size_t lostBefore = mCDR ? mCDR->getLostSteps() : 0;

  // Between edge and decision instants a sample only has the feedback subtracted, so the loop
  // runs from one instant to the next; every instant is taken at its own sample, also the
  // block's last one. The instants' samples change only when one is taken.
  double fbk = mFbkCur;
  double y = mCurVal;
  double rawPrev = mRawPrev;
  double written = 0.0;  // the sum of the samples written: the model's check of them
  const long long start = mNextSamp;
  long long edgeAt = firstSampAt(mEdgeTime);
  long long dataAt = decisionSampAt(mDataTime);
  for (std::size_t k = 0; k < n; ++k) {
    const long long next = std::min(edgeAt, dataAt) - start;
    const std::size_t quietEnd =
        next <= static_cast<long long>(k) ? k : std::min(n, static_cast<std::size_t>(next));
    if (quietEnd > k) rawPrev = x[quietEnd - 1];
    y = passQuiet(x, k, quietEnd, fbk, y, written);
    k = quietEnd;
    if (k == n) break;

    // Sample k holds an edge or a decision instant, or both: at a few samples per bit an edge
    // and a decision can fall on one sample. They are taken in time order, none left for a
    // later sample, so that no instant lags behind its time and a clock time is the sample
    // its decision used.
    const double yPrev = y;
    const double raw = x[k];
    y = raw - fbk;
    if (!mBitOut) x[k] = y;
    const long long at = start + static_cast<long long>(k);
    int taken = 0;
    do {
      if (edgeAt <= at && !(dataAt <= at && isEarlier(mDataTime, mEdgeTime))) {
        takeEdge(edgeValue(yPrev, y));
        fbk = mFbkNext;
        // A decision later in this sample decides on the feedback the edge has just switched
        // to, the last decision's.
        if (dataAt <= at) {
          y = raw - fbk;
          if (!mBitOut) x[k] = y;
        }
      } else {
        takeDecision(y, decisionValue(rawPrev - fbk, y, at), k, at);
        dataAt = decisionSampAt(mDataTime);
      }
      edgeAt = firstSampAt(mEdgeTime);
    } while (std::min(edgeAt, dataAt) <= at && ++taken < kMaxInstants);
    written += y;  // what sample k holds after its last instant
    rawPrev = raw;
  }
  mFbkCur = fbk;
  mCurVal = y;
  mRawPrev = rawPrev;
  mNextSamp += static_cast<long long>(n);

  if (!mBitOut && std::isfinite(written)) noteFinite(x, count);

  const bool clocksFit = !mClkOut || writeClocks(clocks, n);
  updateFeedbackResponse();
  if (mBitOut) getBitWvfm(x, count);
  if (!mCfgVals[DFE_OUPT].empty()) writeDump(count, mDt, numHist > 0);
  return keptTiming(lostBefore) && clocksFit;
}

// False when a step of the clock recovery in this block set a unit interval that leaves the bit
// time by more than the loop's own step explains, said at the first such block after one that
// kept the timing: its decisions then come twice a bit or skip bits, and the host must not take
// the block's bits or clock times for the wave's.
bool TDFE::keptTiming(std::size_t lostBefore) {
  if (!mCDR || mCDR->getLostSteps() == lostBefore) {
    mLossNoted = false;
    return true;
  }
  if (mLossNoted) return false;
  mLossNoted = true;
  const double bit = getBitTime();
  const std::vector<std::string>& keys = mCDR->getCfgKeys();
  const std::vector<std::string>& vals = mCDR->getCfgVals();
  const bool shown = !isHiddenText(vals[TCDR::CDR_DELTA]) && !isHiddenText(vals[TCDR::CDR_ALPHA]);
  std::string settings;
  for (int key : {TCDR::CDR_DELTA, TCDR::CDR_ALPHA}) {
    if (!settings.empty()) settings += " and ";
    settings += keys[key];
    if (shown) settings += " " + vals[key];
  }
  const auto ps = [](double s) { return stringify<double>(s * 1e12); };
  const std::string estimate = shown ? " of " + ps(mCDR->getLostEstimate()) + " ps" : "";
  const std::string band = " by more than" + (shown ? " " + ps(mCDR->lostBand()) + " ps" : "");
  TLogger::getInstance()->logMsg(
      TLogger::ERROR, TAMIMessage::getMsg(TAMIMessage::MSG_TEXT),
      (mInstName + ": the clock recovery lost the bits' timing: a unit-interval estimate" +
       estimate + " left the bit time of " + ps(bit) + " ps" + band + " (what the steps of " +
       settings + " explain, and " + stringify<double>(TCDR::freqBand() * 100.0) +
       " % of the bit time), or outside two thirds to one and a half bit times, where its "
       "decisions no longer come once a bit; this AMI_GetWave fails, and so does every later "
       "one in which an estimate leaves the bit time so far")
          .c_str());
  return false;
}

// The clock time of the decision about to be taken: the time of the sample it uses less half
// the host's bit time, so that a host sampling at clock + UI/2 samples where the stage did. In
// seconds of the host's time base (its sample interval may differ from MDL_SAMP_INT in the
// last digits) from the first sample of the first block.
void TDFE::addClock(long long at, double dt) {
  const double hostDt = mOwner ? mOwner->getSampIntArg() : 0.0;
  const double hostBit = mOwner ? mOwner->getBitTimeArg() : 0.0;
  const double scale = hostDt > 0.0 && std::isfinite(hostDt) ? hostDt : dt;
  const double bit = hostBit > 0.0 && std::isfinite(hostBit) ? hostBit : getBitTime();
  mBlockClocks.push_back(std::max(0.0, static_cast<double>(at) * scale - bit / 2.0));
}

// The block's clock times, then -1, within the entries the host's array holds for a block of n
// samples (clockBound, from the host's own sample interval and bit time). Every one is written
// in the block that decided it, none held back for a later one: a host joins the lists as they
// come, however it cuts the wave. A block that decided more than its room holds (a clock well
// off the host's bit rate, or a long block at an offset) gets the first that fit, and fails,
// said once in a row of such blocks.
bool TDFE::writeClocks(double* clocks, std::size_t n) {
  if (!clocks) return true;
  const double hostDt = mOwner ? mOwner->getSampIntArg() : 0.0;
  const double hostBit = mOwner ? mOwner->getBitTimeArg() : 0.0;
  const long size = static_cast<long>(std::min<std::size_t>(n, LONG_MAX - 1));
  const long room = TAMIInterface::clockBound(size, hostDt > 0.0 ? hostDt : mDt,
                                              hostBit > 0.0 ? hostBit : getBitTime());
  const std::size_t fit = static_cast<std::size_t>(std::max(0L, room - 1));
  const std::size_t count = std::min(fit, mBlockClocks.size());
  std::copy(mBlockClocks.begin(), mBlockClocks.begin() + static_cast<std::ptrdiff_t>(count),
            clocks);
  clocks[count] = -1.0;
  if (mBlockClocks.size() <= fit) {
    mRoomNoted = false;
    return true;
  }
  if (!mRoomNoted) {
    mRoomNoted = true;
    TLogger::getInstance()->logMsg(
        TLogger::ERROR, TAMIMessage::getMsg(TAMIMessage::MSG_TEXT),
        (mInstName + ": a block of " + std::to_string(n) + " samples made " +
         std::to_string(mBlockClocks.size()) + " decisions, more than the " +
         std::to_string(fit) + " clock times its clock_times array has room for (one for every "
         "bit of the block, rounded up, and " + std::to_string(TAMIInterface::CLOCK_SLACK) +
         " more, the -1 among them); the first " + std::to_string(fit) +
         " are written and this AMI_GetWave fails, as does every later one that decides more "
         "than its room (shorter blocks fit, or the clock runs off the host's bit time)")
            .c_str());
  }
  return false;
}

void TDFE::getBitWvfm(double* samples, int count) const {
  const int spb = mSpb > 0 ? mSpb : getNumSamp();
  if (!samples || spb <= 0) return;
  long long pos = 0;
  for (int bit : mBits) {
    const double v = bit ? 0.5 : -0.5;
    for (int j = 0; j < spb && pos < count; ++j) samples[pos++] = v;
    if (pos >= count) break;
  }
}

void TDFE::writeDump(int count, double dt, bool tapHist) {
  // A dump shows the taps from their start values on, and the clock recovery's settings in
  // its estimates: none is written when those came from an encrypted table.
  if (!secretSource().empty()) {
    if (!mDumpNoted)
      holdsBackFile(mCfgKeys[DFE_OUPT],
                    "the adaptation dumps in " + TFileUtil::getFileRoot(mCfgVals[DFE_OUPT]), true);
    mDumpNoted = true;
    return;
  }
  writeHistories();
  const std::size_t n = static_cast<std::size_t>(count);
  std::vector<double> xs(n), ui(n), lock(n), tick(n);
  for (std::size_t k = 0; k < n; ++k) {
    xs[k] = static_cast<double>(k) * dt;
    ui[k] = mUIHist[k] * 1e12;
    lock[k] = mLockHist[k] ? 1.0 : 0.0;
    tick[k] = mTickHist[k] ? 1.0 : 0.0;
  }
  TWfmMemory<double*> wfm(nullptr);
  wfm.mNumPnts = count;
  wfm.mXData = xs.data();
  wfm.addWvmData(ui.data(), "UIEstims");
  wfm.addWvmData(lock.data(), "LockHist");
  wfm.addWvmData(tick.data(), "ClkTikPS");
  if (tapHist) {
    for (std::size_t i = 0; i < mAdptHist.size(); ++i) {
      if (mAdptHist[i].size() < n) continue;
      wfm.addWvmData(const_cast<double*>(mAdptHist[i].data()), "AdptHist_" + std::to_string(i));
    }
  }
  const std::string folder = TFileUtil::getFileRoot(mCfgVals[DFE_OUPT]);
  char num[16];
  const int dump = getOwner() ? getOwner()->takeDumpNumber() : mDumpCnt++;
  std::snprintf(num, sizeof(num), "%03d", dump);
  // The instance name comes from the chain text: it names a file, never a folder.
  std::string inst = mInstName;
  for (char& c : inst)
    if (c == '/' || c == '\\') c = '_';
  const std::string name = folder + "/" + inst + "_Adpt" + num + ".raw";
  // Written whole beside its name and moved over it (never through a planted link, never into
  // a FIFO or a device); processing goes on without it.
  TRawWriter writer;
  if (writer.writeData(&wfm, name) || mDumpNoted) return;
  mDumpNoted = true;
  TLogger::getInstance()->logMsg(
      TLogger::WARNING, TAMIMessage::getMsg(TAMIMessage::MSG_TEXT),
      (mInstName + ": the adaptation dump " + name + " cannot be written (" + mCfgKeys[DFE_OUPT] +
       "): " + writer.lastError() + "; the stage's later dumps that fail are not reported")
          .c_str());
}

}  // namespace KRV
