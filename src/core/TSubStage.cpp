#include "TSubStage.h"

#include <cmath>
#include <limits>

#include "TAMIInterface.h"
#include "TAMIMessage.h"
#include "TAMIModel.h"
#include "TAMIParam.h"
#include "TFIRBlock.h"
#include "TLogger.h"
#include "TTextUtil.h"

namespace KRV {

TSubStage::TSubStage(const std::string& typeTag, const std::string& instName, int numKeys,
                     TAMIModel* owner, int numMult, const int* multIDs)
    : TLnkStage(numKeys, numMult, multIDs),
      mOwner(owner),
      mTypeTag(typeTag),
      mInstName(instName),
      mIsSetup(false) {}

TSubStage::~TSubStage() {}

bool TSubStage::inGetWave() const {
  return mOwner && mOwner->getCallPhase() == TAMIInterface::PHASE_GETWAVE;
}

bool TSubStage::calcTDResp(double* samples, int count, double*) {
  if (mImpResp.empty() || count <= 0 || !samples) return true;
  const size_t n = static_cast<size_t>(count);
  const size_t taps = mImpResp.size();
  if (!mFIR) mFIR.reset(new TFIRBlock());

  if (!inGetWave()) {
    mFIR->filter(mImpResp, nullptr, taps - 1, samples, n);  // silence before the column
    return true;
  }
  if (mHistory.empty()) mHistory.assign(taps - 1, samples[0]);
  // The history of the next block: the last m values of the past followed by this block,
  // taken before the block is overwritten.
  const size_t m = mHistory.size();
  std::vector<double> next(m);
  if (n >= m) {
    std::copy(samples + (n - m), samples + n, next.begin());
  } else {
    std::copy(mHistory.begin() + n, mHistory.end(), next.begin());
    std::copy(samples, samples + n, next.begin() + (m - n));
  }
  mFIR->filter(mImpResp, mHistory.data(), m, samples, n);
  mHistory.swap(next);
  return true;
}

void TSubStage::cnvInstTag() {
  if (mInstName == mTypeTag || mTypeTag.empty()) return;
  for (std::string& key : mCfgKeys) key = TTextUtil::replaceText(key, mTypeTag, mInstName);
}

namespace {

[[noreturn]] void invalidSetting(const char* key) {
  TLogger::getInstance()->logMsg(TLogger::FATAL,
                                 TAMIMessage::getMsg(TAMIMessage::MSG_CFG_REQUIRED), key);
  throw std::string(key);  // not reached: a fatal line raises
}

}  // namespace

double TSubStage::getSampInt() const {
  if (!mOwner) invalidSetting("MDL_SAMP_INT");
  return mOwner->getCfgNumber(TAMIModel::SAMP_INT);
}

double TSubStage::getBitTime() const {
  if (!mOwner) invalidSetting("MDL_BIT_TIME");
  return mOwner->getCfgNumber(TAMIModel::BIT_TIME);
}

int TSubStage::getNumSamp() const {
  const double step = getSampInt();
  const double bit = getBitTime();
  if (!(step > 0.0) || !std::isfinite(step)) invalidSetting("MDL_SAMP_INT");
  if (!(bit > 0.0) || !std::isfinite(bit)) invalidSetting("MDL_BIT_TIME");
  const double ratio = std::round(bit / step);
  if (!(ratio <= std::numeric_limits<int>::max())) invalidSetting("MDL_SAMP_INT");
  return static_cast<int>(ratio);
}

int TSubStage::getNumBits(int count) const {
  const double step = getSampInt();
  const double bit = getBitTime();
  if (!(step > 0.0) || !std::isfinite(step)) invalidSetting("MDL_SAMP_INT");
  if (!(bit > 0.0) || !std::isfinite(bit)) invalidSetting("MDL_BIT_TIME");
  const double bits = std::trunc(count * step / bit);
  if (!(std::fabs(bits) <= std::numeric_limits<int>::max())) invalidSetting("MDL_BIT_TIME");
  return static_cast<int>(bits);
}

bool TSubStage::readValue(const TAMIParam* tree, int index, int rules) {
  if (!tree || index < 0 || static_cast<size_t>(index) >= mCfgKeys.size()) return false;
  TAMIParam::ParmNode* node = tree->getValue(mCfgKeys[index], TAMIParam::STRING);
  if (!node) return false;
  std::string value = node->value.strVal;
  if (rules & LAST_ITEM) value = lastItem(value);
  if (rules & UPPER_CASE) value = upperCase(value);
  if (mCfgVals.size() < mCfgKeys.size()) mCfgVals.resize(mCfgKeys.size());
  mCfgVals[index] = value;
  return true;
}

void TSubStage::readValues(const TAMIParam* tree, int rules) {
  for (size_t i = 0; i < mCfgKeys.size(); ++i) readValue(tree, static_cast<int>(i), rules);
}

}  // namespace KRV
