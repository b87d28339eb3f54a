#ifndef KRV_TCTLEADP_H
#define KRV_TCTLEADP_H

#include <string>
#include <vector>

#include "TAdaptable.h"
#include "TSubStage.h"

namespace KRV {

class TAMIModel;
class TAMIParam;
class TCTLE;

// Adaptive CTLE: picks one filter among the columns of its CTLE's data table by walking to
// neighbouring filters, window by window, until the filtered average stays near a target,
// installs it in the CTLE and stays locked afterwards. On an impulse column the walk runs over
// that one column; in AMI_GetWave it follows the waveform as it arrives, at absolute sample
// positions, so that where the host cuts the wave changes nothing.
class TCTLEAdp : public TSubStage, public TAdaptable {
public:
  enum Key { FLT_INDX = 0, NUM_LOCK, TAR_VOLT, TOL_VOLT, NUM_MAVG, INIT_DLY, NUM_KEYS };

  TCTLEAdp();
  TCTLEAdp(const std::string& instName, const TAMIParam* tree, TAMIModel* owner);
  ~TCTLEAdp() override;

  bool setup() override { return true; }
  bool reset() override { return true; }
  using TLnkStage::initialize;
  bool initialize(const TAMIParam* tree) override;
  bool isNLTV() const override { return true; }
  TSubStage* clone(const std::string& instName, const TAMIParam* tree,
                   TAMIModel* owner) const override;

  // The walk over this one block (an impulse column), its filter installed in the stage.
  bool adapt(double* samples, long count, TSubStage* stage) override;
  // The walk over the CTLE's input stream: takes its next block; when the walk ends in it,
  // returns how many of the block's samples come before the chosen filter (getCurIdx) takes
  // over, and locks; otherwise -1.
  long follow(const double* samples, long count, TCTLE* ctle);
  // The longest candidate filter.
  size_t longestFilter() const;
  // Builds the candidate filters from the CTLE's data table: false, said naming each, when one
  // the walk may choose cannot be set up; then there are none.
  virtual bool initialize(TCTLE* ctle);
  // The walk's settings, read as the first adaptation reads them, for the CTLE's set-up to
  // refuse while AMI_Init can still tell the host: false, with a line naming the key and the
  // value, for one the walk cannot use (one that is no number raises, as in the walk).
  bool checkSettings() const;

  bool isLocked() const { return mIsLocked; }
  // The walk could not run: a setting or a candidate filter was refused.
  bool isRefused() const { return mRefused; }
  int getCurIdx() const { return mCurIdx; }
  int getRefIdx() const { return mRefIdx; }
  const std::vector<std::vector<double> >& getFilters() const { return mFilters; }

private:
  enum Start { WALK, SETTLED, REFUSED };
  Start prepare(TCTLE* ctle);
  double windowAverage(const double* window) const;
  bool step(double average);
  bool buildCandidates(TCTLE* ctle);
  bool keepWithout(const TCTLE& ctle, int k, int column) const;

  bool mIsLocked;
  int mCurIdx;
  int mRefIdx;
  std::vector<std::vector<double> > mFilters;
  bool mRefused = false;
  // The CTLE and its set-up the candidates were last built for, and whether they could be.
  const TCTLE* mBuiltFor = nullptr;
  unsigned long mBuiltAt = 0;
  bool mBuilt = false;

  // The walk in progress.
  bool mWalking = false;
  int mCur = -1;
  int mDir = 0;
  int mUnchanged = 0;
  int mNumLock = 0;
  double mTarget = 0.0;
  double mTolerance = 0.0;
  int mUsable = 0;           // filters the walk may reach
  bool mResult = false;      // the walk ended for lack of change
  long long mDelay = 0;      // samples before the first window
  long long mWindow = 0;     // samples per window
  long long mSeen = 0;       // stream samples taken so far
  long long mNextWin = 0;    // absolute start of the window being filled
  std::vector<double> mBuf;
};

}  // namespace KRV

#endif
