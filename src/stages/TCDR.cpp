#include "TCDR.h"

#include <cmath>
#include <string>
#include <vector>

#include "TAMIMessage.h"
#include "TAMIModel.h"
#include "TAMIParam.h"
#include "TLogger.h"
#include "topdefine.h"

namespace KRV {

namespace {

const char* const kKeys[TCDR::CDR_NUM_KEYS] = {
    "CDR_PARM_DELTA", "CDR_PARM_ALPHA", "CDR_PARM_LOCK", "CDR_PARM_LOCTOL", "CDR_PARM_LOCLEN"};

const char* const kDescs[TCDR::CDR_NUM_KEYS] = {
    "The phase detector correction step (ps)",
    "The scalar for correction step",
    "Number of unit intervals to use for determine lock",
    "Lock tolerance, relative to 'delta_t'.",
    "Length of lock sustain vector used to provide histerysis."};

// The windows are allocated whole: a count far beyond any lock window is a mistyped one.
const int kMaxWindow = 1000000;

// The loop settings measured to keep one decision per bit once the loop has pulled in (see
// noteLoopRange): the correction step as a share of the bit time and the scalar, from a number
// of samples per bit on. Below 3 a decision lies up to a sixth of a bit from its instant (a
// quarter at 2), and a large step swings the instants far enough to slip; at 2 a small step
// with a large scalar does too.
struct LoopRange {
  double fromSpb;
  double deltaLow, deltaHigh;  // of the bit time
  double alphaLow, alphaHigh;
};
const LoopRange kRanges[] = {{2.0, 0.002, 0.03, 0.005, 0.03},
                             {2.25, 0.001, 0.03, 0.005, 0.07},
                             {3.0, 0.001, 0.05, 0.005, 0.07}};
// The decisions the loop was measured to pull in within, at the largest offset: before them a
// decision can still slip.
const int kPullIn = 1500;

// How far a step's unit interval may lie from the bit time before it is no clock of this bit
// rate (its decisions then come twice a bit or skip bits, by more than the loop's own step can
// explain): the step's correction and its integral share, (1 + alpha) delta, the integral
// term's wander about the frequency it follows (kWanderSteps of its steps, alpha delta), and a
// frequency offset of kFreqBand of the bit time, ten times the offsets the loop's range is
// measured at.
const double kFreqBand = 0.01;
const double kWanderSteps = 10.0;
// And whatever the settings, one this far from the bit time (as a ratio, either way) is no clock
// of this bit rate: decisions so far apart skip bits, so close decide bits twice.
const double kLostRatio = 1.5;

inline int signOf(double v) { return v > 0.0 ? 1 : (v < 0.0 ? -1 : 0); }

}  // namespace

TCDR::TCDR()
    : TSubStage("CDR", "CDR", CDR_NUM_KEYS, nullptr) {
  nameKeys(kKeys, kDescs, CDR_NUM_KEYS);
}

TCDR::TCDR(const std::string& instName, const TAMIParam* tree, TAMIModel* owner)
    : TSubStage("CDR", instName, CDR_NUM_KEYS, owner) {
  initialize(tree);
}

TCDR::~TCDR() {}

bool TCDR::initialize(const TAMIParam* tree) {
  nameKeys(kKeys, kDescs, CDR_NUM_KEYS);
  if (tree) {
    for (int i = 0; i < CDR_NUM_KEYS; ++i) {
      const TAMIParam::ParmNode* node = tree->getValue(mCfgKeys[i], TAMIParam::STRING);
      if (node) mCfgVals[i] = node->value.strVal;
    }
  }
  return true;
}

bool TCDR::setup() {
  const int lock = integerOf(CDR_LOCK);
  const int len = integerOf(CDR_LOCLEN);
  // The loop takes its integral term from the newest phase entry and the lock check averages
  // over the histories: a lock window of no unit intervals has neither.
  const std::string most = " to " + std::to_string(kMaxWindow);
  if (lock < 1 || lock > kMaxWindow)
    return refuseSetting(CDR_LOCK, "the lock check takes 1" + most + " unit intervals", true);
  if (len < 0 || len > kMaxWindow)
    return refuseSetting(CDR_LOCLEN, "the lock sustain window takes 0" + most + " checks", true);
  if (!checkLoop()) return false;
  noteLoopRange();
  mPhaseHist.set_capacity(static_cast<std::size_t>(lock));
  mCorrHist.set_capacity(static_cast<std::size_t>(lock));
  mPassHist.set_capacity(static_cast<std::size_t>(len));
  mLen = len;
  mPhaseHist.push_back(0.0);
  recountStats();
  mUINom = getBitTime();
  mUIEst = mUINom;
  return true;
}

// The settings every loop step reads, refused here, while AMI_Init can still tell the host:
// a correction step that is not positive turns the loop's feedback round (or, from a bit time
// on, leaves no unit interval), a negative scalar does so for the integral term, and a
// tolerance that is not positive lets no lock check pass.
bool TCDR::checkLoop() const {
  const double delta = numberOf(CDR_DELTA);
  const double alpha = numberOf(CDR_ALPHA);
  const double tol = numberOf(CDR_LOCTOL);
  const double bit = getBitTime();
  if (!(delta > 0.0) || !(delta * 1e-12 < bit))
    return refuseSetting(CDR_DELTA,
                         "the correction step must lie above 0 ps and below the bit time, " +
                             stringify<double>(bit * 1e12) + " ps",
                         true);
  if (alpha < 0.0)
    return refuseSetting(CDR_ALPHA,
                         "a negative scalar drives the loop's integral term away from lock", true);
  if (!(tol > 0.0))
    return refuseSetting(CDR_LOCTOL, "the lock check passes only within a tolerance above 0",
                         true);
  return true;
}

// Correction steps and scalars outside the range measured to keep one decision per bit (a
// bang-bang loop of these two settings behind an RC channel and on raised-cosine eyes, NRZ,
// duobinary and PAM4, at frequency offsets from -1000 to +1000 ppm, 2 to 32 samples per bit):
// said once, naming the keys, the samples per bit and the range there, while AMI_Init can
// still tell the host. Above the range the loop overshoots into swings that decide bits twice
// and skip others; below it, it follows a frequency offset too slowly and slips a bit each time
// the offset has moved the eye by one.
void TCDR::noteLoopRange() {
  if (mRangeNoted) return;
  const double bit = getBitTime();
  const double spb = bit / getSampInt();
  const LoopRange* range = &kRanges[0];
  for (const LoopRange& r : kRanges)
    if (spb >= r.fromSpb * (1.0 - 1e-9)) range = &r;
  const double delta = numberOf(CDR_DELTA) * 1e-12 / bit;
  const double alpha = numberOf(CDR_ALPHA);
  const bool shown = !isHiddenText(mCfgVals[CDR_DELTA]) && !isHiddenText(mCfgVals[CDR_ALPHA]);
  const auto ps = [bit](double share) { return stringify<double>(share * bit * 1e12); };
  const auto pct = [](double share) { return stringify<double>(share * 100.0); };
  // The range's ends are read with a rounding's slack.
  const auto inside = [](double v, double lo, double hi) {
    return v >= lo * (1.0 - 1e-9) && v <= hi * (1.0 + 1e-9);
  };
  std::vector<std::string> outside;
  if (!inside(delta, range->deltaLow, range->deltaHigh))
    outside.push_back(mCfgKeys[CDR_DELTA] +
                      (shown ? " " + mCfgVals[CDR_DELTA] + " (" + pct(delta) + " % of the bit time)"
                             : std::string()));
  if (!inside(alpha, range->alphaLow, range->alphaHigh))
    outside.push_back(mCfgKeys[CDR_ALPHA] + (shown ? " " + mCfgVals[CDR_ALPHA] : std::string()));
  if (outside.empty()) return;
  mRangeNoted = true;
  const std::string said =
      outside[0] + (outside.size() > 1 ? " and " + outside[1] + " lie" : std::string(" lies"));
  const std::string measured =
      mCfgKeys[CDR_DELTA] + " " + ps(range->deltaLow) + " to " + ps(range->deltaHigh) + " ps (" +
      pct(range->deltaLow) + " to " + pct(range->deltaHigh) + " % of the bit time) and " +
      mCfgKeys[CDR_ALPHA] + " " + stringify<double>(range->alphaLow) + " to " +
      stringify<double>(range->alphaHigh);
  noteValue(mInstName + ": " + said + " outside the range measured to keep one decision per bit " +
            "at " + stringify<double>(spb) + " samples per bit once the loop has pulled in (after "
            "its first " + std::to_string(kPullIn) + " decisions; an RC channel and raised-cosine "
            "eyes, NRZ, duobinary and PAM4, frequency offsets up to 1000 ppm): " + measured +
            "; outside it the clock recovery can decide bits twice or skip them");
}

bool TCDR::reset() {
  mImpResp.clear();
  return true;
}

bool TCDR::calcTDResp(double*, int, double*) { return true; }

double TCDR::lostBand() const {
  const double delta = numberOf(CDR_DELTA) * 1e-12;
  const double alpha = numberOf(CDR_ALPHA);
  return (1.0 + (1.0 + kWanderSteps) * alpha) * delta + kFreqBand * mUINom;
}

double TCDR::freqBand() { return kFreqBand; }

bool TCDR::isNLTV() const { return true; }

TSubStage* TCDR::clone(const std::string& instName, const TAMIParam* tree,
                       TAMIModel* owner) const {
  return new TCDR(instName, tree, owner);
}

void TCDR::recountStats() {
  mPhiRef = 0.0;
  if (!mPhaseHist.empty()) {
    double sum = 0.0;
    for (double p : mPhaseHist) sum += p;
    mPhiRef = sum / static_cast<double>(mPhaseHist.size());
  }
  mPhiSum = 0.0;
  mPhiSq = 0.0;
  for (double p : mPhaseHist) {
    mPhiSum += p - mPhiRef;
    mPhiSq += (p - mPhiRef) * (p - mPhiRef);
  }
  mCorrNet = 0;
  for (double c : mCorrHist) mCorrNet += signOf(c);
  mPassCnt = 0;
  for (bool b : mPassHist) mPassCnt += b ? 1 : 0;
  mSinceCount = 0;
}

void TCDR::pushPhase(double phi) {
  if (mPhaseHist.capacity() == 0) return;
  if (mPhaseHist.full()) {
    const double old = mPhaseHist.front() - mPhiRef;
    mPhiSum -= old;
    mPhiSq -= old * old;
  }
  mPhaseHist.push_back(phi);
  const double cur = phi - mPhiRef;
  mPhiSum += cur;
  mPhiSq += cur * cur;
  // Once per window the sums are taken afresh about the window's mean, so that rounding
  // cannot pile up.
  if (++mSinceCount >= mPhaseHist.capacity()) recountStats();
}

void TCDR::pushCorr(double corr) {
  if (mCorrHist.capacity() == 0) return;
  if (mCorrHist.full()) mCorrNet -= signOf(mCorrHist.front());
  mCorrHist.push_back(corr);
  mCorrNet += signOf(corr);
}

// The DFE places its next edge and decision one estimate on, and the host allots one clock
// time per bit: an estimate below half the bit time (below zero too, from a step near the bit
// time or a large scalar) or above twice it (the integral term run off on noise) is no clock of
// this bit rate and would send the instants back, stall them or scatter them. It is held
// inside that window, said the first time; the integral term runs on as it is.
double TCDR::holdEstimate(double estimate) {
  const double lowest = mUINom / 2.0, highest = 2.0 * mUINom;
  if (!(mUINom > 0.0)) return estimate;  // not set up: no bit time to hold it to
  if (estimate >= lowest && estimate <= highest) return estimate;
  const double held = estimate > highest ? highest : estimate < lowest ? lowest : mUINom;
  if (!mHeldNoted) {
    mHeldNoted = true;
    const std::string text =
        mInstName + ": the unit-interval estimate of " + stringify<double>(estimate * 1e12) +
        " ps lies outside " + stringify<double>(lowest * 1e12) + " to " +
        stringify<double>(highest * 1e12) +
        " ps, half to twice the bit time; it is held at " + stringify<double>(held * 1e12) +
        " ps, here and whenever it leaves that range again (check " + mCfgKeys[CDR_DELTA] +
        " and " + mCfgKeys[CDR_ALPHA] + ")";
    TLogger::getInstance()->logMsg(TLogger::WARNING, TAMIMessage::getMsg(TAMIMessage::MSG_TEXT),
                                   text.c_str());
  }
  return held;
}

std::pair<bool, double> TCDR::adapt(const std::array<double, 3>& values) {
  // The step's settings through the stage's cached numbers: no step parses text again. Set-up
  // has refused what a step cannot use; without it a text that does not read, or a step of 0,
  // fails the block of the first decision.
  const double deltaPs = numberOf(CDR_DELTA);
  const double alpha = numberOf(CDR_ALPHA);
  const double tol = numberOf(CDR_LOCTOL);
  const int len = mLen;
  // The lock check measures the loop in units of the correction step.
  if (deltaPs == 0.0) {
    TLogger::getInstance()->logMsg(TLogger::FATAL,
                                   TAMIMessage::getMsg(TAMIMessage::MSG_CFG_REQUIRED),
                                   mCfgKeys[CDR_DELTA].c_str());
    return std::make_pair(mLock, mUIEst);
  }
  const double delta = deltaPs * 1e-12;
  const double phiPrev = mPhaseHist.empty() ? 0.0 : mPhaseHist.back();  // empty before setup

  const int sp = signOf(values[0]);
  const int se = signOf(values[1]);
  const int sc = signOf(values[2]);
  double corr = 0.0;
  if (sp != sc) corr = (se == sp) ? delta : -delta;

  const double phi = alpha * corr + phiPrev;
  const double estimate = mUINom + phi + corr;
  // NaN included: not within the band.
  const double band = (1.0 + (1.0 + kWanderSteps) * alpha) * delta + kFreqBand * mUINom;
  if (mUINom > 0.0 && !(std::fabs(estimate - mUINom) <= band && estimate * kLostRatio > mUINom &&
                        estimate < mUINom * kLostRatio)) {
    ++mLostSteps;
    mLostEstimate = estimate;
  }
  mUIEst = holdEstimate(estimate);
  pushPhase(phi);
  pushCorr(corr);

  if (mCorrHist.size() < mCorrHist.capacity() || mCorrHist.empty())
    return std::make_pair(mLock, mUIEst);

  // The corrections are +delta, -delta or 0: their mean over delta is the net count over the
  // window. The phase spread comes from running sums about a reference.
  const double corrRatio = static_cast<double>(mCorrNet) / static_cast<double>(mCorrHist.size());
  const double count = static_cast<double>(mPhaseHist.size());
  const double shift = mPhiSum / count;
  double var = mPhiSq / count - shift * shift;
  if (var < 0.0) var = 0.0;
  const bool pass = tol > std::fabs(corrRatio) && tol > var / delta;
  if (mPassHist.capacity() > 0) {
    if (mPassHist.full() && mPassHist.front()) --mPassCnt;
    mPassHist.push_back(pass);
    if (pass) ++mPassCnt;
  }
  const int passes = mPassCnt;
  if (mLock)
    mLock = passes >= 0.2 * len;
  else
    mLock = passes > 0.8 * len;
  return std::make_pair(mLock, mUIEst);
}

}  // namespace KRV
