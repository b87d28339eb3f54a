#include "TCTLEAdp.h"

#include <algorithm>

#include "TAMIMessage.h"
#include "TAMIModel.h"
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

// Puts the CTLE's column index and response back however the candidate set-ups end, and
// marks them as candidates' while they run.
class CandidateScope {
public:
  CandidateScope(std::string& index, std::vector<double>& response, bool& inCandidate)
      : mIndex(index), mSavedIndex(index), mResponse(response), mSavedResponse(response),
        mInCandidate(inCandidate) {
    mInCandidate = true;
  }
  ~CandidateScope() {
    mIndex = mSavedIndex;
    mResponse = mSavedResponse;
    mInCandidate = false;
  }
  CandidateScope(const CandidateScope&) = delete;
  CandidateScope& operator=(const CandidateScope&) = delete;

private:
  std::string& mIndex;
  std::string mSavedIndex;
  std::vector<double>& mResponse;
  std::vector<double> mSavedResponse;
  bool& mInCandidate;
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
  nameKeys(kKeys, kDescs, NUM_KEYS);
  readValues(tree, AS_IS);
  mImpResp.clear();
  return true;
}

bool TCTLEAdp::initialize(TCTLE* ctle) {
  mBuiltFor = nullptr;  // nothing is taken as built when a value raises on the way
  mBuilt = buildCandidates(ctle);
  mBuiltFor = ctle;
  mBuiltAt = ctle ? ctle->mSetups : 0;
  return mBuilt;
}

bool TCTLEAdp::buildCandidates(TCTLE* ctle) {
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
  bool usable = true;
  {
    CandidateScope scope(ctle->mCfgVals[TCTLE::PARM_INDX], ctle->mImpResp, ctle->mInCandidate);
    for (int k = 0; k < count; ++k) {
      const int column = 1 + k * step;
      if (column == c) continue;
      ctle->mCfgVals[TCTLE::PARM_INDX] = stringify<int>(column);
      const bool built = ctle->setup() && !ctle->mImpResp.empty();
      mFilters[k] = built ? ctle->mImpResp : std::vector<double>();
      // Said after the candidate's own reason.
      if (!built) usable = keepWithout(*ctle, k, column) && usable;
    }
  }
  // The CTLE's own response, when it stands for its filter, must be there too.
  if (1 + mCurIdx * step == c && mFilters[mCurIdx].empty())
    usable = keepWithout(*ctle, mCurIdx, c) && usable;
  if (!usable) {
    mFilters.clear();
    TLogger::getInstance()->logMsg(TLogger::ERROR,
                                   TAMIMessage::getMsg(TAMIMessage::MSG_CFG_REQUIRED),
                                   ctle->mCfgKeys[TCTLE::PARM_FILE].c_str());
    return false;
  }
  ctle->mImpResp = mFilters[mCurIdx];
  return true;
}

// A candidate filter whose set-up failed. The walk may reach every filter up to the last but
// one, the last too unless the skip index is below 0, and it starts on the CTLE's own: such a
// filter cannot be left out (false, said as an error). The last one it can never reach is left
// out with a warning (true).
bool TCTLEAdp::keepWithout(const TCTLE& ctle, int k, int column) const {
  const int count = static_cast<int>(mFilters.size());
  const bool unreachable = mRefIdx < 0 && k == count - 1 && k != mCurIdx;
  const std::string text =
      mInstName + ": the candidate filter " + stringify<int>(k) + " from column " +
      stringify<int>(column) + " (" + ctle.mCfgKeys[TCTLE::PARM_INDX] + " " +
      stringify<int>(column) + ") of the table " + ctle.mCfgVals[TCTLE::PARM_FILE] +
      " cannot be set up; " +
      (unreachable ? "the walk never reaches it (" + mCfgKeys[FLT_INDX] + " " +
                         mCfgVals[FLT_INDX] + " leaves out the last filter): it is left out"
                   : std::string("the walk may choose it: the adaptive CTLE is refused"));
  TLogger::getInstance()->logMsg(unreachable ? TLogger::WARNING : TLogger::ERROR,
                                 TAMIMessage::getMsg(TAMIMessage::MSG_TEXT), text.c_str());
  return unreachable;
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
  // The candidates the CTLE's set-up built (or refused, said then) for its present values are
  // those the walk takes.
  const bool fresh = ctle && mBuiltFor == ctle && mBuiltAt == ctle->mSetups;
  if (!(fresh ? mBuilt : initialize(ctle))) {
    mRefused = true;
    return REFUSED;
  }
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
    mRefused = true;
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
