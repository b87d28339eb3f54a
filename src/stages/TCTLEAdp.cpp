#include "TCTLEAdp.h"

#include <algorithm>

#include "TAMIMessage.h"
#include "TAMIParam.h"
#include "TCTLE.h"
#include "TDouble.h"
#include "TInteger.h"
#include "TLogger.h"
#include "TSpectrum.h"
#include "topdefine.h"

namespace KRV {

namespace {

const char* const kKeys[TCTLEAdp::NUM_KEYS] = {"CADP_FLT_INDX", "CADP_NUM_LOCK", "CADP_TAR_VOLT",
                                               "CADP_TOL_VOLT", "CADP_NUM_MAVG", "CADP_INIT_DLY"};
const char* const kDescs[TCTLEAdp::NUM_KEYS] = {
    "Column index of the filter in original CTLE table file",
    "Lock adaptation after x number of adaptation cycles",
    "Target voltage",
    "Tolerance voltage for using another adaptation",
    "Number of bits for moving average (must match PRBS type)",
    "Number of bits to ignore for initial adaptation"};

// Puts the CTLE's column index back however the candidate set-ups end.
class IndexRestorer {
public:
  IndexRestorer(std::string& value) : mValue(value), mSaved(value) {}
  ~IndexRestorer() { mValue = mSaved; }
  IndexRestorer(const IndexRestorer&) = delete;
  IndexRestorer& operator=(const IndexRestorer&) = delete;

private:
  std::string& mValue;
  std::string mSaved;
};

}  // namespace

TCTLEAdp::TCTLEAdp()
    : TSubStage("CADP", "CADP", NUM_KEYS, nullptr), mIsLocked(false), mCurIdx(-1), mRefIdx(-1) {}

TCTLEAdp::TCTLEAdp(const std::string& instName, const TAMIParam* tree, TAMIModel* owner)
    : TSubStage("CADP", instName, NUM_KEYS, owner), mIsLocked(false), mCurIdx(-1), mRefIdx(-1) {
  initialize(tree);
}

TCTLEAdp::~TCTLEAdp() { mFilters.clear(); }

TSubStage* TCTLEAdp::clone(const std::string& instName, const TAMIParam* tree,
                           TAMIModel* owner) const {
  return new TCTLEAdp(instName, tree, owner);
}

bool TCTLEAdp::initialize(const TAMIParam* tree) {
  mCfgKeys.resize(NUM_KEYS);
  mCfgDesc.resize(NUM_KEYS);
  mCfgVals.resize(NUM_KEYS);
  for (int i = 0; i < NUM_KEYS; ++i) mCfgKeys[i] = kKeys[i];
  cnvInstTag();
  for (int i = 0; i < NUM_KEYS; ++i) mCfgDesc[i] = kDescs[i];
  readValues(tree, AS_IS);
  mImpResp.clear();
  return true;
}

bool TCTLEAdp::initialize(TCTLE* ctle) {
  if (!ctle || ctle->mTblData.empty() || ctle->mTblData[0].size() < 2) return true;
  const int step = ctle->mIsTimeDom ? 1 : 2;
  const int count = static_cast<int>(ctle->mTblData[0].size() - 1) / step;
  const int f = TInteger::valueOf(mCfgVals[FLT_INDX]);
  const int c = TInteger::valueOf(ctle->mCfgVals[TCTLE::PARM_INDX]);
  mRefIdx = (f - 1) / step;
  mCurIdx = (c - 1) / step;
  if (mCurIdx < 0 || mCurIdx >= count) return true;

  mFilters.assign(static_cast<size_t>(count), std::vector<double>());
  mFilters[mCurIdx] = ctle->mImpResp;
  {
    IndexRestorer restore(ctle->mCfgVals[TCTLE::PARM_INDX]);
    for (int k = 0; k < count; ++k) {
      const int column = 1 + k * step;
      if (column == c) continue;
      ctle->mCfgVals[TCTLE::PARM_INDX] = stringify<int>(column);
      ctle->setup();
      mFilters[k] = ctle->mImpResp;
    }
  }
  ctle->mImpResp = mFilters[mCurIdx];
  return true;
}

bool TCTLEAdp::adapt(double* samples, long count, TSubStage* stage) {
  if (mIsLocked || !stage) return mIsLocked;
  TCTLE* ctle = dynamic_cast<TCTLE*>(stage);
  if (!ctle) return mIsLocked;
  initialize(ctle);

  const int numLock = TInteger::valueOf(mCfgVals[NUM_LOCK]);
  const int numAvg = TInteger::valueOf(mCfgVals[NUM_MAVG]);
  const int delay = TInteger::valueOf(mCfgVals[INIT_DLY]);
  const double target = TDouble::valueOf(mCfgVals[TAR_VOLT]);
  const double tolerance = TDouble::valueOf(mCfgVals[TOL_VOLT]);

  // An empty averaging window, or counts below zero, cannot run the walk.
  int bad = numAvg <= 0 ? NUM_MAVG : numLock < 0 ? NUM_LOCK : delay < 0 ? INIT_DLY : -1;
  if (bad >= 0) {
    TLogger::getInstance()->logMsg(TLogger::ERROR,
                                   TAMIMessage::getMsg(TAMIMessage::MSG_CFG_REQUIRED),
                                   mCfgKeys[bad].c_str());
    mIsLocked = true;
    return false;
  }

  const long long spb = getNumSamp();
  const int filters = static_cast<int>(mFilters.size());
  const int usable = filters - (mRefIdx < 0 ? 1 : 0);
  int cur = mCurIdx;
  long long offset = static_cast<long long>(delay) * spb;
  const long long window = static_cast<long long>(numAvg) * spb;
  bool result = true;

  // Without a sample per bit the windows would be empty and the walk would never advance.
  const bool walk = spb >= 1 && filters > 0 && cur >= 0 && cur < filters &&
                    (static_cast<double>(std::max(usable - cur, cur)) * numAvg + numLock) *
                                static_cast<double>(spb) +
                            static_cast<double>(offset) <
                        count;
  if (walk) {
    result = false;
    int dir = 0;
    int unchanged = 0;
    while (offset + window <= count) {
      TSpectrum::DblVecType part(samples + offset, samples + offset + window);
      const TSpectrum::DblVecType y = TSpectrum::convolve(part, mFilters[cur], "FULL");
      double sum = 0.0;
      for (double v : y) sum += v;
      const double average = sum / static_cast<double>(window);

      int next = cur;
      if (average < target - tolerance)
        next = cur - 1;
      else if (average > target + tolerance)
        next = cur + 1;

      if (next == cur) {
        if (unchanged > numLock) {
          result = true;
          break;
        }
        ++unchanged;
      } else {
        const int d = next > cur ? 1 : -1;
        if (dir == 0) {
          if (next < 0 || next >= usable) break;
          cur = next;
          dir = d;
        } else if (d != dir) {
          break;
        } else {
          if (next == mRefIdx) next += d;
          if (next < 0 || next >= usable) break;
          cur = next;
        }
      }
      offset += window;
    }
    mCurIdx = cur;
    ctle->mImpResp = mFilters[cur];
  }
  mIsLocked = true;
  return result;
}

}  // namespace KRV
