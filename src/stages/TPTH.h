#ifndef KRV_TPTH_H
#define KRV_TPTH_H

#include <string>
#include <vector>

#include "TSubStage.h"

namespace KRV {

class TAMIModel;
class TAMIParam;

// Signal path: maps the waveform's input levels onto two target levels, or applies a DC offset
// and a gain, then compresses excursions above a high and below a low level, hard or softly
// within a band. A later path stage can undo the gain and offset the last one applied. The input
// levels come from keys (the standard stimulus levels 0.5 V and -0.5 V by default), never from
// the samples seen, so the output does not depend on how the host cuts the waveform.
class TPTH : public TSubStage {
public:
  enum Key {
    PARM_OFST = 0,
    PARM_GAIN,
    AUTO_VOLH,
    AUTO_VOLL,
    COMP_VOLH,
    COMP_VOLL,
    COMP_BAND,
    INV_CLAMP,
    INPT_VOLH,
    INPT_VOLL,
    NUM_KEYS
  };

  // Registry prototype: no owner, empty key texts.
  TPTH();
  TPTH(const std::string& instName, const TAMIParam* tree, TAMIModel* owner);
  ~TPTH() override;

  // Refuses (a line naming the key) a number that does not read or whose magnitude, or that of
  // a gain or offset it makes, reaches MAX_MAGNITUDE.
  bool setup() override;
  bool reset() override;
  using TLnkStage::initialize;
  // Also marks the stage as set up, as it has nothing to prepare, unless a number it reads does
  // not read or is too large: its set-up then refuses it. Keys that others override are
  // warned of.
  bool initialize(const TAMIParam* tree) override;
  bool calcTDResp(double* samples, int count, double* clockTimes) override;
  bool isNLTV() const override { return false; }
  TSubStage* clone(const std::string& instName, const TAMIParam* tree,
                   TAMIModel* owner) const override;
  static const TKeyTable& keyTable();

  // The gain and offset of the last path stage that applied them, in any model of the thread
  // (models in parallel threads must not hand them to each other).
  static thread_local double sClamScl;
  static thread_local double sClamOfs;

private:
  // The key's number, or its default when the key is empty.
  double numberOr(int key) const;
  std::vector<int> numberKeys() const;
  bool numbersRead() const;
  bool magnitudesFit(bool report) const;
  void noteOverrides() const;

  // PTH_INV_CLAMP, and the level mapping's X and -X, as initialize read them.
  bool mRestore;
  bool mSwing;
};

}  // namespace KRV

#endif
