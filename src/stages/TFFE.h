#ifndef KRV_TFFE_H
#define KRV_TFFE_H

#include <string>
#include <vector>

#include "TSubStage.h"

namespace KRV {

class TAMIModel;
class TAMIParam;

// Feed-forward equaliser: a transversal filter with taps one bit time apart. Its impulse
// response holds the taps one bit apart; blocks are filtered by the taps alone.
class TFFE : public TSubStage {
public:
  enum Key { PARM_PRE1 = 0, PARM_MAIN, PARM_POS1, PARM_POS2, PARM_POS3, PARM_TAPS, NUM_KEYS };

  // Registry prototype: no owner, empty key texts, no taps.
  TFFE();
  TFFE(const std::string& instName, const TAMIParam* tree, TAMIModel* owner);
  ~TFFE() override;

  // Places the taps one bit apart; false, with message 21, when a bit holds fewer than one
  // sample, the response would be too long to keep, or the taps' magnitudes summed reach
  // MAX_MAGNITUDE (a finite input could overflow).
  bool setup() override;
  bool reset() override;
  using TLnkStage::initialize;
  // Keys, descriptions and the tap list; also run again after a preset table set a key.
  bool initialize(const TAMIParam* tree) override;
  bool calcTDResp(double* samples, int count, double* clockTimes) override;
  bool isNLTV() const override { return false; }
  TSubStage* clone(const std::string& instName, const TAMIParam* tree,
                   TAMIModel* owner) const override;

  int getNumTaps() const { return mNumTaps; }
  int getMainIdx() const { return mMainIdx; }
  const std::vector<double>& getTapWgts() const { return mTapWgts; }

private:
  // The taps' texts in list order, each with the key it comes from; whether the tree gave the
  // whole list, whether one tap is derived from the others (X), and the list's text, which
  // messages about its items quote.
  struct TapText {
    std::string text;
    int key;
  };
  struct TapList {
    std::vector<TapText> items;
    bool whole = false;
    bool derived = false;
    std::string text;
  };

  // The steps of initialize: the taps' texts from the tree's whole list or from the single
  // keys (which keep the texts they used), their values, and the taps kept of them.
  TapList readTaps(const TAMIParam* tree);
  void readSingleTaps(const TAMIParam* tree, TapList& list);
  std::vector<double> tapValues(const TapList& list);
  void keepTaps(const std::vector<double>& all);

  int mNumTaps = 0;
  int mMainIdx = 0;
  std::vector<double> mTapWgts;
  // The key that gave the largest tap: the one a refusal of the taps' size names.
  int mSumKey = PARM_TAPS;
  // The inputs the taps reach back to in AMI_GetWave, oldest first, and those of the next block.
  std::vector<double> mLine;
  std::vector<double> mNext;
  bool mWaveStarted = false;
};

}  // namespace KRV

#endif
