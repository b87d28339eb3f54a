#include "TCTLEAdp.h"

#include <algorithm>

#include "TAMIMessage.h"
#include "TAMIParam.h"
#include "TCTLE.h"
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
  const int f = integerOf(FLT_INDX);
  const int c = ctle->integerOf(TCTLE::PARM_INDX);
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

bool TCTLEAdp::checkSettings() const {
  static_cast<void>(integerOf(FLT_INDX));
  const int numLock = integerOf(NUM_LOCK);
  static_cast<void>(numberOf(TAR_VOLT));
  const double tolerance = numberOf(TOL_VOLT);
  const int numAvg = integerOf(NUM_MAVG);
  const int delay = integerOf(INIT_DLY);
  if (numLock < 0)
    return refuseSetting(NUM_LOCK, "the walk ends after that many unchanged windows, 0 or more");
  if (tolerance < 0.0)
    return refuseSetting(TOL_VOLT, "a tolerance below 0 leaves no band about the target voltage");
  if (numAvg < 1) return refuseSetting(NUM_MAVG, "a window of the walk takes 1 bit or more");
  if (delay < 0) return refuseSetting(INIT_DLY, "the walk skips 0 bits or more");
  // The window is held whole while the wave fills it.
  return checkSpan(static_cast<double>(numAvg) * getNumSamp(), mCfgKeys[NUM_MAVG],
                   "the walk's window");
}

// Candidates and settings for a walk from the CTLE's own filter. SETTLED: nothing to walk over;
// REFUSED: a setting cannot run the walk (said in a message).
TCTLEAdp::Start TCTLEAdp::prepare(TCTLE* ctle) {
  initialize(ctle);
  const int numLock = integerOf(NUM_LOCK);
  const int numAvg = integerOf(NUM_MAVG);
  const int delay = integerOf(INIT_DLY);
  mTarget = numberOf(TAR_VOLT);
  mTolerance = numberOf(TOL_VOLT);
  // An empty averaging window, or counts below zero, cannot run the walk.
  const int bad = numAvg <= 0 ? NUM_MAVG : numLock < 0 ? NUM_LOCK : delay < 0 ? INIT_DLY : -1;
  if (bad >= 0) {
    TLogger::getInstance()->logMsg(TLogger::ERROR,
                                   TAMIMessage::getMsg(TAMIMessage::MSG_CFG_REQUIRED),
                                   mCfgKeys[bad].c_str());
    return REFUSED;
  }
  const int filters = static_cast<int>(mFilters.size());
  const long long spb = getNumSamp();
  // Without a sample per bit the windows would be empty and the walk would never advance.
  if (spb < 1 || filters == 0 || mCurIdx < 0 || mCurIdx >= filters) return SETTLED;
  mCur = mCurIdx;
  mDir = 0;
  mUnchanged = 0;
  mNumLock = numLock;
  mUsable = filters - (mRefIdx < 0 ? 1 : 0);
  mResult = false;
  mDelay = static_cast<long long>(delay) * spb;
  mWindow = static_cast<long long>(numAvg) * spb;
  return WALK;
}

double TCTLEAdp::windowAverage(const double* window) const {
  TSpectrum::DblVecType part(window, window + mWindow);
  const TSpectrum::DblVecType y = TSpectrum::convolve(part, mFilters[mCur], "FULL");
  double sum = 0.0;
  for (double v : y) sum += v;
  return sum / static_cast<double>(mWindow);
}

// One window of the walk: the filter index moves down below the band, up above it; true when
// the walk ends.
bool TCTLEAdp::step(double average) {
  int next = mCur;
  if (average < mTarget - mTolerance)
    next = mCur - 1;
  else if (average > mTarget + mTolerance)
    next = mCur + 1;

  if (next == mCur) {
    if (mUnchanged > mNumLock) {
      mResult = true;
      return true;
    }
    ++mUnchanged;
    return false;
  }
  const int d = next > mCur ? 1 : -1;
  if (mDir == 0) {
    // The first move may land on the skip index.
    if (next < 0 || next >= mUsable) return true;
    mCur = next;
    mDir = d;
    return false;
  }
  if (d != mDir) return true;
  if (next == mRefIdx) next += d;
  if (next < 0 || next >= mUsable) return true;
  mCur = next;
  return false;
}

bool TCTLEAdp::adapt(double* samples, long count, TSubStage* stage) {
  if (mIsLocked || !stage) return mIsLocked;
  TCTLE* ctle = dynamic_cast<TCTLE*>(stage);
  if (!ctle) return mIsLocked;
  const Start start = prepare(ctle);
  mIsLocked = start != WALK;
  if (start != WALK) return start == SETTLED;
  // A block too short for the longest walk keeps the CTLE's filter.
  const long long spb = getNumSamp();
  const long long numAvg = mWindow / spb;
  if ((static_cast<double>(std::max(mUsable - mCur, mCur)) * static_cast<double>(numAvg) +
       mNumLock) * static_cast<double>(spb) + static_cast<double>(mDelay) >=
      static_cast<double>(count)) {
    mIsLocked = true;
    return true;
  }
  // A window that would reach past the block's end is not taken: the walk ends there.
  for (long long offset = mDelay; offset + mWindow <= count; offset += mWindow)
    if (step(windowAverage(samples + offset))) break;
  mCurIdx = mCur;
  ctle->mImpResp = mFilters[mCur];
  mIsLocked = true;
  return mResult;
}

long TCTLEAdp::follow(const double* samples, long count, TCTLE* ctle) {
  if (mIsLocked || !ctle || !samples || count <= 0) return -1;
  if (!mWalking) {
    const Start start = prepare(ctle);
    if (start != WALK) {
      mIsLocked = true;
      return -1;
    }
    mWalking = true;
    mSeen = 0;
    mNextWin = mDelay;
    mBuf.clear();
    mBuf.reserve(static_cast<size_t>(mWindow));
  }
  long i = 0;
  while (i < count) {
    const long long at = mSeen + i;
    if (at < mNextWin) {  // before the first window
      i += static_cast<long>(std::min<long long>(count - i, mNextWin - at));
      continue;
    }
    const long long room = mWindow - static_cast<long long>(mBuf.size());
    const long take = static_cast<long>(std::min<long long>(count - i, room));
    mBuf.insert(mBuf.end(), samples + i, samples + i + take);
    i += take;
    if (static_cast<long long>(mBuf.size()) < mWindow) continue;
    const bool ended = step(windowAverage(mBuf.data()));
    mBuf.clear();
    mNextWin += mWindow;
    if (ended) {
      mSeen += count;
      mCurIdx = mCur;
      mIsLocked = true;
      mWalking = false;
      return i;
    }
  }
  mSeen += count;
  return -1;
}

size_t TCTLEAdp::longestFilter() const {
  size_t longest = 0;
  for (const std::vector<double>& f : mFilters) longest = std::max(longest, f.size());
  return longest;
}

}  // namespace KRV
