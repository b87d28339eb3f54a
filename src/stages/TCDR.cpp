#include "TCDR.h"

#include <cmath>

#include "TAMIMessage.h"
#include "TAMIParam.h"
#include "TDouble.h"
#include "TInteger.h"
#include "TLogger.h"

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

inline int signOf(double v) { return v > 0.0 ? 1 : (v < 0.0 ? -1 : 0); }

}  // namespace

TCDR::TCDR()
    : TSubStage("CDR", "CDR", CDR_NUM_KEYS, nullptr),
      mLock(false),
      mUIEst(0.0),
      mUINom(0.0) {
  initKeys();
}

TCDR::TCDR(const std::string& instName, const TAMIParam* tree, TAMIModel* owner)
    : TSubStage("CDR", instName, CDR_NUM_KEYS, owner), mLock(false), mUIEst(0.0), mUINom(0.0) {
  initialize(tree);
}

TCDR::~TCDR() {}

void TCDR::initKeys() {
  mCfgKeys.resize(CDR_NUM_KEYS);
  mCfgDesc.resize(CDR_NUM_KEYS);
  mCfgVals.resize(CDR_NUM_KEYS);
  for (int i = 0; i < CDR_NUM_KEYS; ++i) mCfgKeys[i] = kKeys[i];
  cnvInstTag();
  for (int i = 0; i < CDR_NUM_KEYS; ++i) mCfgDesc[i] = kDescs[i];
}

bool TCDR::initialize(const TAMIParam* tree) {
  initKeys();
  if (tree) {
    for (int i = 0; i < CDR_NUM_KEYS; ++i) {
      const TAMIParam::ParmNode* node = tree->getValue(mCfgKeys[i], TAMIParam::STRING);
      if (node) mCfgVals[i] = node->value.strVal;
    }
  }
  return true;
}

double TCDR::getDouble(int key, NumCache& cache) const {
  const std::string& text = mCfgVals[key];
  if (!cache.valid || cache.text != text) {
    cache.valid = false;
    cache.value = TDouble::valueOf(text);
    cache.text = text;
    cache.valid = true;
  }
  return cache.value;
}

int TCDR::getInteger(int key, NumCache& cache) const {
  const std::string& text = mCfgVals[key];
  if (!cache.valid || cache.text != text) {
    cache.valid = false;
    cache.value = TInteger::valueOf(text);
    cache.text = text;
    cache.valid = true;
  }
  return static_cast<int>(cache.value);
}

bool TCDR::setup() {
  const int lock = TInteger::valueOf(mCfgVals[CDR_LOCK]);
  const int len = TInteger::valueOf(mCfgVals[CDR_LOCLEN]);
  // The loop takes its integral term from the newest phase entry and the lock check averages
  // over the histories: a lock window of no unit intervals has neither.
  if (lock == 0) {
    TLogger::getInstance()->logMsg(TLogger::FATAL,
                                   TAMIMessage::getMsg(TAMIMessage::MSG_CFG_REQUIRED),
                                   mCfgKeys[CDR_LOCK].c_str());
    return false;
  }
  // A negative count wraps to a huge capacity, which circular_buffer refuses as a length error.
  mPhaseHist.set_capacity(static_cast<std::size_t>(static_cast<long>(lock)));
  mCorrHist.set_capacity(static_cast<std::size_t>(static_cast<long>(lock)));
  mPassHist.set_capacity(static_cast<std::size_t>(static_cast<long>(len)));
  mPhaseHist.push_back(0.0);
  mUINom = getBitTime();
  mUIEst = mUINom;
  return true;
}

bool TCDR::reset() {
  mImpResp.clear();
  return true;
}

bool TCDR::calcTDResp(double*, int, double*) { return true; }

bool TCDR::isNLTV() const { return true; }

TSubStage* TCDR::clone(const std::string& instName, const TAMIParam* tree,
                       TAMIModel* owner) const {
  return new TCDR(instName, tree, owner);
}

std::pair<bool, double> TCDR::adapt(const std::array<double, 3>& values) {
  const double deltaPs = getDouble(CDR_DELTA, mDeltaVal);
  const double alpha = getDouble(CDR_ALPHA, mAlphaVal);
  const double tol = getDouble(CDR_LOCTOL, mTolVal);
  const int len = getInteger(CDR_LOCLEN, mLenVal);
  // The lock check measures the loop in units of the correction step.
  if (deltaPs == 0.0) {
    TLogger::getInstance()->logMsg(TLogger::FATAL,
                                   TAMIMessage::getMsg(TAMIMessage::MSG_CFG_REQUIRED),
                                   mCfgKeys[CDR_DELTA].c_str());
    return std::make_pair(mLock, mUIEst);
  }
  const double delta = deltaPs * 1e-12;
  if (mPhaseHist.empty()) mPhaseHist.push_back(0.0);  // not set up: start from no phase
  const double phiPrev = mPhaseHist.back();

  const int sp = signOf(values[0]);
  const int se = signOf(values[1]);
  const int sc = signOf(values[2]);
  double corr = 0.0;
  if (sp != sc) corr = (se == sp) ? delta : -delta;

  const double phi = alpha * corr + phiPrev;
  mUIEst = mUINom + phi + corr;
  mPhaseHist.push_back(phi);
  mCorrHist.push_back(corr);

  if (mCorrHist.size() < mCorrHist.capacity() || mCorrHist.empty())
    return std::make_pair(mLock, mUIEst);

  double corrSum = 0.0;
  for (double c : mCorrHist) corrSum += c;
  const double corrMean = corrSum / static_cast<double>(mCorrHist.size());
  double phiSum = 0.0;
  for (double p : mPhaseHist) phiSum += p;
  const double count = static_cast<double>(mPhaseHist.size());
  const double phiMean = phiSum / count;
  double var = 0.0;
  for (double p : mPhaseHist) var += (p - phiMean) * (p - phiMean);
  var /= count;
  const bool pass = tol > std::fabs(corrMean / delta) && tol > var / delta;
  mPassHist.push_back(pass);

  int passes = 0;
  for (bool b : mPassHist) passes += b ? 1 : 0;
  if (mLock)
    mLock = passes >= 0.2 * len;
  else
    mLock = passes > 0.8 * len;
  return std::make_pair(mLock, mUIEst);
}

}  // namespace KRV
