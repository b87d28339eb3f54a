#include "TPTH.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "TAMIMessage.h"
#include "TAMIModel.h"
#include "TAMIParam.h"
#include "TLogger.h"
#include "TMath.h"
#include "TTextUtil.h"
#include "topdefine.h"

namespace KRV {

KRV_REGISTER_STAGE(TPTH, "PTH");

thread_local double TPTH::sClamScl = 1.0;
thread_local double TPTH::sClamOfs = 0.0;

namespace {

constexpr char kBounded[] = "a number of magnitude below 2^512";

constexpr TKeyTable::Key kKeys[] = {
    TKeyTable::number("PTH_PARM_OFST", "DC offset before applying gain", "V", "0", kBounded)
        .when("an offset of 0")
        .about("subtracted from the waveform before the gain (an impulse response is only "
               "scaled); it applies with PTH_PARM_GAIN alone, and the offset times the gain "
               "stays below 2^512"),
    TKeyTable::number("PTH_PARM_GAIN", "Gain scalar, i.e. output / input", "", nullptr,
                      kBounded)
        .when("no gain")
        .about("multiplies the samples, the impulse responses of AMI_Init too; a later path "
               "stage with PTH_INV_CLAMP takes its inverse"),
    TKeyTable::number("PTH_AUTO_VOLH", "Automatically clamp to volt high", "V", nullptr,
                      "a number of magnitude below 2^512, or X")
        .when("no level mapping")
        .about("with PTH_AUTO_VOLL, the target the input's high level (PTH_INPT_VOLH) is mapped "
               "onto in AMI_GetWave, in place of gain and offset; X with -X keeps the input's "
               "swing, centred on 0"),
    TKeyTable::number("PTH_AUTO_VOLL", "Automatically clamp to volt low", "V", nullptr,
                      "a number of magnitude below 2^512, or -X")
        .when("no level mapping")
        .about("the target of the input's low level, with PTH_AUTO_VOLH"),
    TKeyTable::number("PTH_COMP_VOLH", "Compress this volt high if higher (hard clamp high)", "V",
                      nullptr, kBounded)
        .when("no high compression")
        .about("in AMI_GetWave, no sample stays above it; with a band, samples above the band "
               "below it are compressed softly"),
    TKeyTable::number("PTH_COMP_VOLL", "Compress this volt low  if lower  (hard clamp low)", "V",
                      nullptr, kBounded)
        .when("no low compression")
        .about("as PTH_COMP_VOLH, below"),
    TKeyTable::number("PTH_COMP_BAND", "dynamic compression band", "V", "0", kBounded)
        .when("a band of 0 (hard compression)")
        .about("the width of the soft knee inside each compression level"),
    TKeyTable::flag("PTH_INV_CLAMP", "Restore clamp imposed by previous PTH stage", "F")
        .about("applies the inverse of the gain and offset of the path stage that applied them "
               "last, in place of this stage's own PTH_PARM_GAIN and PTH_PARM_OFST"),
    TKeyTable::number("PTH_INPT_VOLH", "Input high level that the clamp and compression assume",
                      "V", "0.5", kBounded)
        .when("the standard level 0.5"),
    TKeyTable::number("PTH_INPT_VOLL", "Input low level that the clamp and compression assume",
                      "V", "-0.5", kBounded)
        .when("the standard level -0.5"),
};
constexpr TKeyTable kTable("PTH", kKeys);
static_assert(sizeof(kKeys) / sizeof(kKeys[0]) == TPTH::NUM_KEYS, "one entry a key");

// A gain this small has no inverse worth applying.
const double kMinScale = 1e-14;
// A waveform whose range is this or less is not mapped onto the targets ...
const double kMinMapRange = 0.001;
// ... and one whose range is this or less is not compressed.
const double kMinCompRange = 0.1;
// A band this narrow compresses hard.
const double kMinBand = 1e-14;

TLogger* logger() { return TLogger::getInstance(); }

// Soft compression of the samples beyond a knee (above it for a high one, below it for a low
// one): knee +- slope * d * exp(-10 (band - min(d, band))) for d the distance past the knee.
// The exponentials of a chunk's samples beyond the knee are taken together.
void compressBeyond(double* samples, int n, double knee, double slope, double band, bool high) {
  const int kChunk = 256;
  double arg[kChunk];
  int at[kChunk];
  for (int from = 0; from < n; from += kChunk) {
    const int m = std::min(kChunk, n - from);
    double* s = samples + from;
    int count = 0;
    for (int k = 0; k < m; ++k) {
      if (high ? !(s[k] > knee) : !(s[k] < knee)) continue;
      const double d = high ? s[k] - knee : knee - s[k];
      arg[count] = -10.0 * (band - std::min(d, band));
      at[count++] = k;
    }
    TMath::exp(arg, arg, static_cast<size_t>(count));
    for (int j = 0; j < count; ++j) {
      double& v = s[at[j]];
      v = high ? knee + slope * ((v - knee) * arg[j]) : knee - slope * ((knee - v) * arg[j]);
    }
  }
}

}  // namespace

TPTH::TPTH() : TSubStage("PTH", "PTH", NUM_KEYS, nullptr), mRestore(false), mSwing(false) {}

TPTH::TPTH(const std::string& instName, const TAMIParam* tree, TAMIModel* owner)
    : TSubStage("PTH", instName, NUM_KEYS, owner), mRestore(false), mSwing(false) {
  initialize(tree);
}

TPTH::~TPTH() {}

TSubStage* TPTH::clone(const std::string& instName, const TAMIParam* tree,
                       TAMIModel* owner) const {
  return new TPTH(instName, tree, owner);
}

const TKeyTable& TPTH::keyTable() { return kTable; }

bool TPTH::initialize(const TAMIParam* tree) {
  nameKeys(kTable);
  readValues(tree, LAST_ITEM);
  mRestore = flagOf(INV_CLAMP);
  mSwing = upperCase(mCfgVals[AUTO_VOLH]) == "X" && upperCase(mCfgVals[AUTO_VOLL]) == "-X";
  noteOverrides();
  mIsSetup = numbersRead() && magnitudesFit(false);
  return true;
}

// Keys given that others override, or that take effect only with a key not given.
void TPTH::noteOverrides() const {
  const auto given = [this](int key) { return !mCfgVals[key].empty(); };
  const bool mapped = given(AUTO_VOLH) && given(AUTO_VOLL);
  const bool restore = mRestore;
  const bool compressed = given(COMP_VOLH) || given(COMP_VOLL);
  if (mapped) {
    const std::string why = mCfgKeys[AUTO_VOLH] + " and " + mCfgKeys[AUTO_VOLL] +
                            " map the levels instead";
    for (int key : {PARM_GAIN, PARM_OFST})
      if (given(key)) noteIgnored(key, why);
    if (restore) noteIgnored(INV_CLAMP, why);
  } else {
    for (int key : {AUTO_VOLH, AUTO_VOLL})
      if (given(key))
        noteIgnored(key, "the level mapping takes both " + mCfgKeys[AUTO_VOLH] + " and " +
                             mCfgKeys[AUTO_VOLL]);
    if (restore) {
      for (int key : {PARM_GAIN, PARM_OFST})
        if (given(key))
          noteIgnored(key, mCfgKeys[INV_CLAMP] +
                               " takes the inverse of the gain and offset of the path stage "
                               "before");
    } else if (given(PARM_OFST) && !given(PARM_GAIN)) {
      noteIgnored(PARM_OFST, "the offset applies with " + mCfgKeys[PARM_GAIN] +
                                 ", which is not given");
    }
  }
  if (given(COMP_BAND) && !compressed)
    noteIgnored(COMP_BAND, "it shapes the compression of " + mCfgKeys[COMP_VOLH] + " or " +
                               mCfgKeys[COMP_VOLL] + ", neither of which is given");
  if (!mapped && !compressed)
    for (int key : {INPT_VOLH, INPT_VOLL})
      if (given(key))
        noteIgnored(key, "the input levels serve the level mapping and the compression, "
                         "neither of which is given");
}

// The keys whose numbers the blocks read, as their values stand.
std::vector<int> TPTH::numberKeys() const {
  std::vector<int> keys;
  const bool mapped = !mCfgVals[AUTO_VOLH].empty() && !mCfgVals[AUTO_VOLL].empty();
  if (mapped && !mSwing) keys.insert(keys.end(), {AUTO_VOLH, AUTO_VOLL});
  if (!mapped) keys.insert(keys.end(), {PARM_OFST, PARM_GAIN});
  keys.insert(keys.end(), {INPT_VOLH, INPT_VOLL, COMP_BAND, COMP_VOLH, COMP_VOLL});
  std::vector<int> given;
  for (int key : keys)
    if (!mCfgVals[key].empty() && (key != PARM_OFST || !mCfgVals[PARM_GAIN].empty()))
      given.push_back(key);
  return given;
}

// Whether every number the blocks read reads, tried while the model is built: what follows a
// number is warned of where msg collects; a value that is no number leaves the stage to be set
// up, so that AMI_Init refuses it rather than the first AMI_GetWave.
bool TPTH::numbersRead() const {
  for (int key : numberKeys()) {
    std::string note;
    try {
      TNumberCache<double>::read(mCfgVals[key], valueLabel(key), std::string(), note,
                                 isHiddenText(mCfgVals[key]));
    } catch (const TValueError&) {
      return false;
    }
    noteValue(note);
  }
  return true;
}

// Every number the blocks apply, and the gain and offset they make, below the magnitude bound
// (the numbers are known to read). With report, each one beyond it is refused by name.
bool TPTH::magnitudesFit(bool report) const {
  bool ok = true;
  const auto fits = [&](double value, int key, const char* what) {
    if (std::fabs(value) < MAX_MAGNITUDE) return;
    if (report) checkMagnitude(value, key, what);
    ok = false;
  };
  static const char* const kWhat[NUM_KEYS] = {
      "the offset", "the gain", "the target high level", "the target low level",
      "the high compression level", "the low compression level", "the band", nullptr,
      "the input high level", "the input low level"};
  for (int key : numberKeys()) fits(numberOf(key), key, kWhat[key]);
  if (!ok) return false;
  const bool mapped = !mCfgVals[AUTO_VOLH].empty() && !mCfgVals[AUTO_VOLL].empty();
  const double inHigh = numberOr(INPT_VOLH), inLow = numberOr(INPT_VOLL);
  if (mapped && !mSwing) {
    if (inHigh - inLow > kMinMapRange)
      fits((numberOf(AUTO_VOLH) - numberOf(AUTO_VOLL)) / (inHigh - inLow), AUTO_VOLH,
           "the gain from the input levels onto the targets");
  } else if (!mapped && !mCfgVals[PARM_GAIN].empty() && !mCfgVals[PARM_OFST].empty()) {
    fits(numberOf(PARM_OFST) * numberOf(PARM_GAIN), PARM_OFST, "the offset times the gain");
  }
  return ok;
}

// Only a stage with a value that is no number or too large is set up: its refusal, naming the
// key.
bool TPTH::setup() {
  for (int key : numberKeys()) static_cast<void>(numberOf(key));
  return magnitudesFit(true);
}


bool TPTH::reset() { return true; }

double TPTH::numberOr(int key) const {
  return mCfgVals[key].empty() ? kTable.defaultNumber(key) : numberOf(key);
}

bool TPTH::calcTDResp(double* samples, int count, double*) {
  const bool wave = inGetWave();
  const int n = samples ? std::max(count, 0) : 0;

  // The earlier stage made q = (p - O) G; its inverse is p = (q + O G) / G, so the offset to
  // subtract before the gain 1 / G is -O G.
  if (mRestore && std::fabs(sClamScl) > kMinScale) {
    mCfgVals[PARM_GAIN] = stringify<double>(1.0 / sClamScl);
    mCfgVals[PARM_OFST] = stringify<double>(-sClamOfs * sClamScl);
  }

  // The levels the waveform swings between, known before its first sample.
  double max = numberOr(INPT_VOLH);
  double min = numberOr(INPT_VOLL);

  if (!mCfgVals[AUTO_VOLH].empty() && !mCfgVals[AUTO_VOLL].empty()) {
    if (!wave) return true;
    double high, low;
    if (mSwing) {
      high = (max - min) * 0.5;
      low = -high;
    } else {
      high = numberOf(AUTO_VOLH);
      low = numberOf(AUTO_VOLL);
    }
    const double inMax = max, inMin = min;
    if (max - min > kMinMapRange) {
      const double scale = (high - low) / (max - min);
      for (int k = 0; k < n; ++k) samples[k] = scale * (samples[k] - min) + low;
      // The compression below works on the mapped waveform, so on its mapped extremes.
      max = std::max(high, low);
      min = std::min(high, low);
    }
    logger()->logMsg(TLogger::INFO, TAMIMessage::getMsg(TAMIMessage::MSG_PTH_CLAMP), inMax,
                     inMin, high, low);
  } else if (!mCfgVals[PARM_GAIN].empty()) {
    const double offset = mCfgVals[PARM_OFST].empty() ? 0.0 : numberOf(PARM_OFST);
    const double gain = numberOf(PARM_GAIN);
    // An offset shifts a waveform; an impulse response only scales.
    const double shift = wave ? offset : 0.0;
    for (int k = 0; k < n; ++k) samples[k] = (samples[k] - shift) * gain;
    sClamScl = gain;
    sClamOfs = offset;
    max = (max - offset) * gain;
    min = (min - offset) * gain;
    if (max < min) std::swap(max, min);  // a negative gain turns the waveform over
  }

  if (!wave || !(max - min > kMinCompRange)) return true;
  const double band = mCfgVals[COMP_BAND].empty() ? 0.0 : numberOf(COMP_BAND);
  // The soft curve brings the high level onto the compression level; a sample beyond the level
  // the stage assumes, or a waveform that never reaches the knee, is held there hard.
  if (!mCfgVals[COMP_VOLH].empty()) {
    const double top = numberOf(COMP_VOLH);
    const double knee = top - band;
    if (band > kMinBand && max > knee) {
      const double slope = band / (max - knee);
      compressBeyond(samples, n, knee, slope, band, true);
    }
    for (int k = 0; k < n; ++k)
      if (samples[k] > top) samples[k] = top;
  }
  if (!mCfgVals[COMP_VOLL].empty()) {
    const double bottom = numberOf(COMP_VOLL);
    const double knee = bottom + band;
    if (band > kMinBand && min < knee) {
      const double slope = band / (knee - min);
      compressBeyond(samples, n, knee, slope, band, false);
    }
    for (int k = 0; k < n; ++k)
      if (samples[k] < bottom) samples[k] = bottom;
  }
  return true;
}

}  // namespace KRV
