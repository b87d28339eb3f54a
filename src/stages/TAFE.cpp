#include "TAFE.h"

#include <algorithm>
#include <cmath>

#include "TAMIMessage.h"
#include "TAMIModel.h"
#include "TAMIParam.h"
#include "TLogger.h"
#include "TTextUtil.h"

namespace KRV {

KRV_REGISTER_STAGE(TAFE, "AFE");

namespace {

constexpr char kBounded[] = "a number of magnitude below 2^512";
constexpr char kNotNegative[] = "a number, 0 or more";
constexpr const char* kTypes[] = {"AFE_TYPE_PX", "AFE_TYPE_TX", "AFE_TYPE_RX"};
constexpr const char* kTypeMeanings[] = {
    ("the transmitter's driver alone: the input levels mapped onto the rails, slew-limited by "
     "the edge time"),
    "the driver, when the rails and the edge time are all given, then the RC network",
    "the receiver's RC network alone, one pole of R times C"};
constexpr const char* kDists[] = {"UNIFORM", "GAUSSIAN"};
constexpr char kNoJitter[] = "read, but no response adds jitter: a value other than 0 is warned of";

constexpr TKeyTable::Key kKeys[] = {
    TKeyTable::word("AMI_AFE_MTYPE", "AFE Module type", kTypes, kTypeMeanings, "AFE_TYPE_PX")
        .about("the response; each acts on the AMI_GetWave blocks only, impulse responses pass "
               "through untouched"),
    TKeyTable::number("AMI_AFE_VOLTH", "High rail voltage", "V", nullptr, kBounded)
        .about("needed by AFE_TYPE_PX; AFE_TYPE_TX drives the rails only when AMI_AFE_VOLTH, "
               "AMI_AFE_VOLTL and AMI_AFE_EDGET are all given"),
    TKeyTable::number("AMI_AFE_VOLTL", "Low  rail voltage", "V", nullptr, kBounded)
        .about("as AMI_AFE_VOLTH"),
    TKeyTable::number("AMI_AFE_IMPED", "Rs/Rt impedance", "ohm", "0", kNotNegative)
        .about("R of the RC network; R times C over the sample interval stays below 2^512"),
    TKeyTable::number("AMI_AFE_EDGET", "Rise/Fall time", "s", nullptr, kNotNegative)
        .about("the time the driver takes from one rail to the other; 0 is an ideal driver "
               "without a slew limit; needed as AMI_AFE_VOLTH is"),
    TKeyTable::number("AMI_AFE_CCOMP", "Cc value", "F", "0", kNotNegative)
        .about("C of the RC network"),
    TKeyTable::number("AMI_AFE_TXDCD", "Tx duty cycle distortion", "", "0", "a number")
        .about(kNoJitter),
    TKeyTable::number("AMI_AFE_TX_RJ", "Tx random jitter", "", "0", "a number")
        .about(kNoJitter),
    TKeyTable::word("AMI_AFE_TX_RD", "Tx RJ distribution", kDists, "UNIFORM")
        .about("no response uses it; a value outside the list is warned of"),
    TKeyTable::number("AMI_AFE_INPTH", "Input high level mapped to the high rail", "V", "0.5",
                      kBounded)
        .when("the standard level 0.5")
        .about("differs from AMI_AFE_INPTL; the rails' swing over the levels' stays below "
               "2^512"),
    TKeyTable::number("AMI_AFE_INPTL", "Input low level mapped to the low rail", "V", "-0.5",
                      kBounded)
        .when("the standard level -0.5")
        .about("as AMI_AFE_INPTH"),
};
constexpr TKeyTable kTable("AFE", kKeys);
static_assert(sizeof(kKeys) / sizeof(kKeys[0]) == TAFE::NUM_KEYS, "one entry a key");

// Below this the driver's input counts as not moving, and its output as caught up.
const double kFlat = 1e-12;

TLogger* logger() { return TLogger::getInstance(); }

}  // namespace

TAFE::Stream::Stream()
    : drvStarted(false),
      drvLastIn(0.0),
      drvLastOut(0.0),
      drvRising(false),
      rcStarted(false),
      rcLast(0.0) {}

TAFE::TAFE()
    : TSubStage("AFE", "AFE", NUM_KEYS, nullptr),
      mType(AFE_TYPE_PX),
      mUsePX(false),
      mRefused(false) {
  std::fill(mParms, mParms + NUM_KEYS, 0.0);
}

TAFE::TAFE(const std::string& instName, const TAMIParam* tree, TAMIModel* owner)
    : TSubStage("AFE", instName, NUM_KEYS, owner),
      mType(AFE_TYPE_PX),
      mUsePX(false),
      mRefused(false) {
  std::fill(mParms, mParms + NUM_KEYS, 0.0);
  initialize(tree);
}

TAFE::~TAFE() {}

TSubStage* TAFE::clone(const std::string& instName, const TAMIParam* tree,
                       TAMIModel* owner) const {
  return new TAFE(instName, tree, owner);
}

const TKeyTable& TAFE::keyTable() { return kTable; }

bool TAFE::initialize(const TAMIParam* tree) {
  nameKeys(kTable);
  // Values a preset table set arrive as written; they follow the same rules.
  readValues(tree, LAST_ITEM | UPPER_CASE);
  return true;
}

bool TAFE::setup() {
  mUsePX = !mCfgVals[AFE_VOLTH].empty() && !mCfgVals[AFE_VOLTL].empty() &&
           !mCfgVals[AFE_EDGET].empty();
  std::fill(mParms, mParms + NUM_KEYS, 0.0);

  // The type picks the response: another one than the one asked for would be a wrong answer.
  const int type = enumOf(AFE_MTYPE, REFUSE);
  mRefused = type == -2;
  mType = static_cast<ModuleType>(type < 0 ? kTable.defaultWord(AFE_MTYPE) : type);
  mParms[AFE_MTYPE] = mType;
  // An empty value leaves its default; one that is no number is refused rather than read as
  // a default, which would run the chain on levels nobody wrote.
  for (int i = AFE_VOLTH; i < NUM_KEYS; ++i) {
    if (i == AFE_TX_RD) continue;
    if (!mCfgVals[i].empty()) mParms[i] = numberOf(i);
    else if (kTable[i].dflt) mParms[i] = kTable.defaultNumber(i);
  }
  const int dist = enumOf(AFE_TX_RD, WARN, " (no response of the stage uses it)");
  mParms[AFE_TX_RD] = dist < 0 ? kTable.defaultWord(AFE_TX_RD) : dist;
  if (mRefused) return false;
  noteUnused(mType);
  noteJitter(dist >= 0);
  const bool ok = checkParms(mType);
  mRefused = !(checkMagnitudes(mType) && ok);
  return !mRefused;
}

// Keys the chosen type has no use for, given all the same.
void TAFE::noteUnused(ModuleType type) const {
  const int rails[] = {AFE_VOLTH, AFE_VOLTL, AFE_EDGET, AFE_INPTH, AFE_INPTL};
  const std::string typeKey = mCfgKeys[AFE_MTYPE] + " " + kTypes[type];
  if (type == AFE_TYPE_PX) {
    for (int key : {AFE_IMPED, AFE_CCOMP})
      if (!mCfgVals[key].empty())
        noteIgnored(key, typeKey + " is the driver alone, without the RC network");
  } else if (type == AFE_TYPE_RX || !mUsePX) {
    const std::string why =
        type == AFE_TYPE_RX ? typeKey + " is the RC network alone, without the driver"
                            : typeKey + " drives the rails only when " + mCfgKeys[AFE_VOLTH] +
                                  ", " + mCfgKeys[AFE_VOLTL] + " and " + mCfgKeys[AFE_EDGET] +
                                  " are all given";
    for (int key : rails)
      if (!mCfgVals[key].empty()) noteIgnored(key, why);
  }
}

// No response adds jitter: a duty-cycle distortion or random jitter other than 0, and the
// distribution beside them, are said to go unused. (A distribution outside its list has been
// said to already.)
void TAFE::noteJitter(bool knownDist) const {
  const bool asked = mParms[AFE_TXDCD] != 0.0 || mParms[AFE_TX_RJ] != 0.0;
  if (!asked) return;
  const std::string why = "no response of the stage adds jitter: the transmitter runs without "
                          "duty-cycle distortion and random jitter";
  for (int key : {AFE_TXDCD, AFE_TX_RJ})
    if (mParms[key] != 0.0) noteIgnored(key, why);
  if (knownDist) noteIgnored(AFE_TX_RD, why);
}

// Rails, levels and the gains the responses apply stay below the magnitude bound, so that a
// finite sample stays finite through them.
bool TAFE::checkMagnitudes(ModuleType type) const {
  const bool px = type == AFE_TYPE_PX || (type == AFE_TYPE_TX && mUsePX);
  const bool rx = type == AFE_TYPE_RX || type == AFE_TYPE_TX;
  bool ok = true;
  if (px) {
    ok = checkMagnitude(mParms[AFE_VOLTH], AFE_VOLTH, "the high rail") && ok;
    ok = checkMagnitude(mParms[AFE_VOLTL], AFE_VOLTL, "the low rail") && ok;
    ok = checkMagnitude(mParms[AFE_INPTH], AFE_INPTH, "the input high level") && ok;
    ok = checkMagnitude(mParms[AFE_INPTL], AFE_INPTL, "the input low level") && ok;
    if (ok)
      ok = checkMagnitude((mParms[AFE_VOLTH] - mParms[AFE_VOLTL]) /
                              (mParms[AFE_INPTH] - mParms[AFE_INPTL]),
                          AFE_INPTH, "the gain from the input levels onto the rails");
  }
  const double dt = getSampInt();
  if (rx && dt > 0.0 && std::isfinite(dt))
    ok = checkMagnitude(mParms[AFE_IMPED] * mParms[AFE_CCOMP] / dt, AFE_CCOMP,
                        "the RC time constant in sample intervals") &&
         ok;
  return ok;
}

bool TAFE::reset() { return true; }

void TAFE::logInvalid(const std::string& key) const {
  logger()->logMsg(TLogger::ERROR, TAMIMessage::getMsg(TAMIMessage::MSG_CFG_REQUIRED),
                   key.c_str());
}

// The values the chosen response runs on: a negative edge time, resistance or capacitance, or
// a sample interval that is not positive, would divide by zero or make the response run away.
bool TAFE::checkParms(ModuleType type) const {
  const bool px = type == AFE_TYPE_PX || (type == AFE_TYPE_TX && mUsePX);
  const bool rx = type == AFE_TYPE_RX || type == AFE_TYPE_TX;
  bool ok = true;
  // The driver alone has no rails or edge time of its own to fall back on.
  if (type == AFE_TYPE_PX) {
    for (int key : {AFE_VOLTH, AFE_VOLTL, AFE_EDGET})
      if (mCfgVals[key].empty()) {
        logInvalid(mCfgKeys[key]);
        ok = false;
      }
  }
  if (px && !(std::fabs(mParms[AFE_INPTH] - mParms[AFE_INPTL]) > 0.0 &&
              std::isfinite(mParms[AFE_INPTH] - mParms[AFE_INPTL]))) {
    logInvalid(mCfgKeys[AFE_INPTH]);
    ok = false;
  }
  if (px && mParms[AFE_EDGET] < 0.0) {
    logInvalid(mCfgKeys[AFE_EDGET]);
    ok = false;
  }
  if (rx && mParms[AFE_IMPED] < 0.0) {
    logInvalid(mCfgKeys[AFE_IMPED]);
    ok = false;
  }
  if (rx && mParms[AFE_CCOMP] < 0.0) {
    logInvalid(mCfgKeys[AFE_CCOMP]);
    ok = false;
  }
  if (rx || (px && mParms[AFE_EDGET] > 0.0)) {
    const double dt = getSampInt();
    if (!(dt > 0.0) || !std::isfinite(dt)) {
      logInvalid("MDL_SAMP_INT");
      ok = false;
    }
  }
  return ok;
}

bool TAFE::calcTDResp(double* samples, int count, double*) {
  if (!inGetWave()) return true;
  if (mRefused) return false;
  if (!checkParms(mType)) return false;
  if (count <= 0 || !samples) return true;
  switch (mType) {
    case AFE_TYPE_TX:
      return calcTXResp(samples, count);
    case AFE_TYPE_RX:
      return calcRXResp(samples, count);
    default:
      return calcPXResp(samples, count);
  }
}

bool TAFE::calcPXResp(double* samples, int count) {
  if (count <= 0 || !samples) return true;
  const double vh = mParms[AFE_VOLTH];
  const double vl = mParms[AFE_VOLTL];
  const double te = mParms[AFE_EDGET];

  // The input levels map onto the rails whatever one block holds (setup refuses equal levels).
  Stream& s = mStream;
  const double low = mParms[AFE_INPTL];
  const double gain = (vh - vl) / (mParms[AFE_INPTH] - low);
  auto rescale = [&](double x) { return gain * (x - low) + vl; };

  // The step allowed between two output samples is a size, whichever rail is higher; an edge
  // time of 0 is an ideal driver with no limit.
  const bool limit = te > 0.0;
  const double d = limit ? getSampInt() * std::fabs(vh - vl) / te : 0.0;

  for (int k = 0; k < count; ++k) {
    const double raw = samples[k];
    const double f = rescale(raw);
    double out = f;
    if (s.drvStarted && limit) {
      const double e = rescale(s.drvLastIn);
      const double g = s.drvLastOut;
      if (std::fabs(f - e) >= kFlat) {
        s.drvRising = f > g;
        out = s.drvRising ? std::min(f, g + d) : std::max(f, g - d);
      } else if (std::fabs(e - g) > kFlat) {
        out = s.drvRising ? std::min(f, g + d) : std::max(f, g - d);
      }
    }
    s.drvStarted = true;
    s.drvLastIn = raw;
    s.drvLastOut = out;
    samples[k] = out;
  }
  return true;
}

bool TAFE::calcRXResp(double* samples, int count) {
  if (count <= 0 || !samples) return true;
  const double a = mParms[AFE_IMPED] * mParms[AFE_CCOMP] / getSampInt();
  Stream& s = mStream;
  // The network starts settled at the first sample it ever sees and then runs on.
  double y = s.rcStarted ? s.rcLast : samples[0];
  for (int k = 0; k < count; ++k) {
    y = (a * y + samples[k]) / (a + 1.0);
    samples[k] = y;
  }
  s.rcStarted = true;
  s.rcLast = y;
  return true;
}

bool TAFE::calcTXResp(double* samples, int count) {
  if (mUsePX && !calcPXResp(samples, count)) return false;
  return calcRXResp(samples, count);
}

}  // namespace KRV
