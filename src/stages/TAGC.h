#ifndef KRV_TAGC_H
#define KRV_TAGC_H

#include <string>

#include "TSubStage.h"

namespace KRV {

class TAMIModel;
class TAMIParam;

// Automatic gain control: scales each sample by a gain that it adapts, sample after sample and
// across blocks, towards a reference level.
class TAGC : public TSubStage {
public:
  enum Key { PARM_ATKR = 0, PARM_DECR, PARM_REFV, PARM_GAIN, PARM_MAXG, NUM_KEYS };

  // Registry prototype: no owner, empty key texts.
  TAGC();
  TAGC(const std::string& instName, const TAMIParam* tree, TAMIModel* owner);
  ~TAGC() override;

  // Takes every non-empty value over its default; the gain then runs on from there. False,
  // with a line naming the key, for a value whose magnitude reaches MAX_MAGNITUDE.
  bool setup() override;
  bool reset() override;
  using TLnkStage::initialize;
  bool initialize(const TAMIParam* tree) override;
  bool calcTDResp(double* samples, int count, double* clockTimes) override;
  bool isNLTV() const override { return true; }
  TSubStage* clone(const std::string& instName, const TAMIParam* tree,
                   TAMIModel* owner) const override;
  static const TKeyTable& keyTable();

  // The sample times the gain before this sample; the gain then moves on.
  double scale(double sample);

  double getAttack() const { return mAttack; }
  double getDecay() const { return mDecay; }
  double getRefer() const { return mRefer; }
  double getGain() const { return mGain; }
  double getMaxGain() const { return mMaxGain; }

private:
  void setDefaults();

  double mAttack;
  double mDecay;
  double mRefer;
  double mGain;
  double mMaxGain;
};

}  // namespace KRV

#endif
